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
  RunOptions options;
  options.output_dir = dir.string();
  options.csv = true;
  const LibraryRun run = run_deck_in_memory("", deck, options);
  fs::remove_all(dir);
  ASSERT_EQ(run.status, 0) << run.message;
  std::vector<Position> listed;
  for (const ListedEvent& e : run.results.events) listed.emplace_back(e.pass, e.hs, e.ks, e.ls, e.psi);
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

Calculated calculated(const std::string& deck) {
  Calculated out;
  std::FILE* listing = std::tmpfile();
  EXPECT_NE(listing, nullptr);
  if (listing == nullptr) return out;
  DeckCalculation c;
  std::string message;
  EXPECT_TRUE(calculate_quietly(deck, listing, c, message)) << message;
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

// Runs of different crystals one after the other on one thread (the
// orbits of the reflections are kept on the thread from run to run of one
// group) give what each gives on a thread of its own.
TEST(Engine, CalculationsInARowAreThoseOnFreshThreads) {
  const std::vector<std::string> decks = {example_deck("gaas200_sync.deck"), example_deck("si222_cu.deck"),
                                          example_deck("nacl111_neutron.deck")};
  std::vector<Calculated> fresh(decks.size());
  for (std::size_t i = 0; i < decks.size(); ++i) {
    std::thread([&, i] { fresh[i] = calculated(decks[i]); }).join();
    EXPECT_FALSE(fresh[i].events.empty()) << i;
  }
  std::thread([&] {
    for (std::size_t i : {0, 1, 0, 2, 1, 2, 0}) {
      SCOPED_TRACE("deck " + std::to_string(i));
      EXPECT_TRUE(calculated(decks[i]) == fresh[i]);
    }
  }).join();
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

}  // namespace
}  // namespace talvo
