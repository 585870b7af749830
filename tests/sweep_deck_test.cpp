// The decks of a sweep's points: the radiation record of a monochromated or
// neutron deck carries the point's wavelength, a changed primary its
// indices, line 2 the point's plot file; the deck reader of talvo reads them
// back as meant; a tube deck is refused for an energy sweep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "planning/point_deck.h"
#include "run_deck.h"
#include "run_program.h"
#include "sweep_support.h"

namespace {

using namespace talvo::testing;
using talvo::sweep::SweepPoint;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

std::string example(const std::string& name) {
  return talvo::sweep::read_file((kExamples / name).string()).value();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < text.size()) {
    const auto nl = text.find('\n', p);
    out.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  return out;
}

struct DeckCase {
  const char* deck;
  double energy;            // keV; 0: the deck's own wavelength
  talvo::sweep::Primary primary;
  // The lines the point deck must hold (index, text); all others as in the deck.
  std::vector<std::pair<std::size_t, std::string>> changed;
  float lam1;               // the wavelength talvo reads from it
};

const std::vector<DeckCase> kDecks = {
    // 12.39842 / 10.3 = 1.20373010; the monochromator stays Si 1 1 1.
    {"gaas200_sync.deck", 10.3, {2, 0, 0},
     {{1, "p0007.ps"}, {3, "1 1.2037301 5.4309 1 1 1 59."}}, 1.2037301f},
    // 12.39842 / 12.39842 = 1 exactly; the primary 4 0 0 with its structure factor computed.
    {"gaas200_sync.deck", 12.39842, {4, 0, 0},
     {{1, "p0007.ps"}, {3, "1 1 5.4309 1 1 1 59."}, {11, "4 0 0 0. 0. -1. 1."}}, 1.0f},
    // Neutrons: the relative width 0.01 is kept.  12.39842 / 15 = 0.826561333
    {"nacl111_neutron.deck", 15, {1, 1, 1}, {{1, "p0007.ps"}, {3, "3 0.82656133 0.01"}}, 0.82656133f},
    // A tube deck with another primary: the radiation record stays.
    {"si222_cu.deck", 0, {1, 1, 1}, {{1, "p0007.ps"}, {9, "1 1 1 0. 0. -1. 1."}}, 1.540598f},
    // The measured-data file is named as copied into the sweep folder.
    {"gaas200_sync_scan.deck", 0, {2, 0, 0},
     {{1, "p0007.ps"}, {15, "gaas200_sync_scan.dat"}}, 1.0f},
};

TEST(SweepDecks, PointDecksChangeTheirRecordsAndTalvoReadsThem) {
  TempFolder dir("decks");
  const fs::path here = fs::current_path();
  for (const auto& c : kDecks) {
    SCOPED_TRACE(std::string(c.deck) + " at " + std::to_string(c.energy) + " keV");
    const std::string text = example(c.deck);
    std::string error;
    auto deck = talvo::sweep::read_deck_template(text, error);
    ASSERT_TRUE(deck) << error;
    SweepPoint p;
    p.index = 7;
    p.energy = c.energy;
    p.wavelength = c.energy > 0 ? 12.39842 / c.energy : deck->lam1;
    p.primary = c.primary;
    const std::string scan = deck->scanfile_line ? "gaas200_sync_scan.dat" : "";
    const std::string point = talvo::sweep::point_deck_text(*deck, p, c.energy > 0, "p0007.ps", scan);
    auto want = lines_of(text);
    for (const auto& [i, line] : c.changed) want.at(i) = line;
    EXPECT_EQ(lines_of(point), want);

    // talvo's own deck reader on the point deck (the scan deck reads its
    // data file from the working folder).
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    if (deck->scanfile_line) fs::copy_file(kExamples / deck->scanfile, dir.path() / scan,
                                           fs::copy_options::overwrite_existing);
    auto d = std::make_unique<talvo::intensity_data>();
    const std::string listing = run_deck_into(*d, point);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    EXPECT_EQ(d->lam1, c.lam1);
    EXPECT_EQ(d->hp, c.primary.h);
    EXPECT_EQ(d->kp, c.primary.k);
    EXPECT_EQ(d->lp, c.primary.l);
    EXPECT_EQ(d->has_scan, deck->scanfile_line ? 1 : 0);
    EXPECT_TRUE(fs::exists(dir.path() / "p0007.ps"));
    EXPECT_NE(listing.find("Multiple diffraction-events"), std::string::npos);
  }
}

TEST(SweepDecks, EnergySweepOfATubeDeckIsRefused) {
  TempFolder dir("tube");
  for (const char* option : {"--energy", "--wavelength"}) {
    const auto run = run_sweep({"run", (kExamples / "si222_cu.deck").string(), "--out",
                                (dir.path() / "s").string(), option, "1:2:0.5"},
                               dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("the radiation is a tube's K-alpha doublet (\"Cu\"); an energy or "
                              "wavelength sweep needs a monochromated or neutron line"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(dir.path() / "s" / "manifest.csv"));
  }
}

TEST(SweepDecks, BadGridsAndDecksGetOneLineMessages) {
  TempFolder dir("bad");
  const std::string deck = (kExamples / "gaas200_sync.deck").string();
  const std::string out = (dir.path() / "s").string();
  const fs::path broken = dir.path() / "broken.deck";
  {
    std::string t = example("gaas200_sync.deck");
    t.resize(t.find("-45."));   // ends before line 6
    ASSERT_TRUE(talvo::sweep::write_file_atomically(broken.string(), t));
  }
  // A deck talvo's deck reader refuses for a value: its own words.
  const fs::path refused = dir.path() / "refused.deck";
  {
    std::vector<std::string> lines = lines_of(example("gaas200_sync.deck"));
    lines[4] = "0.005 0.005 0. 5. 0.002";   // a crystal of no size
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    ASSERT_TRUE(talvo::sweep::write_file_atomically(refused.string(), t));
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"run", deck, "--out", out, "--energy", "10.4:10.3:0.01"},
       "the step must be positive and STOP not below START"},
      {{"run", deck, "--out", out, "--energy", "10.3,x"}, "\"x\" in \"10.3,x\" is not a number"},
      {{"run", deck, "--out", out, "--primary", "2 0"}, "\"2 0\" is not a reflection \"H K L\""},
      {{"run", deck, "--out", out, "--energy", "10", "--wavelength", "1"}, "--energy or --wavelength, not both"},
      {{"run", broken.string(), "--out", out}, "cannot read the sixth line of the deck"},
      {{"run", refused.string(), "--out", out},
       "cannot read the fifth line of the deck: the crystal radius must lie in (0, 100000]"},
      {{"merge", (dir.path() / "nothing").string()}, "no manifest.csv in"},
      // The grid is bounded before anything is written: 50001 energies x 2 primaries.
      {{"run", deck, "--out", out, "--energy", "10.3:10.4:0.000002", "--primary", "2 0 0", "--primary",
        "4 0 0"},
       "50001 energies (or wavelengths) x 2 primaries = 100002 points; a sweep holds at most 100000"},
      // File errors say why.
      {{"run", (dir.path() / "absent.deck").string(), "--out", out},
       "cannot read the deck " + (dir.path() / "absent.deck").string() + ": No such file or directory"},
      {{"run", deck, "--out", out, "--drumin", "-1"}, "--drumin is auto, deck or a listing threshold"},
      // A photon energy is no neutron's: 9.6 keV would have become 1.29 Angstrom.
      {{"run", (kExamples / "nacl111_neutron.deck").string(), "--out", out, "--energy", "9.6,9.7"},
       "--energy: the deck's beam is neutrons (line 4 form 3), whose energies are not those of photons: give "
       "--wavelength"},
  };
  for (const auto& c : cases) {
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(out));
}

