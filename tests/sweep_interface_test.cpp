// talvo-sweep on the public interface (talvo/sweep.hpp): its command line
// read into the settings of each call, each value where it belongs; a bad
// command line, and settings that make no sweep given to the calls
// directly, refused with the program's one-line message as talvo::Error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "talvo/error.hpp"
#include "talvo/sweep.hpp"

namespace {

namespace fs = std::filesystem;
using Action = talvo::SweepCommand::Action;

// Nothing is run here: each argument list is only parsed and the filled settings compared, so the
// decks, folders and programs named are mere strings.
TEST(SweepInterface, TheCommandLineFillsTheSettingsOfEachCall) {
  // Both spellings of --primary are mixed on purpose: three separate arguments, where -1 must be
  // read as an index and not as an option, and one quoted argument holding all three.
  const talvo::SweepCommand run = talvo::read_sweep_command(
      {"run", "d.deck", "--out", "o", "--primary", "1", "1", "-1", "--primary", "2 0 0", "--energy", "10:11:0.5",
       "--drumin", "0.25", "--engine", "slurm", "--chunk", "4", "--submit", "--wait", "--talvo", "/opt/talvo",
       "--dispersion", "f.txt"});
  EXPECT_EQ(run.action, Action::run);
  EXPECT_EQ(run.run.deck, "d.deck");
  EXPECT_EQ(run.run.folder, "o");
  // The grid stays the text that was typed; reading the command line does not expand it into 10,
  // 10.5 and 11.
  EXPECT_EQ(run.run.energies, "10:11:0.5");
  EXPECT_EQ(run.run.wavelengths, "");
  EXPECT_EQ(run.run.primaries, (std::vector<std::array<int, 3>>{{1, 1, -1}, {2, 0, 0}}));
  // The threshold takes two fields, the kind and the number. 0.25 is exact in binary, so comparing
  // floats for equality is sound.
  EXPECT_EQ(run.run.listing_threshold, talvo::SweepSettings::ListingThreshold::given);
  EXPECT_EQ(run.run.listing_threshold_value, 0.25f);
  EXPECT_TRUE(run.run.slurm);
  EXPECT_EQ(run.run.chunk, 4);
  // 0 is what jobs holds when --jobs is absent. The next test has an explicit --jobs 0 refused, so
  // the command line cannot produce this value by request.
  EXPECT_EQ(run.run.jobs, 0);
  EXPECT_TRUE(run.run.submit && run.run.wait);
  EXPECT_EQ(run.run.talvo_program, "/opt/talvo");
  EXPECT_EQ(run.run.dispersion_file, "f.txt");

  const talvo::SweepCommand map = talvo::read_sweep_command(
      {"map", "dir", "--threshold", "2.5", "--min-width", "1", "--margin", "0.5", "--scale", "absolute",
       "--wavelength-axis", "--png"});
  EXPECT_EQ(map.action, Action::map);
  EXPECT_EQ(map.map.folder, "dir");
  EXPECT_EQ(map.map.threshold, 2.5);
  EXPECT_EQ(map.map.min_width, 1.0);
  EXPECT_EQ(map.map.margin, 0.5);
  EXPECT_EQ(map.map.scale, talvo::EventMapSettings::Scale::absolute);
  EXPECT_TRUE(map.map.wavelength_axis && map.map.png);
  // Only --png was passed, so the other two formats must stay off.
  EXPECT_FALSE(map.map.pdf || map.map.html);
  // Without --margin the field is negative, which keeps "not given" apart from a margin of 0.
  EXPECT_EQ(talvo::read_sweep_command({"map", "dir"}).map.margin, -1.0);   // the half width

  // The option stands before the folder: --talvo must consume t, or t would be taken as the folder
  // and dir as a point.
  const talvo::SweepCommand point = talvo::read_sweep_command({"point", "--talvo", "t", "dir", "3", "12"});
  EXPECT_EQ(point.action, Action::point);
  EXPECT_EQ(point.point.folder, "dir");
  EXPECT_EQ(point.point.points, (std::vector<std::string>{"3", "12"}));
  EXPECT_EQ(point.point.talvo_program, "t");

  const talvo::SweepCommand merge = talvo::read_sweep_command({"merge", "dir"});
  EXPECT_EQ(merge.action, Action::merge);
  EXPECT_EQ(merge.folder, "dir");
  // The plan's commands keep their arguments for the plan's own reading.
  const std::vector<std::string> plan = {"x.deck", "--energy", "10:11:0.5", "--out", "p"};
  // The command word goes in front for parsing, and the arguments expected back are the list
  // without it, in the same order and with the options untouched.
  std::vector<std::string> args = {"plan"};
  args.insert(args.end(), plan.begin(), plan.end());
  EXPECT_EQ(talvo::read_sweep_command(args).action, Action::plan);
  EXPECT_EQ(talvo::read_sweep_command(args).arguments, plan);
  EXPECT_EQ(talvo::read_sweep_command({"plan-part", "p", "0"}).action, Action::plan_part);

  EXPECT_EQ(talvo::read_sweep_command({"--version"}).action, Action::version);
  const talvo::SweepCommand help = talvo::read_sweep_command({"--help"});
  EXPECT_EQ(help.action, Action::help);
  // Searching backwards from position 0 can match only at the start, so this asks that the text
  // begins with the usage line.
  EXPECT_EQ(help.help.rfind("usage: talvo-sweep run ", 0), 0u) << help.help;
  // The same arguments without -h are refused in the next test for want of --out; a request for
  // help has to win over that check.
  const talvo::SweepCommand run_help = talvo::read_sweep_command({"run", "d.deck", "-h"});
  EXPECT_EQ(run_help.action, Action::help);
  EXPECT_EQ(run_help.help.rfind("usage: talvo-sweep run ", 0), 0u);
  EXPECT_NE(run_help.help.find("--primary H K L"), std::string::npos) << run_help.help;
}

// The message of the Error a call throws, with its status.
template <class F>
std::pair<int, std::string> error_of(F call) {
  // Only talvo::Error is turned into a result; an exception of another type leaves the helper and
  // fails the test.
  try {
    call();
  } catch (const talvo::Error& e) {
    return {e.status, e.message};
  }
  // This text equals no expected message, so a call that wrongly succeeds shows up as a failed
  // comparison.
  return {0, "no error"};
}

TEST(SweepInterface, ABadCommandLineIsAnErrorOfOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are compared whole, so rewording one in the program means changing it here too. The
  // reflection given as three arguments comes back joined and quoted, "0 0 0", and the -1 after
  // --min-width is judged as its value, not as an unknown option.
  const std::vector<Case> cases = {
      {{}, "no command: run, plan, merge or map (talvo-sweep --help lists them)"},
      {{"sweep"}, "unknown command sweep: run, plan, merge or map (talvo-sweep --help lists them)"},
      {{"run", "d.deck"}, "no --out folder: --out DIR, the folder the sweep writes its points and tables into"},
      {{"run", "--out", "o"}, "no deck: talvo-sweep run DECK --out DIR [--energy ...]"},
      {{"map"}, "no folder: talvo-sweep map DIR, DIR a sweep's or a plan's folder"},
      {{"run", "a.deck", "b.deck", "--out", "o"}, "more than one deck: a.deck, b.deck"},
      {{"run", "d.deck", "--out", "o", "--primary", "0", "0", "0"}, "\"0 0 0\" is not a reflection \"H K L\""},
      {{"run", "d.deck", "--out", "o", "--engine", "pbs"}, "--engine is local or slurm"},
      {{"run", "d.deck", "--out", "o", "--jobs", "0"}, "--jobs needs a positive number"},
      {{"run", "d.deck", "--out"}, "--out needs a folder"},
      {{"map", "d", "--min-width", "-1"}, "--min-width needs a number of degrees, not below 0"},
      {{"map", "d", "--scale", "log"}, "--scale needs absolute, relative or auto"},
      {{"map", "d", "e"}, "map takes one folder"},
      {{"merge", "d", "--bogus"}, "unknown option --bogus (talvo-sweep merge --help lists its options)"},
      {{"point", "d"}, "point takes a folder and point numbers"},
  };
  for (const Case& c : cases) {
    const auto [status, message] = error_of([&] { talvo::read_sweep_command(c.args); });
    EXPECT_EQ(status, talvo::ExitStatus::usage) << c.message;
    EXPECT_EQ(message, c.message);
  }
}

// Settings given to the calls directly are checked as the command line's
// are: what makes no sweep is refused before anything is read or written.
TEST(SweepInterface, SettingsThatMakeNoSweepAreRefused) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path out = fs::temp_directory_path() / ("talvo_sweep_interface_" + std::to_string(::getpid()));
  // A leftover folder from an earlier process with the same id would make the last check of this
  // test fail.
  fs::remove_all(out);
  const std::string deck = std::string(TALVO_SOURCE_DIR) + "/examples/gaas200_sync.deck";
  // Starts from an existing deck and a usable folder and lets the caller spoil it, so that the
  // refusal can be traced to that change alone.
  auto with = [&](auto change) {
    talvo::SweepSettings s;
    s.deck = deck;
    s.folder = out.string();
    change(s);
    return s;
  };
  struct Case {
    talvo::SweepSettings settings;
    std::string message;
  };
  // The number of jobs is tried with -2 because 0 is its unset value, while chunk has no such
  // meaning for 0 and is refused there. The reflection appears without quotes here, as it comes
  // from three integers and not from typed text.
  const std::vector<Case> cases = {
      {with([](auto& s) { s.folder = ""; }), "no --out folder"},
      {with([](auto& s) { s.deck = ""; }), "no deck"},
      {with([](auto& s) { s.energies = "10"; s.wavelengths = "1"; }), "--energy or --wavelength, not both"},
      {with([](auto& s) { s.wait = true; }), "--wait goes with --submit"},
      {with([](auto& s) { s.submit = true; }), "--submit belongs to --engine slurm"},
      {with([](auto& s) { s.jobs = -2; }), "--jobs needs a positive number"},
      {with([](auto& s) { s.chunk = 0; }), "--chunk needs a positive number"},
      {with([](auto& s) { s.primaries = {{0, 0, 0}}; }), "0 0 0 is no reflection"},
  };
  for (const Case& c : cases) {
    // This is the real call: settings that slipped through the checks would start a sweep into the
    // temporary folder.
    const auto [status, message] = error_of([&] { talvo::run_sweep(c.settings); });
    EXPECT_EQ(status, talvo::ExitStatus::usage) << c.message;
    EXPECT_EQ(message, c.message);
  }
  // The folder does not exist at this point, yet the message expected is the one about the width,
  // so the settings must be checked before the folder is looked at.
  talvo::EventMapSettings map;
  map.folder = out.string();
  map.min_width = -1;
  EXPECT_EQ(error_of([&] { talvo::draw_event_map(map); }).second, "--min-width needs a number of degrees, not below 0");
  // Covers all the calls above at once: none of the refused runs, nor the map, may have created
  // the folder.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
