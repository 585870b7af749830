// The neutron structure factor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/fcalc1_n.h"
#include "kernel/upform_n.h"
#include "structure_fixture.h"
#include "structure_test_support.h"

namespace talvo {
namespace {

using testing::kIdentity;
using testing::MemoryListing;
using testing::set_atom;
using testing::set_op;
using testing::size_record;

// Checks the amplitude and phase that fcalc1_n returns, along with b000, errflag and the messages
// it writes. Each test first fills a run record: sizes, symmetry operators, atoms and one
// scattering length per type in fjs, which upform_n looks up or the test sets itself. The
// reference structures test general agreement, and two small hand-made cells test a negative real
// sum and a rejected temperature factor.
TEST(Fcalc1N, AgreesWithReferenceStructureFactors) {
  const auto structures = testing::read_reference_structures();
  ASSERT_EQ(structures.size(), 4u);
  for (const auto& st : structures) {
    SCOPED_TRACE(st.name);
    intensity_data d;
    MemoryListing listing;
    d.out = listing.file();
    testing::load_structure(d, st);
    d.radtype = 3;
    for (std::size_t j = 0; j < st.types.size(); ++j) {
      upform_n(d, d.atn[j], d.nor[j], d.fjs[j]);
      ASSERT_EQ(d.errflag, 0);
      // Exact equality here keeps a differing scattering length from showing up later as a wrong
      // structure factor.
      ASSERT_EQ(d.fjs[j], st.types[j].b) << st.types[j].name;
    }
    // One absolute tolerance per structure, scaled by its first reflection, so weak reflections
    // are not held to a relative limit.
    const double tol = 1e-6 * st.refs.front().fn;
    int phases_compared = 0;
    for (const auto& r : st.refs) {
      float f = -1.0f, phase = -1.0f;
      fcalc1_n(d, r.h, r.k, r.l, f, phase);
      ASSERT_EQ(d.errflag, 0);
      EXPECT_NEAR(f, r.fn, tol) << r.h << ' ' << r.k << ' ' << r.l;
      // An error of tol in the amplitude turns the phase by about tol / fn radians. Weak
      // reflections are therefore skipped, and at 100 tol the limit is 0.02.
      if (r.fn > 100.0 * tol) {
        // The remainder drops whole turns, so phases just below 2 pi and just above 0 count as
        // close.
        const double diff = std::remainder(phase - r.phase_n, 2.0 * std::numbers::pi);
        EXPECT_LT(std::abs(diff), 2.0 * tol / r.fn) << r.h << ' ' << r.k << ' ' << r.l;
        ++phases_compared;
      }
    }
    EXPECT_GT(phases_compared, 100);
    EXPECT_EQ(listing.text(), "");
  }
}

// Hydrogen only, centrosymmetric, two operators held: F(000) is negative
// and real.
TEST(Fcalc1N, HydrogenOnlyF000HasPhasePi) {
  intensity_data d;
  size_record(d, 1, 2);
  d.icent = 1;
  d.ns = 2;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  set_op(d, 1, {0, 0.5f, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, -1});
  int nor = 0;
  upform_n(d, "H   ", nor, d.fjs[0]);
  set_atom(d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {0.01f, 0.01f, 0.01f, 0, 0, 0});
  set_atom(d, 1, 1, 0.5f, {0.4f, 0.1f, 0.2f});
  d.b000 = 5.0f;
  float f = 0, phase = 0;
  fcalc1_n(d, 0, 0, 0, f, phase);
  // Weights 1.0 + 0.5, two operators, a factor 2 for the centre and the length -3.739 give
  // -22.434; the amplitude is positive, so the sign goes into the phase.
  EXPECT_FLOAT_EQ(f, 1.5f * 2 * 2 * 3.739f);
  EXPECT_EQ(phase, 3.1415927f);
  // Preset to 5 above, so the zero must come from the call.
  EXPECT_EQ(d.b000, 0.0f);
  // Any other reflection of the centric list is real as well.
  for (int h = 1; h <= 4; ++h) {
    fcalc1_n(d, h, 2, 1, f, phase);
    EXPECT_EQ(d.b000, 0.0f);
    EXPECT_TRUE(phase == 0.0f || phase == 3.1415927f);
  }
}

TEST(Fcalc1N, IndefiniteBetaGivesBothMessagesWithoutValues) {
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  size_record(d, 1, 2);
  d.icent = 2;
  d.ns = 2;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  // This operator turns 1 1 0 into -1 1 0. For the second atom the form is then 0.01 + 0.01 - 2 *
  // 0.02 = -0.02 and exp(0.02) exceeds 1, while the identity gives a harmless +0.06.
  set_op(d, 1, {0, 0, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, 1});
  d.fjs[0] = 6.646f;
  set_atom(d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {0.01f, 0.01f, 0.01f, 0, 0, 0});
  set_atom(d, 1, 1, 1.0f, {0.3f, 0.2f, 0.1f}, {0.01f, 0.01f, 0.01f, 0.02f, 0, 0});
  d.b000 = 3.0f;
  float f = 11.0f, phase = 22.0f;
  fcalc1_n(d, 1, 1, 0, f, phase);
  EXPECT_EQ(d.errflag, 1);
  // The results keep their preset values when the call fails.
  EXPECT_EQ(f, 11.0f);
  EXPECT_EQ(phase, 22.0f);
  EXPECT_EQ(d.b000, 3.0f);
  EXPECT_EQ(listing.text(),
            "\n\nThe quadratic form for hkl =    -1    1    0\n"
            "\n"
            "   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l\n"
            "\n"
            " of the atom   2 is not positive definite\n"
            "\n"
            "please check the corresponding temperature parameters:\n"
            "   0.01000   0.01000   0.01000   0.02000   0.00000   0.00000\n"
            "\n\nTemperature factor for hkl =    -1    1    0\n"
            "\n"
            " T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l)\n"
            "\n"
            " of the atom   2 is greater than 1!\n"
            "\n"
            "please check the corresponding temperature parameters:\n"
            "   0.01000   0.01000   0.01000   0.02000   0.00000   0.00000\n");
}

}  // namespace
}  // namespace talvo
