// What bounds the work of a dynamical psi-scan, on the range where GaAs
// 2 0 0 at 1.125 A (a/lambda just above 5) has a pile-up of events: from
// 23.95 to 23.98 degrees some twenty points cross the Ewald sphere within
// a few thousandths of a degree of each other, and the beam rule takes up to
// 28 beams at one psi (a 112 x 112 eigenproblem, some 2 000 of them per
// point).  The scan's seeds about those crossings and the finest interval of
// its refinement follow from each event's width in psi, not from roundoff.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/dynamical_scan.h"
#include "kernel/dynamical/psi_point.h"
#include "nbeam_support.h"
#include "talvo/deck.hpp"
#include "talvo/deck_edit.hpp"

namespace talvo {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

DynamicalRun gaas_run(double wavelength, double from, double to, intensity_data& d) {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/examples/gaas200_sync.deck");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DeckEdits edits;
  edits.wavelength = wavelength;
  edits.psi = std::pair{from, to};
  const Deck deck = edit_deck(deck_from_text(text), edits);
  EXPECT_TRUE(testing::read_crystal(d, deck.text));
  return dynamical_run(d);
}

TEST(DynamicalWorkBound, PileUpOfEventsIsSeededByTheEventsWidths) {
  auto d = std::make_unique<intensity_data>();
  const DynamicalRun run = gaas_run(1.125, 23.80, 24.04, *d);
  // The cause: the many-beam problem of the pile-up.
  const auto beams = dynamical::psi_beams(run.crystal, (23.9576 - run.psid) * kDeg);
  EXPECT_GE(beams.size(), 25u);
  // Seeds: every one inside the range, and fewer than the 233 that put
  // points closer than a quarter of an event's width (each of the pile-up
  // costs 5 to 40 s of one core).
  ASSERT_FALSE(run.event_psi.empty());
  EXPECT_GE(run.event_psi.front(), 23.80);
  EXPECT_LE(run.event_psi.back(), 24.04);
  EXPECT_LE(run.event_psi.size(), 180u);
  EXPECT_TRUE(std::is_sorted(run.event_psi.begin(), run.event_psi.end()));
  // The finest interval: a sixty-fourth of the narrowest event's width in
  // psi there (2.7e-4 degrees, the crossing at 23.9592), coarser than the
  // roundoff floor of 1e-6 degrees that halving reached before.
  EXPECT_NEAR(run.finest, 2.74e-4 / 64.0, 0.2e-4 / 64.0);
}

// Where no point crosses the sphere the finest interval is the roundoff
// floor and there are no seeds.
TEST(DynamicalWorkBound, RangeWithoutCrossingsHasNoSeeds) {
  auto d = std::make_unique<intensity_data>();
  const DynamicalRun run = gaas_run(1.0, 18.2, 18.21, *d);
  EXPECT_TRUE(run.event_psi.empty());
  EXPECT_DOUBLE_EQ(run.finest, 1e-6);
}

}  // namespace
}  // namespace talvo
