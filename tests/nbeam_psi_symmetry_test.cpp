// The crystal's symmetry as maps of psi (kernel/dynamical/psi_symmetry.h):
// which operations of silicon's point group keep a primary and its
// surface normal, the azimuths they relate, and the points at related
// azimuths, each computed in full, against the point taken from its image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "kernel/dynamical/psi_symmetry.h"
#include "nbeam_support.h"

namespace talvo {
namespace {

using dynamical::IndexMatrix;
using dynamical::PsiPoint;
using dynamical::PsiScanCrystal;
using dynamical::Vector3;
using testing::Hkl;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

testing::SiliconChi& silicon() {
  static testing::SiliconChi chi;
  return chi;
}

// The 48 operations of the cubic holohedry m-3m acting on indices: every
// permutation of the axes with every choice of signs.
std::vector<IndexMatrix> cubic_group() {
  std::vector<IndexMatrix> out;
  int p[3] = {0, 1, 2};
  do {
    for (int signs = 0; signs < 8; ++signs) {
      IndexMatrix r{};
      for (int i = 0; i < 3; ++i) r[i][p[i]] = (signs >> i) & 1 ? -1 : 1;
      out.push_back(r);
    }
  } while (std::next_permutation(p, p + 3));
  return out;
}

PsiScanCrystal crystal(const Hkl& primary, const Vector3& zero, const Hkl& surface) {
  PsiScanCrystal c;
  c.axes = {Vector3{1 / testing::kSiliconA, 0, 0}, Vector3{0, 1 / testing::kSiliconA, 0},
            Vector3{0, 0, 1 / testing::kSiliconA}};
  c.primary = {primary[0], primary[1], primary[2]};
  c.frame = dynamical::psi_frame(testing::reciprocal(primary), zero, testing::SiliconChi::kLambda);
  c.chi = [](const dynamical::Indices& h) { return silicon()({h[0], h[1], h[2]}); };
  const Vector3 n = testing::unit(testing::reciprocal(surface));
  c.normal = {-n[0], -n[1], -n[2]};
  return c;
}

// The operations that keep the primary and the normal: for 2 2 2 cut along
// itself, the 3m about [111] (three turns, three mirrors); cut along 1 1 0,
// only the identity and the mirror that keeps both; for 4 0 0, the 4mm
// about [100].  Each map takes an azimuth to one where the incidence is
// the operation's image of the first (checked on k0 itself).
TEST(NBeamPsiSymmetry, OperationsThatKeepThePrimaryAndTheSurface) {
  struct Case {
    Hkl primary, surface;
    Vector3 zero;
    std::size_t count;
    std::set<long> turns_deg;   // of the rotations
  };
  const Case cases[] = {{{2, 2, 2}, {2, 2, 2}, {1, -1, 0}, 6, {0, 120, 240}},
                        {{2, 2, 2}, {1, 1, 0}, {1, -1, 0}, 2, {0}},
                        {{4, 0, 0}, {4, 0, 0}, {0, 1, 0}, 8, {0, 90, 180, 270}}};
  for (const Case& k : cases) {
    const PsiScanCrystal c = crystal(k.primary, k.zero, k.surface);
    const auto s = dynamical::psi_symmetries(c, cubic_group());
    ASSERT_EQ(s.size(), k.count) << k.primary[0] << k.primary[1] << k.primary[2];
    EXPECT_FALSE(s[0].mirrored);
    EXPECT_NEAR(s[0].turn, 0.0, 1e-15);
    std::set<long> turns;
    for (const auto& op : s) {
      if (!op.mirrored) turns.insert(std::lround(std::remainder(op.turn, 2 * kPi) / kDeg + 360.0) % 360);
      for (const double psi : {-2.0, 0.3, 1.7}) {
        // k0 at psi turned by the operation: v = sum c_i a*_i to sum c_i (a*_i R)
        const Vector3 k0 = dynamical::psi_incidence(c.frame, psi, 3e-5);
        Vector3 image{};
        for (int i = 0; i < 3; ++i) {
          const double ci = k0[i] * testing::kSiliconA;
          const Vector3 row = testing::reciprocal({op.r[i][0], op.r[i][1], op.r[i][2]});
          for (int j = 0; j < 3; ++j) image[j] += ci * row[j];
        }
        const Vector3 there = dynamical::psi_incidence(c.frame, dynamical::psi_image(op, psi), 3e-5);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(there[j], image[j], 1e-14);
      }
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          int sum = 0;
          for (int m = 0; m < 3; ++m) sum += op.r[i][m] * op.inverse[m][j];
          EXPECT_EQ(sum, i == j ? 1 : 0);
        }
      }
    }
    EXPECT_EQ(turns, k.turns_deg);
  }
}

// At azimuths of three-beam and four-beam points of 2 2 2 (silicon's
// susceptibilities) every image computed in full has the point taken from
// the representative: the same beams in the same order, the same integrals
// of the primary and of every secondary to 1e-9.
TEST(NBeamPsiSymmetry, PointAtAnImageIsThePointItself) {
  ASSERT_TRUE(silicon().ok());
  const PsiScanCrystal c = crystal({2, 2, 2}, {1, -1, 0}, {2, 2, 2});
  const auto s = dynamical::psi_symmetries(c, cubic_group());
  ASSERT_EQ(s.size(), 6u);
  std::size_t compared = 0;
  for (double psi = 0.0; psi < 60.0 && compared < 6; psi += 0.01) {
    if (dynamical::psi_beams(c, psi * kDeg).size() < 3) continue;
    const auto rep = dynamical::psi_representative(s, psi * kDeg);
    const PsiPoint at_rep = dynamical::dynamical_psi_point(c, rep.psi);
    const PsiPoint taken = dynamical::point_before(at_rep, s[rep.symmetry]);
    const PsiPoint direct = dynamical::dynamical_psi_point(c, psi * kDeg);
    ASSERT_EQ(taken.beams.size(), direct.beams.size()) << psi;
    for (std::size_t b = 0; b < direct.beams.size(); ++b) EXPECT_EQ(taken.beams[b].hkl, direct.beams[b].hkl) << psi;
    EXPECT_NEAR(taken.r_sigma, direct.r_sigma, 1e-9 * direct.r_sigma) << psi;
    EXPECT_NEAR(taken.r_pi, direct.r_pi, 1e-9 * direct.r_pi) << psi;
    for (std::size_t b = 0; b < direct.secondary.size(); ++b) {
      for (int pol = 0; pol < 2; ++pol)
        EXPECT_NEAR(taken.secondary[b][pol], direct.secondary[b][pol], 1e-9 * direct.secondary[b][pol]) << psi;
    }
    // every image of the representative is in the class
    for (const auto& op : s)
      EXPECT_NEAR(dynamical::psi_representative(s, dynamical::psi_image(op, rep.psi)).psi, rep.psi, 1e-12);
    ++compared;
    psi += 2.0;
  }
  EXPECT_EQ(compared, 6u);
}

}  // namespace
}  // namespace talvo
