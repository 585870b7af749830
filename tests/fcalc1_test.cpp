// The X-ray structure factor: agreement with an independent summation for
// real structures, and the special cases of the sums and the phase.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/f0.h"
#include "kernel/fcalc1.h"
#include "kernel/fcalc1_n.h"
#include "kernel/structure_of_record.h"
#include "kernel/structure_factor.h"
#include "kernel/upform.h"
#include "structure_fixture.h"
#include "structure_test_support.h"

namespace talvo {
namespace {

using testing::kIdentity;
using testing::MemoryListing;
using testing::set_atom;
using testing::set_op;
using testing::size_record;

double phase_difference(double a, double b) {
  double d = std::remainder(a - b, 2.0 * std::numbers::pi);
  return std::abs(d);
}

// |F| and phase against cctbx for Si, GaAs, a P2_1/c and a P2_12_12_1
// structure (anisotropic displacements, anomalous dispersion), 300
// reflections each with s up to 2, the same coefficients on both sides.
TEST(Fcalc1, AgreesWithReferenceStructureFactors) {
  const auto structures = testing::read_reference_structures();
  ASSERT_EQ(structures.size(), 4u);
  for (const auto& st : structures) {
    SCOPED_TRACE(st.name);
    intensity_data d;
    MemoryListing listing;
    d.out = listing.file();
    testing::load_structure(d, st);
    for (std::size_t j = 0; j < st.types.size(); ++j) {
      upform(d, d.atn[j], static_cast<int>(j), d.nor[j]);
      ASSERT_EQ(d.errflag, 0);
      for (int c = 0; c < 9; ++c) ASSERT_EQ(d.formfa[j][c], st.types[j].a[c]) << st.types[j].name;
      ASSERT_EQ(d.fjs[j], st.types[j].fp);
      ASSERT_EQ(d.fj2s[j], st.types[j].fpp);
    }
    ASSERT_GE(st.refs.size(), 300u);
    // Float sums against double ones: |F| within 1e-6 of F(000), the phase
    // within the angle that such an error subtends.
    const double tol = 1e-6 * st.refs.front().f;
    int phases_compared = 0;
    for (const auto& r : st.refs) {
      float f = -1.0f, phase = -1.0f;
      fcalc1(d, r.h, r.k, r.l, r.s, f, phase);
      ASSERT_EQ(d.errflag, 0);
      EXPECT_NEAR(f, r.f, tol) << r.h << ' ' << r.k << ' ' << r.l;
      // [-0.001, 2 pi), or -pi/2 for A = 0, B < 0.
      EXPECT_TRUE((phase >= -0.001f && phase < 6.2831855f) || phase == -1.5707963f) << phase;
      if (r.f > 100.0 * tol) {
        EXPECT_LT(phase_difference(phase, r.phase), 2.0 * tol / r.f) << r.h << ' ' << r.k << ' ' << r.l;
        ++phases_compared;
      }
    }
    EXPECT_GT(phases_compared, 100);
    EXPECT_EQ(listing.text(), "");
  }
}

// A small Fe2O3-like cell in P2_1/c order: two operators held, the
// inversion added; Cu dispersion.
void two_type_centric(intensity_data& d) {
  size_record(d, 2, 3);
  d.anode = "Cu";
  d.icent = 1;
  d.ns = 2;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  set_op(d, 1, {0, 0.5f, 0.5f}, {-1, 0, 0, 0, 1, 0, 0, 0, -1});
  int nor = 0;
  upform(d, "Fe  ", 0, nor);
  upform(d, "O   ", 1, nor);
  set_atom(d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {0.004f, 0.003f, 0.005f, 0.0005f, 0.001f, -0.0002f});
  set_atom(d, 1, 2, 1.0f, {0.35f, 0.05f, 0.45f}, {0.006f, 0.004f, 0.007f, 0, 0, 0});
  set_atom(d, 2, 2, 0.5f, {0.0f, 0.5f, 0.0f});
}

TEST(Fcalc1, F000IsTheSumOfAllScatterers) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  two_type_centric(d);
  float f = 0, phase = 0;
  fcalc1(d, 0, 0, 0, 0.0f, f, phase);
  const float fe = f0(d, 0, 0.0f) + d.fjs[0];
  const float o = f0(d, 1, 0.0f) + d.fjs[1];
  const double a = 4.0 * (fe + 1.5 * o);                  // 2 operators x inversion
  const double b = 4.0 * (d.fj2s[0] + 1.5 * d.fj2s[1]);
  EXPECT_NEAR(a, 4 * (26 + d.fjs[0] + 1.5 * (8 + d.fjs[1])), 0.1);  // electrons + f'
  EXPECT_NEAR(f, std::hypot(a, b), 1e-4);
  EXPECT_NEAR(d.b000, b, 1e-5);
  EXPECT_NEAR(phase, std::atan2(b, a), 1e-6);
  EXPECT_EQ(listing.text(), "");   // T = 1 everywhere, even for zero betas
}

TEST(Fcalc1, CentrosymmetricWithoutFppIsReal) {
  intensity_data d;
  two_type_centric(d);
  d.fj2s[0] = d.fj2s[1] = 0.0f;
  int zero = 0, pi = 0;
  for (int h = -3; h <= 3; ++h) {
    for (int l = 0; l <= 4; ++l) {
      float f = -1, phase = -1;
      d.b000 = 99.0f;
      fcalc1(d, h, 1, l, 0.1f * static_cast<float>(std::abs(h) + l + 1), f, phase);
      EXPECT_EQ(d.b000, 0.0f);
      EXPECT_TRUE(phase == 0.0f || phase == 3.1415927f) << phase;
      (phase == 0.0f ? zero : pi) += 1;
    }
  }
  EXPECT_GT(zero, 0);
  EXPECT_GT(pi, 0);
}

TEST(Fcalc1, AboveSixNoSums) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  two_type_centric(d);
  d.bt[0] = {-1, -1, -1, 0, 0, 0};   // would fail in the sums
  d.b000 = 7.0f;
  float f = 5, phase = 5;
  fcalc1(d, 1, 2, 3, 6.5f, f, phase);
  EXPECT_EQ(f, 0.0f);
  EXPECT_EQ(phase, 0.0f);
  EXPECT_EQ(d.b000, 7.0f);
  EXPECT_EQ(d.errflag, 0);
  EXPECT_EQ(listing.text(), "");
}

