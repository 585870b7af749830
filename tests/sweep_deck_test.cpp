// The decks of a sweep's points: the radiation record of a monochromated or
// neutron deck carries the point's wavelength, a changed primary its
// indices, line 2 the point's plot file; the deck reader of talvo reads them
// back as meant; a tube deck is refused for an energy sweep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "programs/talvo_sweep/point_deck.h"
#include "run_deck.h"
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
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"run", deck, "--out", out, "--energy", "10.4:10.3:0.01"},
       "the step must be positive and STOP not below START"},
      {{"run", deck, "--out", out, "--energy", "10.3,x"}, "\"x\" in \"10.3,x\" is not a number"},
      {{"run", deck, "--out", out, "--primary", "2 0"}, "\"2 0\" is not a reflection \"H K L\""},
      {{"run", deck, "--out", out, "--energy", "10", "--wavelength", "1"}, "--energy or --wavelength, not both"},
      {{"run", broken.string(), "--out", out}, "cannot read the sixth line of the deck"},
      {{"merge", (dir.path() / "nothing").string()}, "no manifest.csv in"},
  };
  for (const auto& c : cases) {
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

}  // namespace
