// Polarization factors of an event against a direct computation with the
// beam vectors, and the special geometries.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <random>

#include "kernel/polfa.h"

namespace talvo {
namespace {

using V = std::array<double, 3>;

double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The part of p normal to the unit vector k: the amplitude vector of a wave
// of polarization p scattered into k.
V normal_part(const V& p, const V& k) {
  const double c = dot(p, k);
  return {p[0] - c * k[0], p[1] - c * k[1], p[2] - c * k[2]};
}
V unit(const V& v) {
  const double n = std::sqrt(dot(v, v));
  return {v[0] / n, v[1] / n, v[2] / n};
}

struct Factors {
  double p1, p2, p3, p4, p5;
};

// Direct computation from the beams: kh (primary), kg (secondary), e.
Factors direct(const V& kh, const V& kg, const V& e) {
  const V h = normal_part(e, kh);           // primary wave
  const V g = normal_part(e, kg);           // secondary wave
  const V gh = normal_part(unit(g), kh);    // secondary wave turned into kh
  const V hg = normal_part(unit(h), kg);    // primary wave turned into kg
  return {dot(h, h), dot(g, g), dot(hg, hg), dot(gh, gh),
          dot(h, gh) / std::sqrt(dot(h, h) * dot(gh, gh))};
}

Factors run(double th1, double th2, double th3, V e) {
  const PolarizationFactors p =
      polfa(static_cast<float>(th1), static_cast<float>(th2), static_cast<float>(th3),
            static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2]));
  return {p.p1, p.p2, p.p3, p.p4, p.p5};
}

TEST(Polfa, AgreesWithTheBeamVectorsForRandomGeometries) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> two_theta(0.05, 3.09), delta(0.0, 3.14159);
  for (int n = 0; n < 2000; ++n) {
    const double t1 = two_theta(rng), t2 = two_theta(rng), dl = delta(rng);
    const V kh{std::cos(t1), std::sin(t1), 0};
    const V kg{std::cos(t2), std::sin(t2) * std::cos(dl), std::sin(t2) * std::sin(dl)};
    const double th3 = 0.5 * std::acos(dot(kh, kg));
    // The angles pass through 32-bit reals: compare with the geometry they
    // then describe.
    const double th1 = static_cast<float>(t1 / 2), th2 = static_cast<float>(t2 / 2);
    const double th3f = static_cast<float>(th3);
    const V khf{std::cos(2 * th1), std::sin(2 * th1), 0};
    const double u = std::clamp((std::cos(2 * th3f) - std::cos(2 * th1) * std::cos(2 * th2)) /
                                    (std::sin(2 * th1) * std::sin(2 * th2)),
                                -1.0, 1.0);
    const double df = std::acos(u);
    const V kgf{std::cos(2 * th2), std::sin(2 * th2) * std::cos(df), std::sin(2 * th2) * std::sin(df)};
    for (const V& e : {V{0, 0, 1}, V{0, 1, 0}}) {
      const Factors want = direct(khf, kgf, e);
      const Factors got = run(th1, th2, th3f, e);
      const double tol = 2e-6;
      EXPECT_NEAR(got.p1, want.p1, tol) << n;
      EXPECT_NEAR(got.p2, want.p2, tol) << n;
      if (want.p1 > 1e-6) {
        EXPECT_NEAR(got.p3, want.p3, tol) << n;
      }
      if (want.p2 > 1e-6) {
        EXPECT_NEAR(got.p4, want.p4, tol) << n;
      }
      if (want.p1 > 1e-6 && want.p4 > 1e-6) {
        EXPECT_NEAR(got.p5, want.p5, 1e-5) << n;
      }
    }
  }
}

// The mirror image of the event in the primary scattering plane (the other
// sign of Delta) gives the same factors: polfa sees only th1, th2, th3.
TEST(Polfa, MirrorImageInThePrimaryPlaneGivesTheSameFactors) {
  const double t1 = 0.9, t2 = 1.7, dl = 1.1;
  const V kh{std::cos(t1), std::sin(t1), 0};
  for (double sgn : {1.0, -1.0}) {
    const V kg{std::cos(t2), std::sin(t2) * std::cos(dl), sgn * std::sin(t2) * std::sin(dl)};
    for (const V& e : {V{0, 0, 1}, V{0, 1, 0}}) {
      const Factors want = direct(kh, kg, e);
      const Factors got = run(t1 / 2, t2 / 2, 0.5 * std::acos(dot(kh, kg)), e);
      EXPECT_NEAR(got.p3, want.p3, 2e-6);
      EXPECT_NEAR(got.p5, want.p5, 1e-5);
    }
  }
}

