// talvo-sweep's command line read into the settings of its calls
// (talvo/sweep.hpp): the command, its options, each value checked as it
// comes, in the program's one-line messages.
#include <string>
#include <vector>

#include "planning/command_help.h"
#include "planning/commands.h"
#include "talvo/error.hpp"
#include "talvo/sweep.hpp"

namespace talvo::sweep {

namespace {

// The options of run; each value is checked as it comes.
std::vector<CommandOption> run_options(SweepSettings& r) {
  // The setters keep references into r, so r must outlive the returned options. Capturing s by
  // reference binds to the field itself, which stays valid after into has returned.
  const auto into = [](std::string& s) { return [&s](const std::vector<std::string>& v) { s = v[0]; }; };
  using Threshold = SweepSettings::ListingThreshold;
  return {
      {"--out", 1, "--out needs a folder", into(r.folder)},
      {"--energy", 1, "--energy needs a list of energies", into(r.energies)},
      {"--wavelength", 1, "--wavelength needs a list of wavelengths", into(r.wavelengths)},
      {"--primary", 1, "--primary needs \"H K L\"", [&r](const auto& v) {
         auto p = parse_primary(v[0]);
         if (!p) throw UsageError("\"" + v[0] + "\" is not a reflection \"H K L\"");
         // Each call adds a reflection, where the setters of the other valued options overwrite
         // their field.
         r.primaries.push_back({p->h, p->k, p->l});
       }},
      {"--drumin", 1, "--drumin is auto, deck or a listing threshold above 0 and at most 1e30",
       [&r](const auto& v) {
         double x = 0;
         // "0.5" gives Threshold::given with the value 0.5, while "auto" and "deck" leave x at 0.
         // The kind is set before the check, but a bad number throws, so the half-set field goes
         // no further. The upper bound of 1e30 keeps the cast to float below in range.
         r.listing_threshold = v[0] == "auto" ? Threshold::counted : v[0] == "deck" ? Threshold::deck : Threshold::given;
         if (v[0] != "auto" && v[0] != "deck" && !(parse_real(v[0], x) && x > 0 && x <= 1e30))
           throw UsageError("--drumin is auto, deck or a listing threshold above 0 and at most 1e30");
         r.listing_threshold_value = static_cast<float>(x);
       }},
      {"--dispersion", 1, "--dispersion needs a file of lines \"energy_keV type f' f''\"",
       into(r.dispersion_file)},
      {"--engine", 1, "--engine is local or slurm", [&r](const auto& v) {
         // Tested before the assignment, since any word other than "slurm" would otherwise quietly
         // select local.
         if (v[0] != "local" && v[0] != "slurm") throw UsageError("--engine is local or slurm");
         r.slurm = v[0] == "slurm";
       }},
      {"--jobs", 1, "--jobs needs a positive number", [&r](const auto& v) {
         if (!parse_count(v[0], r.jobs)) throw UsageError("--jobs needs a positive number");
       }},
      {"--chunk", 1, "--chunk needs a positive number", [&r](const auto& v) {
         if (!parse_count(v[0], r.chunk)) throw UsageError("--chunk needs a positive number");
       }},
      {"--submit", 0, "", [&r](const auto&) { r.submit = true; }},
      {"--wait", 0, "", [&r](const auto&) { r.wait = true; }},
      {"--talvo", 1, "--talvo needs the path of talvo", into(r.talvo_program)},
  };
}

// A step that did not end well as the command's outcome: its help, or the
// Error of its message.
bool helped(const Step& s, SweepCommand& c) {
  // False lets the caller go on; true means that c now carries the help text and the caller must
  // return at once. Any other failure leaves by throw_step.
  if (s.ok) return false;
  if (!s.help) throw_step(s);
  c.action = SweepCommand::Action::help;
  c.help = s.message;
  return true;
}

// The options write straight into c.run while parse_command collects the remaining words in decks.
// The deck is checked before the folder, so a command lacking both is told about the deck first.
// The code after each throw_step relies on its not returning: decks[0] is read right after the
// test for an empty list.
void read_run(const std::vector<std::string>& args, SweepCommand& c) {
  std::vector<std::string> decks;
  if (helped(parse_command("run", args, run_options(c.run), decks), c)) return;
  if (decks.size() > 1) throw_step(usage_step("more than one deck: " + decks[0] + ", " + decks[1]));
  if (decks.empty()) throw_step(usage_step("no deck: talvo-sweep run DECK --out DIR [--energy ...]"));
  c.run.deck = decks[0];
  if (c.run.folder.empty())
    throw_step(usage_step("no --out folder: --out DIR, the folder the sweep writes its points and tables into"));
}

void read_merge(const std::vector<std::string>& args, SweepCommand& c) {
  std::vector<std::string> folders;
  if (helped(parse_command("merge", args, {}, folders), c)) return;
  // Anything but exactly one folder is refused, none as well as several.
  if (folders.size() != 1) throw_step(usage_step("merge takes one folder"));
  c.folder = folders[0];
}

void read_point(const std::vector<std::string>& args, SweepCommand& c) {
  const std::vector<CommandOption> options = {{"--talvo", 1, "--talvo needs the path of talvo",
                                               [&c](const auto& v) { c.point.talvo_program = v[0]; }}};
  std::vector<std::string> rest;
  if (helped(parse_command("point", args, options, rest), c)) return;
  // The first word is the folder and at least one point must follow. The point numbers are passed
  // on as text, unchecked here.
  if (rest.size() < 2) throw_step(usage_step("point takes a folder and point numbers"));
  c.point.folder = rest[0];
  c.point.points.assign(rest.begin() + 1, rest.end());
}

}  // namespace

}  // namespace talvo::sweep

