// Linear absorption coefficient and density (mue, mue_n).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/mue.h"
#include "kernel/tables/atomic_weights.h"
#include "kernel/tables/mass_absorption.h"
#include "tests/fixtures/absorption_reference.h"

namespace talvo {
namespace {

// A run record whose listing goes to a temporary file.
struct Cell {
  intensity_data d;
  // mue and mue_n print their messages to d.out, so every Cell needs an open stream before the
  // first call. The temporary file goes away when the destructor closes it.
  Cell() { d.out = std::tmpfile(); }
  ~Cell() { std::fclose(d.out); }
  // Entry i of z and of anz describe the same atom type: its atomic number and its atoms in the
  // cell, so UO2 is {92, 8} with {4, 8}. The count is read before z is moved from, since a
  // moved-from vector need not keep its size.
  void types(std::vector<int> z, std::vector<float> anz) {
    d.ntypes = static_cast<int>(z.size());
    d.nor = std::move(z);
    d.anz = std::move(anz);
  }
  std::string listing() {
    // A stream open for update must be flushed or repositioned between writing and reading. The
    // rewind makes each call return the whole listing from its start.
    std::fflush(d.out);
    std::rewind(d.out);
    std::string s;
    // c is an int because EOF lies outside the values of an unsigned char; stored in a char it
    // could be confused with a real byte.
    for (int c; (c = std::fgetc(d.out)) != EOF;) s += static_cast<char>(c);
    return s;
  }
};

TEST(MassAbsorptionTable, HoldsThePublishedEntries) {
  struct Row {
    int z;
    std::vector<MassAbsRange> ranges;
    float w;
  };
  const Row rows[] = {
      {1, {{0.0127f, 4.66e-06f, 100.0f}}, 1.00794f},
      {6, {{1.22f, 0.0142f, 100.0f}}, 12.011f},
      {8, {{3.18f, 0.0654f, 100.0f}}, 15.9994f},
      {26, {{126.0f, 27.2f, 1.743f}, {9.95f, 0.433f, 10.0f}}, 55.847f},
      {29, {{176.0f, 48.3f, 1.38f}, {15.6f, 0.779f, 10.0f}}, 63.546f},
      {42, {{555.0f, 336.0f, 0.6198f}, {56.2f, 7.73f, 10.0f}}, 95.94f},
      {56,
       {{1310.0f, 1460.0f, 0.3314f}, {147.0f, 37.3f, 2.0677f}, {123.0f, 24.0f, 2.2044f},
        {56.3f, 7.86f, 2.3628f}, {19.2f, 1.72f, 10.0f}},
       137.327f},
      {83,
       {{0.0f, 0.0f, 0.0f}, {605.0f, 382.0f, 0.7568f}, {505.0f, 263.0f, 0.78869f},
        {302.0f, 112.0f, 0.9234f}, {98.3f, 21.3f, 3.106f}},
       208.98f},
  };
  for (const Row& r : rows) {
    // The table starts at hydrogen, so element Z sits at index Z - 1.
    const MassAbsEntry& e = kMassAbsorption[r.z - 1];
    for (std::size_t k = 0; k < 5; ++k) {
      // Ranges not listed in a row must be all zero in the table. Hydrogen lists one range, so its
      // ranges 2 to 5 are checked against {0, 0, 0}.
      const MassAbsRange want = k < r.ranges.size() ? r.ranges[k] : MassAbsRange{0, 0, 0};
      EXPECT_EQ(e.range[k].c, want.c) << "Z " << r.z << " range " << k + 1;
      EXPECT_EQ(e.range[k].d, want.d) << "Z " << r.z << " range " << k + 1;
      EXPECT_EQ(e.range[k].edge, want.edge) << "Z " << r.z << " range " << k + 1;
    }
    EXPECT_EQ(e.w, r.w) << "Z " << r.z;
  }
}

TEST(MassAbsorptionTable, EveryWavelengthUpTo2757IsCovered) {
  float smallest_last_edge = 1e9f;
  int z_smallest = 0;
  for (int z = 1; z <= 83; ++z) {
    float last = 0;
    // Unused ranges have edge 0, so the maximum gives the edge of the last range in use.
    for (const MassAbsRange& r : kMassAbsorption[z - 1].range) last = std::max(last, r.edge);
    if (last < smallest_last_edge) {
      smallest_last_edge = last;
      z_smallest = z;
    }
    // One cross section serves all the wavelengths here, because the loop checks only that a range
    // is found and that the result is positive.
    const float sigma = klein_nishina(1.0f);
    for (float lam = 0.3f; lam < 2.757f; lam += 0.01f) {
      float mu_rho = 0;
      ASSERT_TRUE(mass_absorption(z, lam, sigma, mu_rho)) << "Z " << z << " lambda " << lam;
      // The fit is lambda^3 (c - d lambda), which turns negative beyond c/d. For Z 29 below its K
      // edge that would be at 176/48.3 = 3.64, well past the edge 1.38 where the range ends.
      EXPECT_GT(mu_rho, 0.0f) << "Z " << z << " lambda " << lam;
    }
  }
  EXPECT_EQ(smallest_last_edge, 2.757f);
  EXPECT_EQ(z_smallest, 21);
}

TEST(MassAbsorptionTable, AtomicWeightsOfNeutronRuns) {
  const std::pair<int, float> known[] = {{6, 12.0107f},   {61, 144.9127f}, {84, 208.9824f},
                                         {85, 209.9871f}, {86, 222.0176f}, {87, 223.0197f},
                                         {88, 226.0254f}, {89, 227.0277f}, {90, 232.0381f},
                                         {91, 231.0359f}, {92, 238.0289f}};
  // These weights are a list apart from the w of the absorption table: carbon is 12.0107 here and
  // 12.011 there.
  for (auto [z, w] : known) EXPECT_EQ(kAtomicWeights[z - 1], w) << "Z " << z;
}

TEST(KleinNishina, FreeElectronCrossSection) {
  // Thomson limit 8 pi r_e^2 N_A / 3 at long wavelengths.
  EXPECT_NEAR(klein_nishina(100.0f), 0.3004483 * 4.0 / 3.0, 3e-4);
  // At Cu K-alpha the cross section is 3 % below the Thomson value.
  const double a = 0.02426211 / 1.540598;
  const double b = 1 + 2 * a;
  // The reference is worked in double because the two terms in the inner bracket are both near
  // 1.969 and differ by only about 3e-4, so some four digits cancel.
  const double want = 0.3004483 * ((1 + a) / (a * a) * (2 * (1 + a) / b - std::log(b) / a) +
                                   std::log(b) / (2 * a) - (1 + 3 * a) / (b * b));
  EXPECT_NEAR(klein_nishina(1.540598f) / want, 1.0, 1e-6);
  // Pins the reference itself to a number, so that an error shared by the formula here and by
  // klein_nishina would still show.
  EXPECT_NEAR(want, 0.38848, 1e-5);
  // It falls steadily with the photon energy.
  float prev = 1.0f;
  // The wavelengths descend, so the photon energy rises. The starting value 1.0 lies above the
  // long-wave limit of about 0.4, so the first comparison holds for a sound result.
  for (float lam : {100.0f, 30.0f, 10.0f, 3.0f, 1.5f, 0.7f, 0.5f, 0.2f}) {
    const float s = klein_nishina(lam);
    EXPECT_LT(s, prev) << lam;
    prev = s;
  }
}

// mu/rho from the range with coefficients (c, d) of element z.
float expected_mu_rho(int z, float lam, float c, float d) {
  const float sigma = klein_nishina(lam);
  // The last term is the scattering part: the cross section times the electrons per unit of atomic
  // weight, Z/w. For Z 29 at 1.38 with (176, 48.3) the sum is about 462.5 - 175.2 + 0.2 = 287.5.
  return c * lam * lam * lam - d * lam * lam * lam * lam + sigma * z / kMassAbsorption[z - 1].w;
}

TEST(MassAbsorption, RangeSelection) {
  struct Case {
    int z;
    float lam;
    float c, d;   // coefficients of the range that must apply
  };
  // The range that applies is the first whose edge is not below the wavelength, the edge itself
  // included. For Z 56, 2.0677 still takes (147, 37.3), while 2.1 passes that edge and takes the
  // range ending at 2.2044.
  const Case cases[] = {
      {29, 1.5406f, 15.6f, 0.779f},                         // beyond the K edge 1.38
      {29, 1.3f, 176.0f, 48.3f},                            // below it
      {29, 1.38f, 176.0f, 48.3f},                           // on the edge: the absorbing side
      {29, std::nextafter(1.38f, 2.0f), 15.6f, 0.779f},
      {56, 2.0677f, 147.0f, 37.3f},                         // on the L1 edge
      {56, 2.1f, 123.0f, 24.0f},
      {56, 2.3f, 56.3f, 7.86f},
      {83, 0.5f, 605.0f, 382.0f},                           // empty first range skipped
      {83, 3.106f, 98.3f, 21.3f},                           // on the last edge
      {21, 2.757f, 63.985f, 9.363f},
      {26, 10.0f, 9.95f, 0.433f},
      {1, 100.0f, 0.0127f, 4.66e-06f},
  };
  for (const Case& c : cases) {
    // No valid coefficient is negative, so a call that returned true without writing a result
    // would fail below.
    float mu_rho = -1;
    ASSERT_TRUE(mass_absorption(c.z, c.lam, klein_nishina(c.lam), mu_rho)) << c.z << " " << c.lam;
    EXPECT_FLOAT_EQ(mu_rho, expected_mu_rho(c.z, c.lam, c.c, c.d)) << c.z << " " << c.lam;
  }
}

TEST(MassAbsorption, NoRangeBeyondTheLastEdgeOrOutsideTheTable) {
  const std::pair<int, float> cases[] = {
      {21, std::nextafter(2.757f, 3.0f)}, {26, 10.01f}, {1, 100.5f}, {83, 3.2f},
      {29, 0.0f},  {29, -1.0f},  {0, 1.5406f},  {84, 1.5406f}};
  for (auto [z, lam] : cases) {
    // On failure the output must stay as the caller left it; -7 is a value no calculation would
    // give.
    float mu_rho = -7;
    EXPECT_FALSE(mass_absorption(z, lam, 0.39f, mu_rho)) << z << " " << lam;
    EXPECT_EQ(mu_rho, -7);
  }
}

TEST(Mue, ElementalCrystalAtTheCuEdge) {
  // Copper, fcc a = 3.615: on the K edge the coefficient of the absorbing side.
  Cell r;
  r.types({29}, {4.0f});
  const float v = 3.615f * 3.615f * 3.615f;
  float mu = 0, rho = 0;
  mue(r.d, 1.38f, v, mu, 1, rho);
  EXPECT_NEAR(rho, 8.93, 0.01);
  // For a single element mu is rho times mu/rho, so the division takes the density out. The far
  // side of the edge would give about 38 instead of 287.5, so the tolerance easily tells the sides
  // apart.
  EXPECT_NEAR(mu / rho, expected_mu_rho(29, 1.38f, 176.0f, 48.3f), 1e-3);
  EXPECT_EQ(r.listing(), "");
}

TEST(Mue, UraniumInAnXrayRun) {
  // UO2, fluorite type a = 5.4704: no coefficient for U, mu = 1; the density
  // takes the weight of U from the list of neutron runs.
  Cell r;
  r.types({92, 8}, {4.0f, 8.0f});
  const float v = 5.4704f * 5.4704f * 5.4704f;
  float mu = 0, rho = 0;
  mue(r.d, 1.540598f, v, mu, 2, rho);
  EXPECT_EQ(mu, 1.0f);
  // With weights in atomic units and the volume in cubic angstroms, 10/6.02257 gives g/cm^3: here
  // 10 * 1080.11 / (6.02257 * 163.70), about 10.96.
  EXPECT_FLOAT_EQ(rho, 10.0f * (4 * 238.0289f + 8 * 15.9994f) / (6.02257f * v));
  EXPECT_EQ(r.listing(),
            " The linear absorption coefficient cannot be calculated for the atomic number  92\n");
  // A missing coefficient only prints a message and sets mu to 1; it does not flag the run as
  // failed.
  EXPECT_EQ(r.d.errflag, 0);
}

TEST(Mue, ElementBeyondUranium) {
  Cell r;
  r.types({8, 98, 99}, {2.0f, 1.0f, 1.0f});
  float mu = 0, rho = 0;
  mue(r.d, 0.7093f, 100.0f, mu, 3, rho);
  EXPECT_EQ(mu, 1.0f);
  // A single unknown weight makes the whole density 0, although oxygen's weight is known. mue
  // still goes through all the types, so 98 and 99 both get their two messages.
  EXPECT_EQ(rho, 0.0f);
  EXPECT_EQ(r.listing(),
            " The linear absorption coefficient cannot be calculated for the atomic number  98\n"
            " The atomic weight is not known for the atomic number  98\n"
            " The linear absorption coefficient cannot be calculated for the atomic number  99\n"
            " The atomic weight is not known for the atomic number  99\n");
}

TEST(Mue, WavelengthBeyondTheLastEdge) {
  // Sc's table ends at its K edge 2.757 A; the density is still known.
  Cell r;
  r.types({8, 21}, {3.0f, 2.0f});
  float mu = 0, rho = 0;
  mue(r.d, 2.8f, 100.0f, mu, 2, rho);
  EXPECT_EQ(mu, 1.0f);
  EXPECT_NEAR(rho, 10.0 * (3 * 15.9994 + 2 * 44.95591) / (6.02257 * 100.0), 1e-5);
  // For an element that is in the table but has no range at this wavelength, the message adds
  // lambda; for uranium, which is not in it, the message ends at the atomic number.
  EXPECT_EQ(r.listing(),
            " The linear absorption coefficient cannot be calculated for the atomic number  21"
            " at lambda =  2.8000\n");
}

TEST(MueN, Density) {
  Cell r;
  r.types({92, 8}, {4.0f, 8.0f});
  const float v = 5.4704f * 5.4704f * 5.4704f;
  float rho = 0;
  // No wavelength is passed, as mue_n yields the density alone; it must equal the one mue gives
  // for the same cell.
  mue_n(r.d, v, 2, rho);
  EXPECT_FLOAT_EQ(rho, 10.0f * (4 * 238.0289f + 8 * 15.9994f) / (6.02257f * v));
  EXPECT_EQ(r.listing(), "");
}

TEST(MueN, UnknownWeightStopsAtTheFirstSuchType) {
  Cell r;
  r.types({8, 93, 95}, {2.0f, 1.0f, 1.0f});
  // Starts away from 0, so the check shows that mue_n itself writes the zero.
  float rho = 5;
  mue_n(r.d, 100.0f, 3, rho);
  EXPECT_EQ(rho, 0.0f);
  // Unlike mue, mue_n gives up at the first unknown weight, so type 95 leaves no line.
  EXPECT_EQ(r.listing(), " The atomic weight is not known for the atomic number  93\n");
}

// Real crystals against xraylib and measured densities.
TEST(Mue, RealCrystalsAgreeWithXraylib) {
  for (const talvo_test::CrystalReference& c : talvo_test::kCrystalReferences) {
    Cell r;
    r.types(std::vector<int>(c.z, c.z + c.ntypes), std::vector<float>(c.anz, c.anz + c.ntypes));
    float mu = 0, rho = 0;
    mue(r.d, c.lam, c.vcell, mu, c.ntypes, rho);
    // The trace names the crystal and line in the failures of all checks below it, until this pass
    // of the loop ends.
    SCOPED_TRACE(std::string(c.name) + " " + c.line);
    EXPECT_NEAR(mu / c.mu_xraylib, 1.0, 0.05);
    EXPECT_NEAR(rho / c.rho_measured, 1.0, 0.005);
    EXPECT_NEAR(rho / c.rho_xraylib, 1.0, 5e-4);
    // An empty listing also shows that mu was calculated and is not the stand-by value 1.
    EXPECT_EQ(r.listing(), "");

    float rho_n = 0;
    // Reuses the same record, whose types mue must have left intact.
    mue_n(r.d, c.vcell, c.ntypes, rho_n);
    EXPECT_NEAR(rho_n / c.rho_xraylib, 1.0, 5e-4);
  }
}

}  // namespace
}  // namespace talvo