// Both planes coincide (Delta = 0): sigma polarization stays sigma; pi
// polarization takes cos^2 2theta at every step.
TEST(Polfa, CoincidentPlanes) {
  const double th1 = 0.3, th2 = 0.5, th3 = 0.2;   // 2 th3 = |2 th1 - 2 th2|
  const Factors s = run(th1, th2, th3, {0, 0, 1});
  EXPECT_FLOAT_EQ(s.p1, 1);
  EXPECT_FLOAT_EQ(s.p2, 1);
  EXPECT_FLOAT_EQ(s.p3, 1);
  EXPECT_FLOAT_EQ(s.p4, 1);
  EXPECT_FLOAT_EQ(s.p5, 1);
  const Factors p = run(th1, th2, th3, {0, 1, 0});
  auto c2 = [](double t) { return std::pow(std::cos(2 * t), 2); };
  EXPECT_NEAR(p.p1, c2(th1), 1e-6);
  EXPECT_NEAR(p.p2, c2(th2), 1e-6);
  EXPECT_NEAR(p.p4, c2(th3), 1e-6);
  EXPECT_NEAR(p.p3, c2(th3), 1e-6);
}

// A primary at 2 theta = 90 degrees takes (almost) nothing of the in-plane
// polarization; the 32-bit angle leaves a wave of about 1e-15 of the
// intensity, whose direction is still the limit of the geometry: the
// factors built on it are those of the beam vectors and stay in range.
TEST(Polfa, PrimaryAtFortyFiveDegreesInPlane) {
  const double pi = 3.14159265358979;
  const double th1 = static_cast<float>(pi / 4), th2 = static_cast<float>(0.6);
  const double th3 = static_cast<float>(0.5);
  const Factors f = run(th1, th2, th3, {0, 1, 0});
  EXPECT_LT(f.p1, 1e-12);
  const double u = (std::cos(2 * th3) - std::cos(2 * th1) * std::cos(2 * th2)) /
                   (std::sin(2 * th1) * std::sin(2 * th2));
  const double dl = std::acos(u);
  const V kh{std::cos(2 * th1), std::sin(2 * th1), 0};
  const V kg{std::cos(2 * th2), std::sin(2 * th2) * std::cos(dl), std::sin(2 * th2) * std::sin(dl)};
  EXPECT_NEAR(f.p3, direct(kh, kg, {0, 1, 0}).p3, 1e-6);
  EXPECT_GE(f.p5, -1);
  EXPECT_LE(f.p5, 1);
  EXPECT_GT(f.p2, 0);
  // With sigma polarization nothing is lost.
  EXPECT_FLOAT_EQ(run(pi / 4, 0.6, 0.5, {0, 0, 1}).p1, 1);
}

// Rounding that pushes the cosine of Delta beyond +-1 is clipped: th3 =
// th1 + th2 and th3 = |th1 - th2| exactly.
TEST(Polfa, CosineOfDeltaBeyondOneIsClipped) {
  for (double th3 : {0.31 + 0.47, 0.47 - 0.31}) {
    const Factors f = run(0.31, 0.47, th3, {0, 0, 1});
    EXPECT_TRUE(std::isfinite(f.p3) && std::isfinite(f.p5));
    EXPECT_NEAR(f.p2, 1, 1e-6);
    EXPECT_NEAR(f.p5, 1, 1e-6);
  }
}

// A forward or backward primary leaves the scattering plane undefined; the
// planes are taken to coincide and the factors stay finite.
TEST(Polfa, UndefinedScatteringPlane) {
  const double pi = 3.14159265358979;
  for (double th1 : {0.0, pi / 2}) {
    for (const V& e : {V{0, 0, 1}, V{0, 1, 0}}) {
      const Factors f = run(th1, 0.4, 0.3, e);
      for (double v : {f.p1, f.p2, f.p3, f.p4, f.p5}) EXPECT_TRUE(std::isfinite(v));
      EXPECT_NEAR(f.p1, 1, 1e-6);   // kh along the beam: every polarization is normal to it
    }
  }
}

}  // namespace
}  // namespace talvo