namespace talvo {

// Chooses by the first word alone, so --version and --help are recognised here only in first
// place; a request for help after run, merge, map or point comes back through helped. Failures are
// thrown as errors, and a normal return means that c holds a command or a help text.
SweepCommand read_sweep_command(const std::vector<std::string>& given) {
  using namespace talvo::sweep;
  using Action = SweepCommand::Action;
  SweepCommand c;
  if (!given.empty() && given[0] == "--version") {
    c.action = Action::version;
    return c;
  }
  if (!given.empty() && (given[0] == "-h" || given[0] == "--help")) {
    // Only the text is filled in; the action stays at the default that SweepCommand gives it.
    c.help = program_help_text();
    return c;
  }
  if (given.empty()) throw_step(usage_step("no command: run, plan, merge or map (talvo-sweep --help lists them)"));
  const std::string command = given[0];
  // given[0] and begin() + 1 need at least one word, which the throw for an empty command line
  // ensures.
  const std::vector<std::string> args(given.begin() + 1, given.end());
  if (command == "run") {
    // The action is set before the reading, because helped may replace it with help; set
    // afterwards, it would undo that.
    c.action = Action::run;
    read_run(args, c);
  } else if (command == "merge") {
    c.action = Action::merge;
    read_merge(args, c);
  } else if (command == "map") {
    c.action = Action::map;
    if (helped(parse_map_settings(args, c.map), c)) return c;
  } else if (command == "point") {
    c.action = Action::point;
    read_point(args, c);
  } else if (command == "plan" || command == "plan-part") {
    // The words of these two commands are kept unread, to be parsed by the planning code that
    // run_plan_command and run_plan_part call.
    c.action = command == "plan" ? Action::plan : Action::plan_part;
    c.arguments = args;
  } else {
    throw_step(usage_step("unknown command " + command + ": run, plan, merge or map (talvo-sweep --help lists them)"));
  }
  return c;
}

int run_plan_command(const std::vector<std::string>& arguments, const std::string& simd) {
  return sweep::command_plan(arguments, simd);
}

int run_plan_part(const std::vector<std::string>& arguments, const std::string& simd) {
  return sweep::command_plan_part(arguments, simd);
}

}  // namespace talvo