// Cf with Cu radiation at s = 6: f0 = 5.49 and f' = -5.55, so f0 + f' is
// cut to 0 and only f'' remains: A = 0, B > 0, phase pi/2.
TEST(Fcalc1, NegativeF0PlusFpScattersNothing) {
  intensity_data d;
  size_record(d, 1, 1);
  d.anode = "Cu";
  d.icent = 2;
  d.ns = 1;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  int nor = 0;
  upform(d, "Cf  ", 0, nor);
  ASSERT_LT(f0(d, 0, 6.0f) + d.fjs[0], 0.0f);
  set_atom(d, 0, 1, 1.0f, {0, 0, 0});
  float f = 0, phase = 0;
  fcalc1(d, 0, 0, 0, 6.0f, f, phase);
  EXPECT_EQ(f, 16.7428f);
  EXPECT_EQ(d.b000, 16.7428f);
  EXPECT_EQ(phase, 1.5707963f);
}

// Atom 2 has a beta12 too large for its other betas: under the second
// operator (-x, y, z) the index 110 becomes -1 1 0 and Q = -0.02.
void indefinite_beta(intensity_data& d) {
  size_record(d, 1, 2);
  d.anode = "Mo";
  d.icent = 2;
  d.ns = 2;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  set_op(d, 1, {0, 0, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, 1});
  int nor = 0;
  upform(d, "C   ", 0, nor);
  set_atom(d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {0.01f, 0.01f, 0.01f, 0, 0, 0});
  set_atom(d, 1, 1, 1.0f, {0.3f, 0.2f, 0.1f}, {0.01f, 0.01f, 0.01f, 0.02f, 0, 0});
}

TEST(Fcalc1, IndefiniteBetaGivesBothMessagesAndEndsTheRun) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  indefinite_beta(d);
  d.b000 = 3.0f;
  float f = 11.0f, phase = 22.0f;
  fcalc1(d, 1, 1, 0, 0.2f, f, phase);
  EXPECT_EQ(d.errflag, 1);
  EXPECT_EQ(f, 11.0f);
  EXPECT_EQ(phase, 22.0f);
  EXPECT_EQ(d.b000, 3.0f);
  EXPECT_EQ(listing.text(),
            "\n\nThe quadratic form for hkl =    -1    1    0\n"
            "\n"
            "   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l =     -0.02\n"
            "\n"
            " of the atom   2 is not positive definite\n"
            "\n"
            "please check the corresponding temperature parameters:\n"
            "   0.01000   0.01000   0.01000   0.02000   0.00000   0.00000\n"
            "\n\nTemperature factor for hkl =    -1    1    0\n"
            "\n"
            " T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l) =     1.020\n"
            "\n"
            " of the atom   2 is greater than 1!\n"
            "\n"
            "please check the corresponding temperature parameters:\n"
            "   0.01000   0.01000   0.01000   0.02000   0.00000   0.00000\n");
}

// The work storage is reused from call to call: every call starts its
// sums afresh, also after the atom list has changed its length (and the
// caller has reset the run's view).
TEST(Fcalc1, RepeatedCallsGiveTheSameResult) {
  intensity_data d;
  two_type_centric(d);
  float f1 = 0, p1 = 0, f2 = 0, p2 = 0, f3 = 0, p3 = 0;
  fcalc1(d, 1, 2, 3, 0.4f, f1, p1);
  fcalc1(d, 2, 0, -1, 0.3f, f3, p3);
  d.nat = 1;
  d.structure.reset();
  fcalc1(d, 2, 0, -1, 0.3f, f3, p3);
  d.nat = 3;
  d.structure.reset();
  fcalc1(d, 1, 2, 3, 0.4f, f2, p2);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(p1, p2);
}

