/*
 * Parses command lines, locates the talvo program, reads a sweep folder's manifest and turns
 * outcomes into messages and exit statuses, and builds the merge and point calls of namespace
 * talvo on these helpers. The helpers hand trouble back as a Step or an error string; fail prints
 * it and returns a status, while the two calls at the end throw an Error instead. A merge loads
 * the manifest, takes the folder lock, merges and reports, in that order. A point run loads the
 * manifest and finds the program before its first point, and takes no folder lock here.
 */
#include "planning/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <CLI/CLI.hpp>

#include "planning/command_help.h"
#include "planning/csv_table.h"
#include "planning/folder_kind.h"
#include "planning/point_runner.h"
#include "planning/process.h"
#include "planning/stale_temporaries.h"
#include "util/cli_options.h"
#include "util/text.h"
#include "talvo/error.hpp"

#if __has_include("plot/ps_convert.h")
#include "plot/ps_convert.h"
#define TALVO_SWEEP_HAS_CONVERT 1
#endif

namespace fs = std::filesystem;

namespace talvo::sweep {

std::string command_usage(const std::string& command) { return command_help_text(command); }

int usage_error(const std::string& message) {
  std::fprintf(stderr, "talvo-sweep: %s\n", message.c_str());
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "talvo-sweep: %s\n", message.c_str());
  return 2;
}

// The ok member is not looked at, so callers must test it first: an ok step would print an empty
// message and return 2.
int fail(const Step& step) {
  if (step.help) {
    std::fputs(step.message.c_str(), stdout);
    // Output is buffered, so a failed write may show only at the flush; help that could not be
    // written ends with status 2.
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  return step.usage ? usage_error(step.message) : fail(step.message);
}

void throw_step(const Step& step) { throw Error(ExitStatus::usage, step.message); }

void throw_failure(const std::string& message) { throw Error(ExitStatus::usage, message); }

// On failure v keeps its old value. The range is checked on the parsed number before the cast, so
// the narrowing to int cannot change it.
bool parse_count(const std::string& text, int& v) {
  const auto n = talvo::parse_integer(text);
  if (!n || *n < 1 || *n > 1000000) return false;
  v = static_cast<int>(*n);
  return true;
}

bool parse_real(const std::string& text, double& v) {
  // The qualification matters: an unqualified call in this namespace would find the function being
  // defined here. v is written only on success.
  const auto x = talvo::parse_real(text);
  if (x) v = *x;
  return x.has_value();
}

namespace {

bool whole_number(const std::string& text) {
  // A sign is skipped only when something follows it, so "-1" passes, while "-" stays at index 0
  // and fails the digit test. Empty text fails just below.
  std::size_t at = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at == text.size()) return false;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
  }
  return true;
}

// The arguments with each --primary H K L of three whole numbers joined
// into --primary "H K L", the form the option takes.
std::vector<std::string> primaries_joined(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    out.push_back(args[i]);
    // Three more arguments must exist after the option. With {"--primary", "1", "0", "-1"}, i + 3
    // is 3 and the size 4, so the result is {"--primary", "1 0 -1"}. A value already in the joined
    // form holds spaces, fails whole_number and passes through unchanged.
    if (args[i] != "--primary" || i + 3 >= args.size()) continue;
    if (whole_number(args[i + 1]) && whole_number(args[i + 2]) && whole_number(args[i + 3])) {
      out.push_back(args[i + 1] + " " + args[i + 2] + " " + args[i + 3]);
      i += 3;
    }
  }
  return out;
}

}  // namespace

