// talvo-deck's quick count of the positions near the psi range: the events
// without such a position are left out where bounds show that none of them
// could end the run, and the count sees what the full search sees; where
// the bounds cannot show it, the full search counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "decks/listing_threshold.h"
#include "driver/engine.h"
#include "kernel/structure_view.h"
#include "simulation/skipped_event_faults.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

std::string deck_file(const char* folder, const char* name) {
  return testing::slurp_file(fs::path(TALVO_SOURCE_DIR) / folder / name);
}

// The deck with line `line` (from 0) replaced.
std::string with_line(const std::string& deck, std::size_t line, const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < deck.size()) {
    const std::size_t end = deck.find('\n', at);
    lines.push_back(deck.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  lines.at(line) = text;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct Counted {
  bool all = true;                          // every pass counted
  std::vector<PreparedRun::QuickCount> how;  // near-range count, per pass
  std::vector<std::vector<float>> passes;   // sorted intensities per pass
};

Counted near_range(const std::string& deck) {
  Counted c;
  PreparedRun run(deck);
  EXPECT_TRUE(run.ok()) << run.message();
  for (int pass = 0; pass < run.passes() && c.all; ++pass) {
    auto& v = c.passes.emplace_back();
    c.how.push_back(run.count_pass_near_range(pass, [&](const EventPosition& p) { v.push_back(p.intensity); }));
    c.all = c.how.back() == PreparedRun::QuickCount::counted;
    std::sort(v.begin(), v.end());
  }
  return c;
}

std::vector<std::vector<float>> searched(const std::string& deck) {
  std::vector<std::vector<float>> out;
  PreparedRun run(deck);
  EXPECT_TRUE(run.ok()) << run.message();
  for (int pass = 0; pass < run.passes(); ++pass) {
    auto& v = out.emplace_back();
    EXPECT_TRUE(run.count_pass(pass, [&](const EventPosition& p) { v.push_back(p.intensity); })) << run.message();
    std::sort(v.begin(), v.end());
  }
  return out;
}

void expect_same_choice(const std::string& deck, int room) {
  const deck::ThresholdChoice quick = deck::choose_listing_threshold(deck, room);
  const deck::ThresholdChoice full = deck::choose_listing_threshold(deck, room, deck::ThresholdCount::full_search);
  ASSERT_TRUE(full.counted) << full.note;
  EXPECT_TRUE(quick.counted) << quick.note;
  EXPECT_EQ(quick.drumin, full.drumin);
  EXPECT_EQ(quick.positions, full.positions);
  EXPECT_EQ(quick.listed, full.listed);
}

struct DeckCase {
  const char* folder;
  const char* file;
  // A scan-record line in place of the deck's (empty: the deck's own).
  const char* scan_line;
  int room;   // positions the threshold leaves in the listing
};

class QuickCountDecides : public ::testing::TestWithParam<DeckCase> {};

// Decks whose bounds exclude every fault of the events left out: the
// near-range count finds, pass by pass, the intensities of the full search,
// and the threshold, the positions and those listed are the full count's.
// Small rooms make the position beyond the room one of the weak events.
TEST_P(QuickCountDecides, SameIntensitiesAndThresholdAsTheFullSearch) {
  const DeckCase& c = GetParam();
  std::string deck = deck_file(c.folder, c.file);
  if (*c.scan_line != 0) deck = with_line(deck, 5, c.scan_line);
  const Counted quick = near_range(deck);
  ASSERT_TRUE(quick.all);
  const auto full = searched(deck);
  ASSERT_EQ(quick.passes.size(), full.size());
  for (std::size_t pass = 0; pass < full.size(); ++pass) {
    EXPECT_FALSE(full[pass].empty());
    EXPECT_EQ(quick.passes[pass], full[pass]) << "pass " << pass + 1;
  }
  expect_same_choice(deck, c.room);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, QuickCountDecides,
    ::testing::Values(DeckCase{"examples", "si222_cu.deck", "", 500},                          // K-alpha doublet
                      DeckCase{"examples", "si222_cu.deck", "-30. 30. 20. 1 0.5 0.", 20},     // room inside the events
                      DeckCase{"examples", "si222_cu.deck", "-180. 180. 20. 1 0.5 0.", 100},  // the whole circle
                      DeckCase{"examples", "si222_cu.deck", "100. 104. 20. 1 0.5 0.", 3},    // a narrow range
                      DeckCase{"examples", "gaas200_sync.deck", "", 50},                       // one line, f''
                      DeckCase{"examples", "nacl111_neutron.deck", "", 40},                    // neutrons
                      DeckCase{"bench", "cubic25_mo.deck", "", 500}));

// A U-ij tensor that is only semi-definite (U22 = 0 with U13 given): no
// bound shows that no temperature factor of an event left out exceeds 1,
// so the near-range count is undecided and the full search counts; the
// threshold is the full count's.
TEST(QuickCount, UndecidedWhereTheTemperatureFactorsHaveNoBound) {
  const std::string deck =
      with_line(deck_file("examples", "si222_cu.deck"), 8, "1. 0.0416667 0.125 0.125 0.125 0.0058 0. 0.0058 0. 0.002 0.");
  const Counted quick = near_range(deck);
  ASSERT_FALSE(quick.how.empty());
  EXPECT_EQ(quick.how.front(), PreparedRun::QuickCount::undecided);
  EXPECT_FALSE(searched(deck).front().empty());   // the full search runs through
  expect_same_choice(deck, 20);
}

// A tensor that is not positive definite ends the full search (a
// temperature factor above 1; the last line of the listing is the
// tensor): the quick count says the same as the full.
TEST(QuickCount, IndefiniteTensorEndsTheCountAsTheFullSearch) {
  const std::string deck =
      with_line(deck_file("examples", "si222_cu.deck"), 8, "1. 0.0416667 0.125 0.125 0.125 0.0058 0.0058 0.0058 0.05 0. 0.");
  const deck::ThresholdChoice quick = deck::choose_listing_threshold(deck);
  const deck::ThresholdChoice full = deck::choose_listing_threshold(deck, deck::kListedPositions, deck::ThresholdCount::full_search);
  EXPECT_FALSE(full.counted);
  EXPECT_FALSE(quick.counted);
  EXPECT_EQ(quick.note, full.note);
  EXPECT_FALSE(full.note.empty());
}

// A doublet of absurd weights on line 4 makes the incident intensity, and
// with it the intensities of the events, as large as the reals allow or
// larger: the bounds leave no room for events left out, the full search
// counts (and ends where an intensity is beyond the range of the reals),
// and the quick count says what it says.
TEST(QuickCount, AbsurdIncidentIntensityCountsAsTheFullSearch) {
  const std::string si = deck_file("examples", "si222_cu.deck");
  bool some_undecided = false, some_ended = false;
  for (const char* weight : {"1.0", "1.0E16", "1.0E20", "1.0E24", "1.0E26", "1.0E28", "1.0E30", "1.0E32", "1.0E34", "1.0E36", "3.0E38"}) {
    const std::string deck = with_line(si, 3, std::string("1.540598 0.000306 ") + weight + " 1.544426 0.000413 0.5");
    const Counted quick = near_range(deck);
    some_undecided = some_undecided || quick.how.front() == PreparedRun::QuickCount::undecided;
    const deck::ThresholdChoice q = deck::choose_listing_threshold(deck, 50);
    const deck::ThresholdChoice full = deck::choose_listing_threshold(deck, 50, deck::ThresholdCount::full_search);
    some_ended = some_ended || !full.counted;
    EXPECT_EQ(q.counted, full.counted) << weight;
    EXPECT_EQ(q.note, full.note) << weight;
    EXPECT_EQ(q.drumin, full.drumin) << weight;
    EXPECT_EQ(q.positions, full.positions) << weight;
    EXPECT_EQ(q.listed, full.listed) << weight;
  }
  EXPECT_TRUE(some_undecided);
  EXPECT_TRUE(some_ended);
}

// The tensors whose 32-bit quadratic form is never negative for indices up
// to a limit: diagonal ones without a negative element, and positive
// definite ones with a margin above the rounding.
TEST(QuickCount, TemperatureTensorsWithABound) {
  struct Case {
    std::array<float, 6> beta;   // b11 b22 b33 b12 b13 b23
    bool bounded;
  };
  const Case cases[] = {
      {{0.01f, 0.01f, 0.01f, 0, 0, 0}, true},           // isotropic
      {{0, 0, 0, 0, 0, 0}, true},                        // no displacement
      {{0.01f, 0, 0.02f, 0, 0, 0}, true},               // diagonal, one zero
      {{0.01f, 0.01f, 0.01f, 0.002f, 0.002f, -0.002f}, true},  // definite
      {{0.01f, 0.01f, 0.01f, 0.01f, 0, 0}, false},      // semi-definite: b12^2 = b11 b22
      {{0.01f, 0.01f, 0.01f, 0.02f, 0, 0}, false},      // indefinite
      {{-0.01f, 0.01f, 0.01f, 0, 0, 0}, false},         // a negative diagonal
      {{0.01f, 0, 0.01f, 0, 0.002f, 0}, false},         // semi-definite with b13
  };
  for (const Case& c : cases) {
    StructureView v;
    v.beta = {c.beta};
    EXPECT_EQ(temperature_factors_bounded(v, 1000), c.bounded)
        << c.beta[0] << " " << c.beta[1] << " " << c.beta[2] << " " << c.beta[3] << " " << c.beta[4] << " " << c.beta[5];
  }
  // A definite tensor whose form would leave the range of the reals.
  StructureView huge;
  huge.beta = {{1.0e25f, 1.0e25f, 1.0e25f, 0, 0, 0}};
  EXPECT_FALSE(temperature_factors_bounded(huge, 1000));
}

// The bound of |F|: each atom's largest scattering factor times its
// occupancy for every term; for a carbon atom on its own the largest f0 is
// f0(0) = 6 (the sum of its coefficients), reached at s = 0.
TEST(QuickCount, StructureFactorBoundOfOneAtom) {
  StructureView v;
  v.nat = 1;
  v.occupancy = {0.5f};
  v.type = {0};
  ScatteringType carbon;
  // Cromer-Mann coefficients of C (International Tables Vol. C, 6.1.1.4).
  carbon.formfa = {2.31f, 20.8439f, 1.02f, 10.2075f, 1.5886f, 0.5687f, 0.865f, 51.6512f, 0.2156f, 0, 0, 0, 0, 6.0f};
  carbon.fp = 0.017f;
  carbon.fpp = 0.009f;
  v.types = {carbon};
  v.xray_types = 1;
  v.ops.resize(4);
  v.icent = 2;
  const double f0_zero = 2.31 + 1.02 + 1.5886 + 0.865 + 0.2156;
  EXPECT_NEAR(structure_factor_bound(v, false), 4 * 0.5 * (f0_zero + 0.017 + 0.009), 1.0e-5);
  v.icent = 1;   // half of the operators held
  EXPECT_NEAR(structure_factor_bound(v, false), 8 * 0.5 * (f0_zero + 0.017 + 0.009), 1.0e-5);
}

}  // namespace
}  // namespace talvo
