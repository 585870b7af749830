// The commands of talvo-sweep (run, merge, point, map, plan) and what they
// share: the usage, the one-line messages, the talvo program, the folder's
// lock, the manifest and the summary of a merge.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "planning/folder_lock.h"
#include "planning/merge.h"
#include "planning/sweep_grid.h"
#include "talvo/sweep.hpp"

namespace talvo::sweep {

// The help of one command ("usage: talvo-sweep COMMAND ...", its options
// and an example; command_help.h).
std::string command_usage(const std::string& command);

// The plan's commands take the arguments after their name and return the
// exit status: 0, 1 or 2 (usage, unreadable input, a file that cannot be
// written); run, merge, map and point are the calls of talvo/sweep.hpp.
// simd: the instruction set of the plan's calculations (TALVO_SIMD).
int command_plan(const std::vector<std::string>& args, const std::string& simd = "");
// One task of a plan in parts: "plan-part DIR TASK".
int command_plan_part(const std::vector<std::string>& args, const std::string& simd = "");
// The merge of a plan in parts in DIR (talvo-sweep merge on a plan folder).
int merge_plan_folder(const std::string& dir);

// How a step of a command ended: ok, or with a message (a usage error when
// usage is set: status 2 and a pointer to --help), or asked for the
// command's help by --help (help set, the help in message).
struct Step {
  bool ok = true;
  std::string message;
  bool usage = false;
  bool help = false;
};
inline Step usage_step(std::string message) { return {false, std::move(message), true}; }
inline Step failed_step(std::string message) { return {false, std::move(message), false}; }
// The Error of a step that did not end well (status 2), or of a message.
[[noreturn]] void throw_step(const Step& step);
[[noreturn]] void throw_failure(const std::string& message);

// An option of a command: its name, the values it takes (0: a flag), the
// usage message when they are missing, and what it does with the values of
// one occurrence (throwing UsageError with the message when one is wrong).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct CommandOption {
  std::string name;
  int values = 0;
  std::string missing;
  std::function<void(const std::vector<std::string>&)> take;
};

// The command line of a command (CLI11): its options in the order given,
// each handled as it comes; the other arguments in positionals.  A usage
// step when an option is unknown, lacks its values or has a wrong one; a
// help step (the command's usage) for -h or --help.
// --primary H K L (three whole numbers) is read as --primary "H K L".
Step parse_command(const std::string& command, const std::vector<std::string>& args,
                   const std::vector<CommandOption>& options, std::vector<std::string>& positionals);

// The options of map into settings, its folder among them (command_map.cpp,
// beside those it shares with plan).
Step parse_map_settings(const std::vector<std::string>& args, EventMapSettings& settings);

// "talvo-sweep: MESSAGE" on standard error, one line (a usage error says
// where the help is); returns 2.  A help step instead puts the command's
// help on standard output and returns 0.
int usage_error(const std::string& message);
int fail(const std::string& message);
int fail(const Step& step);

// A count from 1 to 1000000; a finite real.
bool parse_count(const std::string& text, int& v);
bool parse_real(const std::string& text, double& v);

// The talvo program: option (--talvo), else $TALVO_PROGRAM, else beside
// this program, else on PATH; "" with the message in error.
std::string talvo_program(const std::string& option, std::string& error);

// DIR/manifest.csv read; nothing with the message when it is not a sweep
// folder.
std::optional<std::vector<SweepPoint>> load_manifest(const std::string& dir, std::string& error);

// The summary of a merge on standard output; a table that could not be
// written is said after it (Error, status 2), so that what the points did
// is never lost.  skipped: points complete before this run.
SweepSummary report(const MergeSummary& s, int total, int skipped);

// The folder's lock for a program that writes into it; false with the
// message when another holds it.  Once it is taken, the temporary files
// left by killed writers of this host are removed (stale_temporaries.h).
bool take_folder_lock(const std::string& dir, FileLock& lock, std::string& error);

// The PDF and PNG of a PostScript page when asked for; "" or the message.
std::string convert_page(const std::string& ps, bool pdf, bool png);

}  // namespace talvo::sweep