Step parse_command(const std::string& command, const std::vector<std::string>& given,
                   const std::vector<CommandOption>& options, std::vector<std::string>& positionals) {
  const std::vector<std::string> args = primaries_joined(given);
  CLI::App app{"talvo-sweep"};
  app.set_help_flag("-h,--help");   // answered by the command's usage
  app.allow_extras();   // unknown options are said in the program's words
  app.add_option("arguments", positionals);
  for (const CommandOption& o : options) {
    if (o.values == 0) {
      // The callbacks keep a reference to o, an element of the caller's options, which outlives
      // the local app. A copy of the loop variable would leave that reference dangling by the time
      // app.parse runs.
      app.add_flag_callback(o.name, [&o] { o.take({}); });
    } else {
      add_counted_option(app, o.name, o.values, o.take, [&o] { throw UsageError(o.missing); });
    }
  }
  // CLI11's parse of a vector takes the arguments from the back, so they are handed over in
  // reverse to be read in the order given.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    Step help{false, command_usage(command), false, true};
    return help;
  } catch (const UsageError& e) {
    return usage_step(e.what());
  } catch (const CLI::ArgumentMismatch& e) {
    // "NAME: N required TYPE missing": the option ran out of arguments.
    const std::string what = e.what();
    for (const CommandOption& o : options) {
      // The colon makes the whole name match; without it an option --out would also claim a
      // message about --out-dir.
      if (what.starts_with(o.name + ":")) return usage_step(o.missing);
    }
    return usage_step(what);
  } catch (const CLI::ParseError& e) {
    // CallForHelp and ArgumentMismatch derive from ParseError, so this general handler has to come
    // after theirs.
    return usage_step(e.what());
  }
  // Whatever CLI11 could not place ends up here. A leading dash makes it an unknown option, even a
  // lone "-"; anything else, an empty argument included, joins the positionals.
  for (const std::string& extra : app.remaining()) {
    if (!extra.empty() && extra[0] == '-')
      return usage_step("unknown option " + extra + " (talvo-sweep " + command + " --help lists its options)");
    positionals.push_back(extra);
  }
  return {};
}