// --primary takes a reflection as one argument "H K L" or, as talvo and
// talvo-deck take it, as three: both give the same points, and a
// reflection of three that is no reflection is refused in the same words.
TEST(SweepDecks, PrimaryTakesOneArgumentOrThree) {
  TempFolder dir("primary_forms");
  const std::string deck = (kExamples / "gaas200_sync.deck").string();
  const std::vector<std::vector<std::string>> forms = {
      {"--primary", "2 0 0", "--primary", "4 0 0"},
      {"--primary", "2", "0", "0", "--primary", "4 0 0"},
      {"--primary", "2", "0", "0", "--primary", "+4", "0", "-0"},
  };
  std::vector<std::string> manifests;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const fs::path out = dir.path() / ("s" + std::to_string(i));
    std::vector<std::string> args = {"run", deck, "--out", out.string(), "--energy", "10.3,10.4", "--talvo", kStandIn};
    args.insert(args.begin() + 2, forms[i].begin(), forms[i].end());
    const auto run = run_sweep(args, dir.path() / "log");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    manifests.push_back(talvo::sweep::read_file((out / "manifest.csv").string()).value_or(""));
    EXPECT_NE(manifests.back().find(",4,0,0,points/p0004.deck"), std::string::npos) << manifests.back();
  }
  EXPECT_EQ(manifests[1], manifests[0]);
  EXPECT_EQ(manifests[2], manifests[0]);
  struct Case {
    std::vector<std::string> primary;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--primary", "0", "0", "0"}, "\"0 0 0\" is not a reflection \"H K L\""},
      {{"--primary", "2", "0"}, "\"2\" is not a reflection \"H K L\""},
      {{"--primary", "2", "x", "0"}, "\"2\" is not a reflection \"H K L\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", deck, "--out", (dir.path() / "bad").string()};
    args.insert(args.end(), c.primary.begin(), c.primary.end());
    const auto run = run_sweep(args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_EQ(run.output, "talvo-sweep: " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "bad"));
}

