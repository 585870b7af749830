// The plan of the public interface (include/talvo/plan.hpp): the settings
// read and checked as talvo-sweep plan reads its options, the plan made by
// the planning library (with its folder's files, lock, page and stamp, or
// without any file), its tables handed back as rows, failures as
// talvo::Error.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/engine.h"
#include "planning/event_map.h"
#include "planning/plan.h"
#include "planning/plan_command.h"
#include "planning/plan_html.h"
#include "planning/plan_stamp.h"
#include "talvo/error.hpp"
#include "talvo/plan.hpp"
#include "util/shortest_decimal.h"

namespace fs = std::filesystem;

namespace talvo {

namespace {

using sweep::PlanCommand;
using sweep::Step;

// The shortest text that reads back as the same double.
std::string exact(double v) {
  // The longest shortest form of a double has 24 characters, so 32 are enough and the error code
  // of to_chars needs no look.
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// The energies as the option --energy gives them: the list, else the range.
std::string energy_text(const PlanSettings& s) {
  std::string text;
  // A list that is not empty wins over the range. The range 8 to 9 by 0.5 becomes "8:9:0.5", the
  // list 8 and 8.5 becomes "8,8.5".
  if (s.energy_list.empty()) {
    for (double v : {s.energies.start, s.energies.stop, s.energies.step}) {
      if (!text.empty()) text += ':';
      text += exact(v);
    }
    return text;
  }
  for (double e : s.energy_list) {
    if (!text.empty()) text += ',';
    text += exact(e);
  }
  return text;
}

void require(bool ok, const std::string& message) {
  if (!ok) throw Error(ExitStatus::usage, message);
}

// The settings into the plan's command, checked as talvo-sweep plan checks
// its options.
void take_settings(PlanCommand& c, const PlanSettings& s) {
  sweep::PlanRequest& q = c.request;
  c.energy = energy_text(s);
  if (s.psi) {
    const auto [from, to] = *s.psi;
    // From -180 to 180 passes, from 0 to 361 does not. A NaN makes the comparisons false and so is
    // refused without a test of its own.
    require(from < to && to - from <= 360 && std::fabs(from) <= 360 && std::fabs(to) <= 720,
            "psi needs FROM below TO in degrees, at most 360 apart");
    q.psi = std::make_pair(static_cast<float>(from), static_cast<float>(to));
  }
  if (s.primary) q.primary = sweep::Primary{(*s.primary)[0], (*s.primary)[1], (*s.primary)[2]};
  c.dispersion_file = s.dispersion_file;
  require(std::isfinite(s.threshold), "the threshold must be a number");
  require(std::isfinite(s.min_width) && s.min_width >= 0, "min_width must be a number of degrees, not below 0");
  require(!s.margin || (std::isfinite(*s.margin) && *s.margin >= 0),
          "margin must be a number of degrees, not below 0");
  require(std::isfinite(s.tolerance) && s.tolerance > 0,
          "the tolerance must be a fraction of the primary's intensity above 0 (0.01: 1 %)");
  require(std::isfinite(s.abs_tolerance) && s.abs_tolerance > 0,
          "the absolute tolerance must be an intensity in counts per second above 0");
  for (double x : s.at_psi) require(std::isfinite(x) && std::fabs(x) <= 720, "at_psi needs psi in degrees");
  // 0 passes too: plan_threads then takes the count from run_thread_count.
  require(s.threads >= 0 && s.threads <= max_threads,
          "threads must be a whole number from 1 to " + std::to_string(max_threads));
  q.windows.threshold = s.threshold;
  q.windows.min_width = s.min_width;
  // -1 stands for no margin given: energy_blockers then takes half of each event's own width, so
  // an event of fwhm 0.4 blocks 0.2 degrees more on either side.
  q.windows.margin = s.margin.value_or(-1);
  q.deviation.tolerance = s.tolerance;
  q.deviation.abs_tolerance = s.abs_tolerance;
  q.at_psi = s.at_psi;
  q.threads = s.threads;
  q.simd = instruction_set_named(s.simd);
  q.cancel = s.cancel;
  c.scale = s.scale == PlanScale::absolute   ? sweep::MapScale::Absolute
            : s.scale == PlanScale::relative ? sweep::MapScale::Relative
                                             : sweep::MapScale::Auto;
  c.out = s.output_folder;
  c.formats.html = s.html;
}

void check(const Step& step, int status) {
  // A step marked as a usage error keeps that status whatever status the caller passes for its
  // other failures.
  if (!step.ok) throw Error(step.usage ? ExitStatus::usage : status, step.message);
}

// The failure of a calculation that ended: the deck and the run's words, or
// the plan stopped by its cancel hook.
Error calculation_failure(const PlanCommand& c, const std::string& error) {
  // stream_energies sets exactly this text when the cancel hook answers true. It goes out without
  // the deck's name, as the deck did not cause the stop.
  if (error == sweep::kPlanInterrupted) return Error(ExitStatus::deck_error, error);
  return Error(ExitStatus::deck_error, c.deck_path + ": " + error);
}

// The plan calculated into its folder: claimed and locked, the tables and
// map.ps written, then map.html and the stamp.
sweep::PlanResult plan_in_folder(const PlanCommand& c) {
  const std::string dir = c.out;
  // Declared at function level so that the lock lasts until the tables, the pages and the stamp
  // are written. A throw below gives it up as well, through the destructor.
  sweep::FileLock lock;
  check(sweep::claim_plan_folder(dir, lock), ExitStatus::unwritten);
  bool calculated = false;
  std::string error;
  auto result = sweep::run_and_write_plan(
      c.request, dir,
      [&](const sweep::PlanResult& r, std::string& message) { return sweep::write_plan_ps(dir, c, r, message); },
      calculated, error);
  if (!result) {
    // run_and_write_plan sets calculated before it opens its files and clears it only when the
    // energies end on an error. Without a result, true therefore means that the tables, windows or
    // page failed, and false that the calculation did.
    if (calculated) throw Error(ExitStatus::unwritten, error);
    throw calculation_failure(c, error);
  }
  // map.html takes the windows from windows.csv, written by now.
  if (c.formats.html && !sweep::write_map_html(dir, sweep::plan_page(c, *result), error))
    throw Error(ExitStatus::unwritten, error);
  // The stamp comes last: a plan that fails at any step above throws before it and writes no new
  // stamp.
  if (!sweep::write_plan_stamp(dir, sweep::plan_stamp(sweep::plan_description(c)), sweep::plan_tables(c), error))
    throw Error(ExitStatus::unwritten, error);
  return std::move(*result);
}

// The plan without a folder: nothing written.
sweep::PlanResult plan_in_memory(const PlanCommand& c) {
  bool calculated = false;
  std::string error;
  // The empty folder name makes the tables take their lines and keep none, and finish_plan skips
  // the window files and the absent page function.
  auto result = sweep::run_and_write_plan(c.request, "", nullptr, calculated, error);
  if (!result) throw calculated ? Error(ExitStatus::unwritten, error) : calculation_failure(c, error);
  return std::move(*result);
}

// The files of a plan in its folder.
std::vector<std::string> plan_files(const PlanCommand& c) {
  std::vector<std::string> files;
  for (const std::string& name : sweep::plan_tables(c)) files.push_back((fs::path(c.out) / name).string());
  files.push_back((fs::path(c.out) / "map.ps").string());
  for (double x : c.request.at_psi) {
    std::string page = sweep::glitch_file_name(x);
    // The last four characters are ".csv", so glitches_45.csv gives the page glitches_45.ps, the
    // same name that write_glitch_files makes.
    page.replace(page.size() - 4, 4, ".ps");
    files.push_back((fs::path(c.out) / page).string());
  }
  if (c.formats.html) files.push_back((fs::path(c.out) / "map.html").string());
  files.push_back((fs::path(c.out) / "stamp.csv").string());
  return files;
}

}  // namespace

// Settings are checked first, then the deck is loaded and the size of the plan tested, all before
// any calculation. The result is then turned into the public types, with the file names and the
// page text added as asked. Each failure leaves as an Error, so no partial result is returned.
PlanResult plan(const Deck& deck, const PlanSettings& settings) {
  PlanCommand c;
  c.deck_path = deck.name.empty() ? std::string("the deck") : deck.name;
  take_settings(c, settings);
  // Made absolute before anything uses it, so the names in out.files do not depend on the caller's
  // working directory.
  if (!c.out.empty()) c.out = fs::absolute(c.out).string();
  check(sweep::load_plan_text(c, deck.text), ExitStatus::deck_error);
  sweep::PlanRows rows;
  // The request only points to rows, which must outlive the calculation. With a null pointer the
  // events and profiles are not gathered, which spares their memory.
  if (settings.keep_tables) c.request.rows = &rows;
  check(sweep::plan_fits(c.request, c.out), ExitStatus::usage);
  const sweep::PlanResult result = c.out.empty() ? plan_in_memory(c) : plan_in_folder(c);
  PlanResult out = sweep::public_plan_result(c, result, settings.keep_tables ? &rows : nullptr);
  if (!c.out.empty()) out.files = plan_files(c);
  if (settings.html_text)
    out.html_page = sweep::plan_html_text(sweep::plan_page(c, result), sweep::windows_text(result, result.windows));
  return out;
}

}  // namespace talvo

namespace talvo::sweep {

namespace {

// In this namespace a bare PlanWindow or PlanResult is the planning library's own type; the
// talvo:: prefix picks the public one.
talvo::PlanWindow window_row(const PlanResult& r, const sweep::PlanWindow& w, int rank) {
  talvo::PlanWindow row;
  const PsiWindow inward = rounded_inward(w.window);
  row.psi_from = inward.from;
  row.psi_to = inward.to;
  // Taken from the rounded ends, so that the three numbers of a row agree with each other.
  row.width = inward.to - inward.from;
  row.energy_from = r.energies.front();
  row.energy_to = r.energies.back();
  row.rank = rank;
  // The name stays empty when no blocking event came near either edge; the edge fields of the row
  // then keep their defaults.
  if (!w.edge_event.empty()) {
    std::array<int, 3> hkl{};
    // WindowEdge::consider wrote the text as three integers with spaces between, so "1 -1 3" reads
    // back as 1, -1 and 3.
    std::sscanf(w.edge_event.c_str(), "%d %d %d", &hkl[0], &hkl[1], &hkl[2]);
    row.edge_event = hkl;
    row.edge_event_intensity = w.edge_intensity;
    row.edge_event_distance = w.edge_distance;
  }
  row.max_deviation = w.max_deviation;
  row.deviation_unit = r.deviation_in_cps ? "cps" : "relative";
  return row;
}

std::vector<talvo::PlanWindow> window_rows(const PlanResult& r, const std::vector<sweep::PlanWindow>& windows) {
  std::vector<talvo::PlanWindow> rows;
  // The rank is the number of rows already there plus one: the first window gets 1, and each of
  // the two window lists counts from 1 again.
  for (const sweep::PlanWindow& w : windows) rows.push_back(window_row(r, w, static_cast<int>(rows.size()) + 1));
  return rows;
}

// The primary at each energy with f' and f'' of each type.
std::vector<EnergyPrimary> primary_rows(const PlanResult& r) {
  std::vector<EnergyPrimary> rows;
  for (std::size_t i = 0; i < r.energies.size(); ++i) {
    EnergyPrimary p{r.energies[i], r.wavelengths[i], r.fcalc[i], r.phase[i], r.intensity[i], {}};
    // Only X-ray decks fill r.dispersion, so the rows of a neutron plan keep an empty list here.
    if (i < r.dispersion.size()) {
      for (std::size_t t = 0; t < r.dispersion[i].size() && t < r.type_names.size(); ++t)
        p.dispersion.push_back({r.type_names[t], r.dispersion[i][t].fp, r.dispersion[i][t].fpp});
    }
    rows.push_back(std::move(p));
  }
  return rows;
}

// The map of the rows' profiles (its axes whether or not rows are kept).
PlanMap map_of(const PlanResult& r, const PlanRows* rows) {
  PlanMap m;
  m.energy_kev = r.energies;
  // nstep counts the steps between the points, and both ends belong to the map: 360 steps give 361
  // psi.
  for (int j = 0; j <= r.nstep; ++j) m.psi.push_back(plan_psi(r, j));
  if (rows == nullptr) return m;
  // One row of psi per energy, end to end: with 361 psi, energy 2 at step 5 lies at 2 * 361 + 5 =
  // 727. A profile shorter than the axis leaves zeros behind it.
  m.intensity.assign(m.energy_kev.size() * m.psi.size(), 0.0f);
  for (std::size_t i = 0; i < rows->profiles.size() && i < m.energy_kev.size(); ++i) {
    const std::vector<float>& p = rows->profiles[i];
    std::copy_n(p.begin(), std::min(p.size(), m.psi.size()), m.intensity.begin() + static_cast<long>(i * m.psi.size()));
  }
  return m;
}

}  // namespace

// Spends the rows it is given: events and glitches are moved out, while the profiles stay for
// map_of to copy. Without rows the events, primary and glitches are empty and the map has axes
// only; windows, scale, edges and warnings come either way.
talvo::PlanResult public_plan_result(const PlanCommand& c, const PlanResult& result, PlanRows* rows) {
  talvo::PlanResult out;
  if (rows != nullptr) {
    out.events = std::move(rows->events);
    out.primary = primary_rows(result);
    out.glitches = std::move(rows->glitches);
  }
  // A primary from the settings goes before the deck's own, the same choice that
  // run_and_write_plan makes for the calculation.
  const Primary p = c.request.primary.value_or(c.request.deck.primary);
  out.primary_reflection = {p.h, p.k, p.l};
  out.windows = window_rows(result, result.windows);
  out.best_windows = window_rows(result, result.best_windows);
  out.map = map_of(result, rows);
  const PlanPage page = plan_page(c, result);
  out.scale = page.absolute ? "absolute" : "relative";
  out.scale_reason = page.scale_reason;
  for (const EdgeJump& e : page.edges) out.edges.push_back({e.below, e.above, e.type});
  out.dispersion_source = c.request.deck.radiation == Radiation::Monochromated ? c.request.dispersion.describe()
                                                                                : "the deck (neutrons)";
  out.listing_threshold = c.request.deck.drumin;
  out.warnings = result.warnings;
  return out;
}

}  // namespace talvo::sweep
