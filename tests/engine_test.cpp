// The engine's interface for the programs on top: a deck prepared as the
// program reads it, and the event search of each wavelength pass seen by a
// visitor, which finds exactly the positions the run itself lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "driver/engine.h"
#include "talvo/deck.hpp"
#include "talvo/run.hpp"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

std::string example_deck(const char* name) {
  return testing::slurp_file((fs::path(TALVO_SOURCE_DIR) / "examples" / name).string());
}

using Position = std::tuple<int, int, int, int, float>;   // pass, h k l, psi

// The positions the visitor sees at or above the threshold within the psi
// range, pass by pass.
std::vector<Position> counted(const std::string& deck, float drumin, int threads,
                              float psia = -1000, float psie = 1000) {
  PreparedRun run(deck);
  EXPECT_TRUE(run.ok()) << run.message();
  std::vector<Position> out;
  for (int pass = 0; pass < run.passes(); ++pass) {
    EXPECT_TRUE(run.count_pass(pass, [&](const EventPosition& p) {
      if (p.intensity >= drumin && psia <= p.psi && p.psi <= psie) out.emplace_back(pass + 1, p.h, p.k, p.l, p.psi);
    }, threads)) << run.message();
  }
  return out;
}

struct CountCase {
  const char* deck;
  int passes;
};

class EngineCount : public ::testing::TestWithParam<CountCase> {};

// The psi range and the listing threshold of the deck, read off its sixth
// line.
struct ScanLine {
  float psia = 0, psie = 0, drumin = 0;
};
ScanLine scan_line(const std::string& deck) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < deck.size();) {
    const std::size_t end = std::min(deck.find('\n', at), deck.size());
    lines.push_back(deck.substr(at, end - at));
    at = end + 1;
  }
  ScanLine s;
  float zsw = 0;
  int nnn = 0;
  EXPECT_EQ(std::sscanf(lines.at(5).c_str(), "%f %f %f %d %f", &s.psia, &s.psie, &zsw, &nnn, &s.drumin), 5);
  return s;
}

