// talvo-sweep: runs talvo over a grid of energies (or wavelengths) and
// primary reflections, merges the results and draws the event map.
//
//   talvo-sweep run DECK --out DIR [--energy LIST | --wavelength LIST]
//               [--primary "H K L" | --primary H K L]... [--drumin auto|deck|I]
//               [--engine local|slurm] [--jobs N] [--chunk N]
//               [--submit [--wait]] [--talvo PATH]
//   talvo-sweep --version
//   talvo-sweep merge DIR
//   talvo-sweep map DIR [--threshold I] [--min-width W] [--margin M]
//               [--wavelength-axis] [--pdf] [--png]
//   talvo-sweep plan DECK --out DIR --energy START:STOP:STEP ...
//   talvo-sweep point [--talvo PATH] DIR INDEX...   (run by the engines)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "talvo/sweep.hpp"

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

namespace {

// The exit status of a sweep merged: 0 when every point ran well (or the
// points are not merged yet), 1 when some failed or left no results.
int sweep_status(const talvo::SweepSummary& s) { return s.complete() ? 0 : 1; }

// The instruction set of the vector code from TALVO_SIMD, as talvo reads it.
std::string instruction_set_of_environment() {
  std::string warning;
  const std::string simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
  if (warning.rfind("talvo: ", 0) == 0) warning.replace(0, 7, "talvo-sweep: ");
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  return simd;
}

int run_command(talvo::SweepCommand c) {
  using Action = talvo::SweepCommand::Action;
  switch (c.action) {
    case Action::version: std::fputs("talvo-sweep " TALVO_VERSION "\n", stdout); return 0;
    case Action::help: std::fputs(c.help.c_str(), stdout); return std::fflush(stdout) == 0 ? 0 : 2;
    case Action::run:
      c.run.simd = instruction_set_of_environment();
      return sweep_status(talvo::run_sweep(c.run));
    case Action::merge: return sweep_status(talvo::merge_sweep_folder(c.folder));
    case Action::map: talvo::draw_event_map(c.map); return 0;
    case Action::point: return talvo::run_sweep_points(c.point) == 0 ? 0 : 1;
    case Action::plan: return talvo::run_plan_command(c.arguments, instruction_set_of_environment());
    case Action::plan_part: return talvo::run_plan_part(c.arguments, instruction_set_of_environment());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command(talvo::read_sweep_command(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const talvo::Error& e) {
    if (!e.reported) std::fprintf(stderr, "talvo-sweep: %s\n", e.message.c_str());
    return e.status;
  }
}
