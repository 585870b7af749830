// talvo-sweep: runs talvo over a grid of energies (or wavelengths) and
// primary reflections, merges the results and draws the event map.
//
//   talvo-sweep run DECK --out DIR [--energy LIST | --wavelength LIST]
//               [--primary "H K L"]... [--drumin auto|deck|I]
//               [--engine local|slurm] [--jobs N] [--chunk N]
//               [--submit [--wait]] [--talvo PATH]
//   talvo-sweep --version
//   talvo-sweep merge DIR
//   talvo-sweep map DIR [--threshold I] [--min-width W] [--margin M]
//               [--wavelength-axis] [--pdf] [--png]
//   talvo-sweep point [--talvo PATH] DIR INDEX...   (run by the engines)
#include <cstdio>
#include <string>
#include <vector>

#include "planning/command_help.h"
#include "planning/commands.h"

using namespace talvo::sweep;

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--version") {
    std::fputs("talvo-sweep " TALVO_VERSION "\n", stdout);
    return 0;
  }
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs(program_help_text().c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (args.empty()) return usage_error("no command: run, plan, merge or map (talvo-sweep --help lists them)");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "run") return command_run(args);
  if (command == "merge") return command_merge(args);
  if (command == "plan") return command_plan(args);
  if (command == "plan-part") return command_plan_part(args);
  if (command == "map") return command_map(args);
  if (command == "point") return command_point(args);
  return usage_error("unknown command " + command + ": run, plan, merge or map (talvo-sweep --help lists them)");
}
