// Lattice centring of the atom list.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kernel/bravai.h"

namespace talvo {
namespace {

// Builds small run records, lets bravai expand their atom lists for a space-group symbol, and
// checks the resulting entries. Each atom travels from an Atom through with_atoms into the
// parallel arrays of the record, and expect_copy compares one entry of all four arrays with its
// source atom and the expected position. Most comparisons are exact, so a copy must carry the
// other values over bit for bit and its position must be the plain 32-bit sum.
struct Atom {
  float fnr, afact;
  std::array<float, 3> x;
  std::array<float, 6> b;
};

// A run record holding the given atoms in arrays of four times their number,
// as the deck reader creates them.
intensity_data with_atoms(const std::vector<Atom>& atoms) {
  intensity_data d;
  d.nat = static_cast<int>(atoms.size());
  // Face centring needs four entries for an atom, the original and three copies, so this length
  // holds the largest expansion. The spare entries stay zero, which a later test relies on.
  const std::size_t cap = 4 * atoms.size();
  d.xa.assign(cap, {});
  d.bt.assign(cap, {});
  d.afact.assign(cap, 0.0f);
  d.fnr.assign(cap, 0.0f);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    d.fnr[i] = atoms[i].fnr;
    d.afact[i] = atoms[i].afact;
    d.xa[i] = atoms[i].x;
    d.bt[i] = atoms[i].b;
  }
  return d;
}

const Atom kFe{2.0f, 0.25f, {0.1f, 0.2f, 0.3f}, {0.01f, 0.02f, 0.03f, 0.004f, 0.005f, 0.006f}};
// The coordinates are exact in binary, and so are their sums with 0.5, such as 0.875 + 0.5 =
// 1.375.
const Atom kO{1.0f, 0.5f, {0.75f, 0.875f, 0.0f}, {0.1f, 0.2f, 0.3f, -0.01f, 0.0f, 0.02f}};

void expect_copy(const intensity_data& d, std::size_t e, const Atom& a,
                 const std::array<float, 3>& x) {
  // The trace counts entries from 1, while e counts from 0.
  SCOPED_TRACE("entry " + std::to_string(e + 1));
  EXPECT_EQ(d.fnr[e], a.fnr);
  EXPECT_EQ(d.afact[e], a.afact);
  EXPECT_EQ(d.bt[e], a.b);
  EXPECT_EQ(d.xa[e], x);
}

TEST(Bravai, PrimitiveRhombohedralAndOtherSymbolsLeaveTheListAlone) {
  for (const std::string symbol :
       {"P 1 21/c 1                    ", "R 3 c ; rhombohedral axes     ",
        "f m -3 m                      ", "  ", ""}) {
    SCOPED_TRACE("symbol '" + symbol + "'");
    intensity_data d = with_atoms({kFe, kO});
    // Whole arrays are compared with this copy, spare entries included, so a write beyond nat
    // would show up too.
    const intensity_data before = d;
    bravai(d, symbol);
    EXPECT_EQ(d.nat, 2);
    EXPECT_EQ(d.xa, before.xa);
    EXPECT_EQ(d.bt, before.bt);
    EXPECT_EQ(d.afact, before.afact);
    EXPECT_EQ(d.fnr, before.fnr);
  }
}

TEST(Bravai, BodyCentringAddsOneShiftedCopy) {
  intensity_data d = with_atoms({kFe});
  bravai(d, "I 4/m m m                     ");
  EXPECT_EQ(d.nat, 2);
  expect_copy(d, 0, kFe, {0.1f, 0.2f, 0.3f});
  // The same float addition as expected of bravai is repeated here because expect_copy tolerates
  // no rounding. The literals below tie the result to 0.6, 0.7 and 0.8 within a few units in the
  // last place.
  expect_copy(d, 1, kFe, {0.1f + 0.5f, 0.2f + 0.5f, 0.3f + 0.5f});
  EXPECT_FLOAT_EQ(d.xa[1][0], 0.6f);
  EXPECT_FLOAT_EQ(d.xa[1][1], 0.7f);
  EXPECT_FLOAT_EQ(d.xa[1][2], 0.8f);
}

TEST(Bravai, FaceCentringAppendsThreeBlocksInTranslationOrder) {
  intensity_data d = with_atoms({kFe, kO});
  bravai(d, "F m -3 m                      ");
  ASSERT_EQ(d.nat, 8);
  expect_copy(d, 0, kFe, kFe.x);
  expect_copy(d, 1, kO, kO.x);
  // The copies come block by block: all atoms shifted by (1/2, 1/2, 0), then by (1/2, 0, 1/2),
  // then by (0, 1/2, 1/2). Entry 5 = 2 * 2 + 1 is thus the second atom in the second shifted
  // block, (0.75 + 0.5, 0.875, 0 + 0.5).
  expect_copy(d, 2, kFe, {0.6f, 0.7f, 0.3f});
  expect_copy(d, 3, kO, {1.25f, 1.375f, 0.0f});
  expect_copy(d, 4, kFe, {0.6f, 0.2f, 0.8f});
  expect_copy(d, 5, kO, {1.25f, 0.875f, 0.5f});
  expect_copy(d, 6, kFe, {0.1f, 0.7f, 0.8f});
  expect_copy(d, 7, kO, {0.75f, 1.375f, 0.5f});
}

TEST(Bravai, OneFaceCentringsShiftTheirTwoAxesWithoutReducingModuloOne) {
  struct Case {
    const char* symbol;
    std::array<float, 3> copy;
  };
  // kO sits at (0.75, 0.875, 0).
  const Case cases[] = {
      {"A m m 2                       ", {0.75f, 1.375f, 0.5f}},
      {"B x                           ", {1.25f, 0.875f, 0.5f}},
      {"C 1 2/c 1                     ", {1.25f, 1.375f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    intensity_data d = with_atoms({kO});
    bravai(d, c.symbol);
    ASSERT_EQ(d.nat, 2);
    expect_copy(d, 0, kO, kO.x);
    expect_copy(d, 1, kO, c.copy);
  }
}

TEST(Bravai, EntriesBeyondTheExpandedListAreUntouched) {
  intensity_data d = with_atoms({kFe, kO});
  bravai(d, "C m c m                       ");
  ASSERT_EQ(d.nat, 4);
  ASSERT_EQ(d.xa.size(), 8u);
  for (std::size_t e = 4; e < 8; ++e) {
    EXPECT_EQ(d.fnr[e], 0.0f);
    EXPECT_EQ(d.xa[e], (std::array<float, 3>{}));
  }
}

TEST(Bravai, ArraysTooShortForTheCopiesGrow) {
  intensity_data d = with_atoms({kFe});
  // Cuts the arrays to the single atom in use, so that the three face-centring copies have no room
  // until bravai makes it.
  d.xa.resize(1);
  d.bt.resize(1);
  d.afact.resize(1);
  d.fnr.resize(1);
  bravai(d, "F d d d ; origin at centre    ");
  ASSERT_EQ(d.nat, 4);
  // Only the least length is required; how far the arrays grow is left open. The assertions stop
  // the test before expect_copy reads entry 3.
  ASSERT_GE(d.xa.size(), 4u);
  ASSERT_GE(d.bt.size(), 4u);
  ASSERT_GE(d.afact.size(), 4u);
  ASSERT_GE(d.fnr.size(), 4u);
  expect_copy(d, 3, kFe, {0.1f, 0.7f, 0.8f});
}

TEST(Bravai, NoAtomsStayNoAtoms) {
  intensity_data d = with_atoms({});
  bravai(d, "F m m m                       ");
  EXPECT_EQ(d.nat, 0);
}

TEST(Bravai, CentringMultiplicityFollowsTheFirstCharacterOnly) {
  // Leading blanks are not skipped and case matters: " F" and "f m m m" count as primitive. A
  // single letter such as "B" is enough, and an empty symbol gives 1.
  const std::pair<const char*, int> cases[] = {
      {"P 1", 1}, {"R -3 m ; rhombohedral axes", 1}, {"I a -3 d", 2}, {"A b a 2", 2},
      {"B", 2},   {"C m c a", 2},  {"F d -3 c ; origin at centre", 4},
      {"f m m m", 1}, {"i", 1},     {" F", 1},      {"", 1}};
  for (const auto& [symbol, m] : cases)
    EXPECT_EQ(centring_multiplicity(symbol), m) << "'" << symbol << "'";
}

}  // namespace
}  // namespace talvo