namespace {

// An executable file named by a path, or found on PATH.
std::string find_program(const std::string& name) {
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    // A directory can pass the X_OK test too, hence the regular file test. With ec passed, a
    // missing file gives false instead of an exception.
    return fs::is_regular_file(name, ec) && ::access(name.c_str(), X_OK) == 0
               ? fs::absolute(name, ec).string()
               : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // Empty PATH entries are skipped by end > at. For "/a::/b" the ranges are 0 to 2, 3 to 3
  // (skipped) and 4 to 6; then at becomes 7, past the size 6, and the loop ends.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (end > at && fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return fs::absolute(candidate, ec).string();
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string talvo_program(const std::string& option, std::string& error) {
  std::string want = option;
  if (want.empty()) {
    if (const char* env = std::getenv("TALVO_PROGRAM"); env != nullptr && *env != '\0') want = env;
  }
  // A program named by the option or the environment is final: if it cannot be run the result is
  // empty, with no fall back to the places below.
  if (!want.empty()) {
    const std::string found = find_program(want);
    if (found.empty()) error = "the talvo program " + want + " cannot be run";
    return found;
  }
  const std::string beside = (fs::path(own_folder()) / "talvo").string();
  std::error_code ec;
  // With an empty own_folder, beside would be the relative path "talvo" and pick up a file from
  // the current directory, so that case goes on to PATH.
  if (!own_folder().empty() && fs::is_regular_file(beside, ec)) return beside;
  const std::string found = find_program("talvo");
  if (found.empty()) error = "no talvo program beside talvo-sweep or on PATH (give --talvo PATH)";
  return found;
}

std::optional<std::vector<SweepPoint>> load_manifest(const std::string& dir, std::string& error) {
  error = other_kind_message(dir, folder_kind(dir), FolderKind::Sweep);
  if (!error.empty()) return std::nullopt;
  auto text = read_file((fs::path(dir) / "manifest.csv").string());
  if (!text) {
    error = "no manifest.csv in " + dir + ": not a sweep folder";
    return std::nullopt;
  }
  auto points = parse_manifest(*text, error);
  if (!points) error = (fs::path(dir) / "manifest.csv").string() + ": " + error;
  return points;
}

SweepSummary report(const MergeSummary& s, int total, int skipped) {
  std::printf("talvo-sweep: %d points: %d ok, %d failed, %d missing", total, s.ok, s.failed,
              s.missing);
  if (skipped > 0) std::printf(" (%d complete before this run, skipped)", skipped);
  std::printf("\n");
  for (const auto& f : s.failures) std::printf("  %s\n", f.c_str());
  for (const auto& w : s.warnings) std::printf("warning: %s\n", w.c_str());
  // Flushed before the throw, so that the summary is out before the caller handles the error.
  std::fflush(stdout);
  if (!s.error.empty()) throw_failure(s.error);
  SweepSummary summary;
  summary.points = total;
  summary.ok = s.ok;
  summary.failed = s.failed;
  summary.missing = s.missing;
  summary.skipped = skipped;
  summary.merged = true;
  return summary;
}

bool take_folder_lock(const std::string& dir, FileLock& lock, std::string& error) {
  switch (lock.take(folder_lock_path(dir), error)) {
    // Clean-up waits for the lock, since without it the temporaries could belong to a writer still
    // at work. Busy replaces the message; Error leaves the one from lock.take.
    case FileLock::Result::Taken: remove_stale_temporaries(dir); return true;
    case FileLock::Result::Busy: error = folder_busy_message(dir); return false;
    case FileLock::Result::Error: return false;
  }
  return false;
}

std::string convert_page(const std::string& ps, bool pdf, bool png) {
  // An empty result means no error, so asking for neither format succeeds even in a build without
  // the converter.
  if (!pdf && !png) return {};
#ifdef TALVO_SWEEP_HAS_CONVERT
  return talvo::convert_postscript(ps, pdf, png);
#else
  (void)ps;
  return "this build cannot convert PostScript to PDF or PNG";
#endif
}

}  // namespace talvo::sweep

namespace talvo {

using namespace talvo::sweep;

SweepSummary merge_sweep_folder(const std::string& folder) {
  const std::string dir = fs::absolute(folder).string();
  // A plan in parts is merged; any other plan folder is refused as such.
  if (folder_kind(dir) == FolderKind::Plan && fs::exists(fs::path(dir) / "plan.json")) {
    // The plan's merge says on standard error why it did not end well.
    if (const int status = merge_plan_folder(dir); status != 0) throw Error(status, "", true);
    SweepSummary plan;
    // Only merged is set for a plan; the point counts keep their defaults.
    plan.merged = true;
    return plan;
  }
  std::string error;
  auto points = load_manifest(dir, error);
  if (!points) throw_failure(error);
  FileLock lock;
  if (!take_folder_lock(dir, lock, error)) throw_failure(error);
  // The lock is a local of this function, so it stays in scope through both the merge and the
  // report.
  return report(merge_sweep(dir, *points), static_cast<int>(points->size()), 0);
}

int run_sweep_points(const SweepPointSettings& settings) {
  const std::string dir = fs::absolute(settings.folder).string();
  std::string error;
  auto points = load_manifest(dir, error);
  if (!points) throw_failure(error);
  const std::string talvo = talvo_program(settings.talvo_program, error);
  if (talvo.empty()) throw_failure(error);
  int failed = 0;
  for (const std::string& number : settings.points) {
    int index = 0;
    // Points are numbered from 1: parse_count rules out 0, so index - 1 below stays within the
    // vector, "1" being element 0. A bad number throws only when its turn comes, after the points
    // listed before it have run.
    if (!parse_count(number, index) || index > static_cast<int>(points->size()))
      throw_failure("no point " + number + " in " + dir);
    bool skipped = false;
    const auto state = run_point(dir, (*points)[static_cast<std::size_t>(index - 1)], talvo, skipped).state;
    // A point another process computes is its business.
    if (state != PointState::Ok && state != PointState::Busy) ++failed;
  }
  return failed;
}

}  // namespace talvo