TEST_P(EngineCount, VisitorSeesThePositionsTheRunLists) {
  const std::string deck = example_deck(GetParam().deck);
  const ScanLine line = scan_line(deck);
  ASSERT_GT(line.drumin, 0);
  const fs::path dir = fs::temp_directory_path() / ("talvo-engine-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  RunSettings settings;
  settings.directory = dir.string();
  settings.tables = true;
  const RunResult run = talvo::run(deck_from_text(deck), settings);
  fs::remove_all(dir);
  std::vector<Position> listed;
  for (const Event& e : run.events) {
    listed.emplace_back(e.pass, e.secondary[0], e.secondary[1], e.secondary[2], e.psi);
  }
  ASSERT_FALSE(listed.empty());
  // The run lists the positions of a pass in the order of psi.
  std::vector<Position> seen = counted(deck, line.drumin, 1, line.psia, line.psie);
  std::sort(seen.begin(), seen.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(seen, listed);
  EXPECT_EQ(PreparedRun(deck).passes(), GetParam().passes);
}

INSTANTIATE_TEST_SUITE_P(Examples, EngineCount,
                         ::testing::Values(CountCase{"si222_cu.deck", 2},
                                           CountCase{"nacl111_neutron.deck", 1},
                                           CountCase{"gaas200_sync.deck", 1}),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                           const std::string deck = info.param.deck;
                           return deck.substr(0, deck.find('.'));
                         });

TEST(Engine, CountIsTheSameOnAnyNumberOfThreads) {
  const std::string deck = example_deck("si222_cu.deck");
  const auto one = counted(deck, 0, 1);
  EXPECT_GT(one.size(), 100u);
  EXPECT_EQ(counted(deck, 0, 2), one);
  EXPECT_EQ(counted(deck, 0, 3), one);
}

// What a quiet calculation of a deck gives: the primary, the profile and
// the events file's record of every listed event.
struct Calculated {
  float fprim = 0, phip = 0;
  std::vector<float> aint;
  std::string events;
  bool operator==(const Calculated&) const = default;
};

Calculated calculated(const std::string& deck, Workspace* workspace = nullptr) {
  Calculated out;
  std::FILE* listing = std::tmpfile();
  EXPECT_NE(listing, nullptr);
  if (listing == nullptr) return out;
  DeckCalculation c;
  std::string message;
  EXPECT_TRUE(calculate_quietly(deck, listing, c, message, nullptr, workspace)) << message;
  std::fclose(listing);
  out.fprim = c.fprim;
  out.phip = c.phip;
  out.aint = c.aint;
  for (const ListedEvent& e : c.events) {
    append_events_csv_row(out.events, e);
    out.events += '\n';
  }
  return out;
}

// Calculations of different crystals one after the other with one
// workspace (the orbits of the reflections are kept in it from one
// calculation to the next of one group) give what each gives with a
// workspace of its own, on a thread of its own.
TEST(Engine, CalculationsInARowAreThoseOnFreshThreads) {
  const std::vector<std::string> decks = {example_deck("gaas200_sync.deck"), example_deck("si222_cu.deck"),
                                          example_deck("nacl111_neutron.deck")};
  std::vector<Calculated> fresh(decks.size());
  for (std::size_t i = 0; i < decks.size(); ++i) {
    std::thread([&, i] { fresh[i] = calculated(decks[i]); }).join();
    EXPECT_FALSE(fresh[i].events.empty()) << i;
  }
  Workspace kept;
  for (std::size_t i : {0, 1, 0, 2, 1, 2, 0}) {
    SCOPED_TRACE("deck " + std::to_string(i));
    EXPECT_TRUE(calculated(decks[i], &kept) == fresh[i]);
  }
  // The workspace moves to another thread with what it holds.
  std::thread([&] { EXPECT_TRUE(calculated(decks[0], &kept) == fresh[0]); }).join();
}

TEST(Engine, RefusedDeckSaysWhyAndCountsNothing) {
  std::string deck = example_deck("si222_cu.deck");
  // No atom line where the deck promises one: the deck reader stops there.
  deck = deck.substr(0, deck.find('\n', deck.find('\n', deck.find('\n') + 1) + 1) + 1);
  PreparedRun run(deck);
  EXPECT_FALSE(run.ok());
  EXPECT_NE(run.message().find("input-file"), std::string::npos) << run.message();
  int seen = 0;
  EXPECT_FALSE(run.count_pass(0, [&](const EventPosition&) { ++seen; }));
  EXPECT_EQ(seen, 0);
}

// A monochromated deck whose scan record spans two lines, with typed
// symmetry operators (space group beyond the table), a UB matrix and a
// scan-file line: every record where the deck puts it.
const std::vector<std::string> kLocatedDeck = {
    "GaAs with two typed operators",              // 0
    "located.ps",                                 // 1
    "5.65325 5.65325 5.65325 90. 90. 90.",        // 2
    "1 1.0 5.4309 1 1 1 59.",                     // 3: radiation
    "0.005 0.005 100. 5. 0.002",                  // 4
    "-45. 45.",                                   // 5: scan record ...
    "50. 1 0.5 0.",                               // 6: ... continued
    "231 2 2",                                    // 7
    "1 2  0 1 0 0  0 0 1 0  0 0 0 1",             // 8: icent ns, first operator
    "0.5 -1 0 0  0.5 0 -1 0  0.5 0 0 -1",         // 9: second operator
    "Ga     -0.6506    2.86681",                  // 10
    "As     -2.2539    3.52151",                  // 11
    "1. 0.5 0. 0. 0. 0.0085 0.0085 0.0085 0. 0. 0.",
    "2. 0.5 0.25 0.25 0.25 0.0070 0.0070 0.0070 0. 0. 0.",
    "2 0 0 0. 0. -21.8 -21.0",                    // 14: primary
    "  0.000000   0.176782   0.006173",
    "  0.176889   0.000000   0.000000",
    "  0.000000   0.006173  -0.176782",
    "  located_scan.dat",                         // 18: scan file
};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

TEST(DeckRecords, EveryRecordOfADeckWithSymmetryLinesAndAScanFile) {
  const DeckRecords r = locate_deck_records(joined(kLocatedDeck));
  ASSERT_TRUE(r.ok) << r.record << ": " << r.message;
  EXPECT_EQ(r.radiation_line, 3u);
  EXPECT_EQ(r.radtype, 1);
  EXPECT_EQ(r.anode, "dl");
  EXPECT_EQ(r.lam1, 1.0f);
  EXPECT_EQ(r.amono, 5.4309f);
  EXPECT_EQ(std::make_tuple(r.hmono, r.kmono, r.lmono), std::make_tuple(1, 1, 1));
  EXPECT_EQ(r.fmono, 59.0f);
  EXPECT_EQ(r.scan_begin, 5u);
  EXPECT_EQ(r.scan_end, 7u);
  EXPECT_EQ(r.psia, -45.0f);
  EXPECT_EQ(r.psie, 45.0f);
  EXPECT_EQ(r.zsw, 50.0f);
  EXPECT_EQ(r.nnn, 1);
  EXPECT_EQ(r.drumin, 0.5f);
  EXPECT_EQ(r.pltmax, 0.0f);
  EXPECT_EQ(r.type_lines, (std::vector<std::size_t>{10, 11}));
  EXPECT_EQ(r.type_names, (std::vector<std::string>{"Ga", "As"}));
  EXPECT_EQ(r.primary_begin, 14u);
  EXPECT_EQ(r.primary_end, 15u);
  EXPECT_EQ(std::make_tuple(r.hp, r.kp, r.lp), std::make_tuple(2, 0, 0));
  EXPECT_EQ(r.psi_ip1, -21.8f);
  EXPECT_EQ(r.psi_ip2, -21.0f);
  ASSERT_TRUE(r.scanfile_line.has_value());
  EXPECT_EQ(*r.scanfile_line, 18u);
  EXPECT_EQ(r.scanfile, "located_scan.dat");
  // No file is opened: neither the plot file nor the scan file.
  EXPECT_FALSE(fs::exists("located.ps"));
}

// The radiation of the example decks, and a deck without a scan-file name.
TEST(DeckRecords, RadiationOfTheExampleDecks) {
  const DeckRecords tube = locate_deck_records(example_deck("si222_cu.deck"));
  ASSERT_TRUE(tube.ok) << tube.message;
  EXPECT_EQ(tube.radtype, 0);
  EXPECT_EQ(tube.anode, "Cu");
  EXPECT_EQ(tube.lam1, 0.0f);   // no wavelength written on the line
  EXPECT_FALSE(tube.scanfile_line.has_value());
  const DeckRecords neutrons = locate_deck_records(example_deck("nacl111_neutron.deck"));
  ASSERT_TRUE(neutrons.ok) << neutrons.message;
  EXPECT_EQ(neutrons.radtype, 3);
  EXPECT_EQ(neutrons.lam1, 1.0f);
  EXPECT_EQ(neutrons.dlam1, 0.01f);
  std::vector<std::string> doublet = kLocatedDeck;
  doublet[3] = "1.544426 0.000413 0.5 1.540598 0.000306 1.";
  doublet[18] = "   ";
  const DeckRecords d = locate_deck_records(joined(doublet));
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.radtype, 0);
  EXPECT_EQ(d.anode, "dl");
  EXPECT_FALSE(d.scanfile_line.has_value());
  EXPECT_EQ(d.scanfile, "");
}

