// A plan as talvo-sweep plan asks it and the public call talvo::plan
// (planning/interface_plan.cpp) makes it: the deck, the energies and the
// options read and checked into a request, the page of the result, the
// folder claimed, the stamp's description and tables, the bounds of the
// machine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/dispersion_table.h"
#include "talvo/plan.hpp"
#include "planning/commands.h"
#include "planning/plan.h"
#include "planning/plan_map.h"

namespace talvo::sweep {

// The pages asked for beside the PostScript page.
struct PageFormats {
  bool pdf = false, png = false, html = false;
};

struct PlanCommand {
  std::string deck_path, out, energy, dispersion_file;
  PlanRequest request;
  PageFormats formats;
  std::optional<DispersionTable> table;
  // The plan in parts (--engine): the engine, the energies of a part, the
  // parts at a time on this machine, and for Slurm whether to submit and
  // wait.
  std::string engine;
  int jobs = 0, chunk = 0;
  bool submit = false, wait = false;
  MapScale scale = MapScale::Auto;
};

// The deck of the text (named c.deck_path in messages), the energies of
// c.energy and the dispersion table of c.dispersion_file into c.request,
// the psi of the glitch spectra checked against the range.
Step load_plan_text(PlanCommand& c, const std::string& text);

// The page of the result: its values as the tables give them, the scale
// chosen once, the edges of f''.
PlanPage plan_page(const PlanCommand& c, const PlanResult& result);

// DIR/map.ps of the result; DIR/map.html of a page (the windows from
// DIR/windows.csv).  false with the message.
bool write_plan_ps(const std::string& dir, const PlanCommand& c, const PlanResult& result, std::string& error);
bool write_map_html(const std::string& dir, const PlanPage& page, std::string& error);

// The tables of a plan, and what makes the plan (the deck and every option
// that shapes its tables, one per line), for its stamp.
std::vector<std::string> plan_tables(const PlanCommand& c);
std::string plan_description(const PlanCommand& c);

// The plan's memory and files within what the process may use (dir "":
// no files).
Step plan_fits(const PlanRequest& request, const std::string& dir);

// The folder of the plan made and locked, its kind claimed.
Step claim_plan_folder(const std::string& dir, FileLock& lock);

// The result of the public call (include/talvo/plan.hpp) of a plan made
// by c: its windows, scale, edges and warnings, and, where rows holds them,
// the tables.
talvo::PlanResult public_plan_result(const PlanCommand& c, const PlanResult& result, PlanRows* rows);

}  // namespace talvo::sweep