// The view of the run is built once, at the first structure factor, and
// read by every later one of either kind: it is the view of the record as
// it stood then.
TEST(Fcalc1, TheRunsViewIsBuiltOnceAndShared) {
  intensity_data d;
  two_type_centric(d);
  EXPECT_EQ(d.structure, nullptr);
  float f1 = 0, p1 = 0;
  fcalc1(d, 1, 2, 3, 0.4f, f1, p1);
  ASSERT_NE(d.structure, nullptr);
  const StructureView* const built = d.structure.get();
  EXPECT_EQ(built->nat, 3);
  float f = 0, p = 0;
  fcalc1(d, 2, 0, -1, 0.3f, f, p);
  fcalc1_n(d, 0, 0, 0, f, p);
  EXPECT_EQ(d.structure.get(), built);
  // It is the view make_structure_view gives for the record.
  const StructureView fresh = make_structure_view(d);
  EXPECT_EQ(fresh.x, built->x);
  EXPECT_EQ(fresh.beta, built->beta);
  EXPECT_EQ(fresh.occupancy, built->occupancy);
  EXPECT_EQ(fresh.type, built->type);
  EXPECT_EQ(fresh.ops.size(), built->ops.size());
  float f2 = 0, p2 = 0;
  fcalc1(d, 1, 2, 3, 0.4f, f2, p2);
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(p1, p2);
}

// Indices of a large cell: the transformed indices and their squares lie
// beyond the 32-bit integers (h + k = 4e9, its square 1.6e19).
TEST(Fcalc1, IndicesBeyondThirtyTwoBits) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  size_record(d, 1, 1);
  d.ns = 1;
  d.icent = 2;
  set_op(d, 0, {0, 0, 0}, {1, 0, 0, 1, 1, 0, 0, 0, 1});   // h' = h + k
  d.fjs[0] = 10.0f;   // no f0 coefficients: the type scatters f' alone
  set_atom(d, 0, 1, 1.0f, {0, 0, 0}, {1e-20f, 0, 0, 0, 0, 0});
  float f = 0, phase = 0;
  fcalc1(d, 2000000000, 2000000000, 0, 0.0f, f, phase);
  EXPECT_EQ(d.errflag, 0);
  EXPECT_FLOAT_EQ(f, 10.0f * std::exp(-1e-20f * (4e9f * 4e9f)));
  EXPECT_EQ(listing.text(), "");
}

// Terms of opposite sign beyond the range of the reals leave the quadratic
// form without a value: both messages, and the run ends.
TEST(Fcalc1, QuadraticFormWithoutValueEndsTheRun) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  size_record(d, 1, 1);
  d.ns = 1;
  d.icent = 2;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  set_atom(d, 0, 1, 1.0f, {0, 0, 0}, {1e30f, 1e30f, 0, -1e30f, 0, 0});
  float f = 11.0f, phase = 22.0f;
  fcalc1(d, 100000, 100000, 0, 0.1f, f, phase);
  EXPECT_EQ(d.errflag, 1);
  EXPECT_EQ(f, 11.0f);
  const std::string text = listing.text();
  EXPECT_EQ(text.substr(0, 154),
            "\n\nThe quadratic form for hkl = **********    0\n\n"
            "   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l =       NaN\n\n"
            " of the atom   1 is not positive definite\n")
      << text;
  EXPECT_NE(text.find(" of the atom   1 is greater than 1!"), std::string::npos) << text;
}

struct PhaseCase {
  float a, b, phase;
};

TEST(StructurePhase, AxesAndQuadrants) {
  const PhaseCase cases[] = {
      {2.0f, 0.0f, 0.0f},
      {-2.0f, 0.0f, 3.1415927f},
      {0.0f, 2.0f, 1.5707963f},
      {0.0f, -2.0f, -1.5707963f},
      {0.0f, 0.0f, 0.0f},
      {1.0f, 1.0f, std::atan2(1.0f, 1.0f)},
      {-1.0f, 1.0f, std::atan2(1.0f, -1.0f)},
      {-1.0f, -1.0f, std::atan2(-1.0f, -1.0f) + 6.2831855f},
      {1.0f, -1.0f, std::atan2(-1.0f, 1.0f) + 6.2831855f},
      {1.0f, -0.0005f, std::atan2(-0.0005f, 1.0f)},   // just below 0: kept
  };
  for (const PhaseCase& c : cases) {
    EXPECT_EQ(structure_phase(c.a, c.b), c.phase) << c.a << ' ' << c.b;
  }
}

}  // namespace
}  // namespace talvo