// --version as talvo's own: the program's name and the version.
TEST(SweepDecks, VersionIsTheProgramsNameAndVersion) {
  TempFolder dir("version");
  const auto run = run_sweep({"--version"}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 0);
  talvo::sweep::ProcessOptions po;
  po.output_file = (dir.path() / "talvo.log").string();
  ASSERT_TRUE(talvo::sweep::run_process({TALVO_BINARY, "--version"}, po).started);
  const std::string talvo = talvo::sweep::read_file(po.output_file).value_or("");
  ASSERT_EQ(talvo.rfind("talvo ", 0), 0u) << talvo;
  EXPECT_EQ(run.output, "talvo-sweep " + talvo.substr(6));
}

// --help (or -h) after a command: that command's help on standard output,
// status 0, with or without other arguments before it: its synopsis (the
// lines the program's own help gives for it), then every option the
// command takes on a line of its own with its meaning, and an example of
// the command.
TEST(SweepDecks, HelpOfEachCommandNamesEveryOptionAndAnExample) {
  TempFolder dir("help");
  const auto all = run_program(TALVO_SWEEP_BINARY, {"--help"}, dir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_NE(all.out.find("\nexample:\n  talvo-sweep run "), std::string::npos) << all.out;
  const std::map<std::string, std::vector<std::string>> options = {
      {"run", {"--out", "--energy", "--wavelength", "--primary", "--drumin", "--dispersion", "--engine", "--jobs",
               "--chunk", "--submit", "--wait", "--talvo"}},
      {"plan", {"--energy", "--out", "--psi", "--primary", "--dispersion", "--threshold", "--min-width",
                "--margin", "--at-psi", "--pdf", "--png", "--html"}},
      {"merge", {}},
      {"map", {"--threshold", "--min-width", "--margin", "--wavelength-axis", "--pdf", "--png", "--html"}},
      {"point", {"--talvo"}},
  };
  const std::vector<std::vector<std::string>> cases = {
      {"run", "--help"}, {"run", "-h"},  {"plan", "--help"}, {"merge", "--help"}, {"merge", "-h"},
      {"map", "--help"}, {"point", "-h"}, {"point", "--help"},
      {"plan", "x.deck", "--energy", "10:11:0.5", "--help"}, {"map", "somewhere", "-h"},
  };
  for (const auto& args : cases) {
    const auto run = run_program(TALVO_SWEEP_BINARY, args, dir.path());
    EXPECT_EQ(run.status, 0) << args[0] << " " << args.back() << ": " << run.err;
    EXPECT_EQ(run.err, "") << args[0];
    const std::string head = "usage: talvo-sweep " + args[0] + " ";
    ASSERT_EQ(run.out.rfind(head, 0), 0u) << run.out;
    const std::string first_line = run.out.substr(7, run.out.find('\n') - 7);
    if (args[0] != "point") {
      EXPECT_NE(all.out.find(first_line), std::string::npos) << first_line;
    }
    for (const std::string& o : options.at(args[0])) {
      EXPECT_NE(run.out.find("\n  " + o + " "), std::string::npos) << args[0] << " " << o << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("\n  -h, --help "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nexample:\n  talvo-sweep " + args[0] + " "), std::string::npos) << run.out;
    // Every line fits a terminal of 80 columns but the synopsis.
    const auto lines = talvo::testing::lines_of(run.out.substr(run.out.find("\n\n")));
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));   // nothing written
}

// A bad command line is one line on standard error, "talvo-sweep: " and
// the reason (an unknown command or option with a pointer to --help),
// status 2; the usage is not printed.
TEST(SweepDecks, ErrorsOfTheCommandLineAreOneLine) {
  TempFolder dir("errors");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{}, "no command: run, plan, merge or map (talvo-sweep --help lists them)"},
      {{"sweep"}, "unknown command sweep: run, plan, merge or map (talvo-sweep --help lists them)"},
      {{"run", "x.deck"}, "no --out folder"},
      {{"run", "x.deck", "--out", "o", "--jobs", "0"}, "--jobs needs a positive number"},
      {{"plan", "x.deck", "--out", "o"}, "plan needs --energy START:STOP:STEP"},
      {{"plan", "x.deck", "--out", "o", "--energy", "1:2:1", "--psi", "5"}, "--psi needs FROM TO in degrees"},
      {{"map", "d", "--bogus"}, "unknown option --bogus (talvo-sweep map --help lists its options)"},
      {{"merge"}, "merge takes one folder"},
      {{"point", "d"}, "point takes a folder and point numbers"},
  };
  for (const Case& c : cases) {
    const auto run = run_program(TALVO_SWEEP_BINARY, c.args, dir.path());
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
    EXPECT_EQ(run.err.rfind(std::string("talvo-sweep: ") + c.reason, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace

namespace {
}  // namespace

namespace {

// A deck whose own listing threshold lets more than the listing's 600
// event positions through (GaAs 2 0 0 over the full circle, drumin 1e-6):
// with its own threshold every point fails on the listing's room; by
// default each point gets the threshold talvo-deck's quick count chooses
// for its own deck, and runs.
TEST(SweepDecks, ListingThresholdIsChosenPerPoint) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("drumin");
  std::vector<std::string> lines = lines_of(example("gaas200_sync.deck"));
  lines[5] = "-180. 180. 10. 1 0.000001 0.";
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  const fs::path deck = dir.path() / "full_circle.deck";
  ASSERT_TRUE(talvo::sweep::write_file_atomically(deck.string(), text));
  const std::vector<std::string> grid = {"--energy", "12.39842,11", "--jobs", "2", "--talvo", TALVO_BINARY};

  std::vector<std::string> own = {"run", deck.string(), "--out", (dir.path() / "own").string(), "--drumin",
                                  "deck"};
  own.insert(own.end(), grid.begin(), grid.end());
  auto run = run_sweep(own, dir.path() / "log1");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("point 1: the number of output lines is to large"), std::string::npos)
      << run.output;

  std::vector<std::string> chosen = {"run", deck.string(), "--out", (dir.path() / "auto").string()};
  chosen.insert(chosen.end(), grid.begin(), grid.end());
  run = run_sweep(chosen, dir.path() / "log2");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("the listing threshold drumin of 2 point decks chosen by a quick count"),
            std::string::npos)
      << run.output;
  const auto points = read_table(dir.path() / "auto" / "points.csv");
  EXPECT_EQ(column(points, "status"), (std::vector<std::string>{"ok", "ok"}));
  for (const char* p : {"p0001", "p0002"}) {
    SCOPED_TRACE(p);
    const auto point_deck = lines_of(
        talvo::sweep::read_file((dir.path() / "auto" / "points" / (std::string(p) + ".deck")).string()).value());
    // The scan record: the range kept, the threshold the count's (two significant digits).
    std::string error;
    const auto t = talvo::sweep::read_deck_template(
        talvo::sweep::read_file((dir.path() / "auto" / "points" / (std::string(p) + ".deck")).string()).value(),
        error);
    ASSERT_TRUE(t) << error;
    EXPECT_GT(t->drumin, 1e-6f) << point_deck[5];
    EXPECT_EQ(point_deck[5].rfind("-180. 180. 10. 1 ", 0), 0u) << point_deck[5];
    const int listed = std::stoi(column(points, "events_listed")[p[4] - '1']);
    EXPECT_GT(listed, 0);
    EXPECT_LE(listed, 600);
  }
  // The rerun keeps the decks it wrote (and the count it made).
  run = run_sweep(chosen, dir.path() / "log3");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("chosen by a quick count"), std::string::npos) << run.output;
  // A given threshold is each point's.
  std::vector<std::string> given = {"run", deck.string(), "--out", (dir.path() / "given").string(), "--drumin",
                                    "0.5"};
  given.insert(given.end(), grid.begin(), grid.end());
  run = run_sweep(given, dir.path() / "log4");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(lines_of(talvo::sweep::read_file((dir.path() / "given" / "points" / "p0002.deck").string()).value())[5],
            "-180. 180. 10. 1 0.5 0.");
}

}  // namespace