// A deck the reader stops in: the record, the reader's own message, and
// whether the record could not be read at all.
TEST(DeckRecords, BrokenDeckNamesTheRecordAndTheReadersMessage) {
  struct Case {
    std::size_t keep;              // lines of kLocatedDeck kept (the rest cut)
    std::size_t line;              // the line replaced (none when beyond keep)
    const char* text;
    const char* record;
    bool read_error;
    const char* message;
  };
  const std::vector<Case> cases = {
      {5, 99, "", "sixth line", true, "read-error in the sixth line of the input-file"},
      {6, 99, "", "sixth line", true, "read-error in the sixth line of the input-file"},
      {19, 4, "0.005 0.005 0. 5. 0.002", "fifth line", false,
       "the crystal radius must lie in (0, 100000] and the mosaic block radius in [0.0001, "
       "100000] micrometres: check the fifth line of the input-file"},
      {19, 8, "1 25", "symmetry information lines", false, "( ns <= 24)"},
      {10, 99, "", "chemical symbol lines", true,
       "read-error in the chemical symbol lines of the input-file"},
      {14, 99, "", "primary reflection line", true,
       "read-error in the primary reflection line of the input-file"},
      {19, 15, "0 0 x", "ub-matrix lines", true,
       "read-error in the ub-matrix lines of the input-file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines(kLocatedDeck.begin(), kLocatedDeck.begin() + c.keep);
    if (c.line < lines.size()) lines[c.line] = c.text;
    const DeckRecords r = locate_deck_records(joined(lines));
    SCOPED_TRACE(c.record);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.record, c.record);
    EXPECT_EQ(r.read_error, c.read_error);
    EXPECT_EQ(r.message, c.message);
  }
}

}  // namespace
}  // namespace talvo
