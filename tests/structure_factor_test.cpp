// The structure-factor core: the vectorised sums against a double-precision
// sum over the record, the scalar twin and the record's float arithmetic,
// and threads that each own their work storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "kernel/structure_factor.h"
#include "kernel/structure_of_record.h"
#include "structure_reference_sum.h"

namespace talvo {
namespace {

using testing::random_structure;
using testing::RandomStructureOptions;
using testing::reference_sum;

std::complex<double> as_complex(const StructureFactorResult& r) { return {r.a, r.b000}; }

struct AccuracyCase {
  int nsg;
  int atoms;
  bool dispersion;
  bool anisotropic;
  int hmax;
};

// |F| within 1e-5 of the double sum, relative, for every reflection at
// least half as strong as a typical one (|F| >= rms / 2, rms: the root of
// the sum of the squared terms).  Weaker ones are differences of large
// terms that each carry the rounding of 32-bit f0, sin, cos and exp (some
// 1e-7): their error is held to 1e-6 rms (measured: up to 3.2e-7 rms, the
// phase reduced exactly from its fixed-point turns; the float phase of the
// record's own arithmetic errs by 1e-5 to 4e-5 rms on the same structures).
// Betas scaled so that T at the largest indices is that of a few square
// Angstrom.
TEST(StructureFactor, VectorSumsAgreeWithDoubleSums) {
  const AccuracyCase cases[] = {
      {19, 400, false, false, 40},   // P 21 21 21, the benchmark's kind
      {19, 120, true, true, 60},     // large indices, anisotropic, f''
      {14, 150, true, false, 30},    // P 21/c, centrosymmetric
      {152, 100, true, true, 25},    // P 31 2 1, twelfths of 1/3
      {227, 20, false, true, 12},    // F d -3 m: centred copies, 96 terms per atom
      {1, 300, true, true, 50},      // P 1
  };
  std::mt19937 rng(7);
  for (const AccuracyCase& c : cases) {
    SCOPED_TRACE(c.nsg);
    intensity_data d;
    const float beta_scale = std::min(1.0f, 100.0f / static_cast<float>(c.hmax * c.hmax));
    random_structure(d, c.nsg, {c.atoms, c.dispersion, c.anisotropic, beta_scale}, rng);
    const StructureView v = make_structure_view(d);
    StructureFactorScratch scratch;
    std::uniform_int_distribution<int> index(-c.hmax, c.hmax);
    int strong = 0;
    for (int r = 0; r < 150; ++r) {
      const int h = index(rng), k = index(rng), l = index(rng);
      const float s = 0.01f * static_cast<float>(std::abs(h) + std::abs(k) + std::abs(l));
      const StructureFactorResult got = xray_structure_factor(v, h, k, l, s, scratch);
      ASSERT_EQ(got.status, StructureFactorStatus::ok);
      const auto want = reference_sum(d, h, k, l, s);
      const double fw = std::abs(want.f);
      const double err = std::abs(as_complex(got) - want.f);
      if (fw >= 0.5 * want.rms) {
        EXPECT_LE(std::abs(got.fabs - fw), 1e-5 * fw) << h << ' ' << k << ' ' << l;
        EXPECT_LE(err, 1e-5 * fw) << h << ' ' << k << ' ' << l;
        ++strong;
      } else {
        EXPECT_LE(err, 1e-6 * want.rms) << h << ' ' << k << ' ' << l;
      }
    }
    EXPECT_GT(strong, 20);   // F d -3 m: most reflections are absent
  }
}

// One atom in P 1 walked around the circle: the phase 2 pi h x passes every
// quarter turn and every eighth (where the reduction hands over from one
// quarter to the next), and just beside them; with f'' the sine counts as
// much as the cosine.  F is f e^(i phase) to float precision.
TEST(StructureFactor, PhaseAcrossQuarterAndEighthTurns) {
  std::mt19937 rng(3);
  intensity_data d;
  random_structure(d, 1, {1, true, false}, rng);
  StructureFactorScratch scratch;
  for (const int h : {1, 3, -7}) {
    for (int m = -1; m <= 65; ++m) {
      for (const float nudge : {0.0f, 1.0e-6f, -1.0e-6f}) {
        const float x = static_cast<float>(m) / 64.0f + nudge;
        d.xa[0] = {x, 0.25f, 0.5f};
        const StructureView v = make_structure_view(d);
        const float s = 0.1f;
        const StructureFactorResult got = xray_structure_factor(v, h, 0, 0, s, scratch);
        ASSERT_EQ(got.status, StructureFactorStatus::ok);
        const auto want = reference_sum(d, h, 0, 0, s);
        EXPECT_LE(std::abs(as_complex(got) - want.f), 3e-7 * std::abs(want.f))
            << "h " << h << " x " << x;
      }
    }
  }
}

// The scalar twin and the vector sums add in the same order; they differ
// only in the last bits of sin, cos and exp.  The record's float
// arithmetic loses digits of the phase for large indices: it must still
// agree to the 1e-6 of F(000) the reference fixtures hold it to.
TEST(StructureFactor, ScalarTwinAndRecordArithmeticAgree) {
  std::mt19937 rng(11);
  intensity_data d;
  random_structure(d, 62, {40, true, true}, rng);   // P n m a
  const StructureView v = make_structure_view(d);
  StructureFactorScratch s1, s2, s3;
  const double f000 = reference_sum(d, 0, 0, 0, 0.0).scale;
  for (int h = -6; h <= 6; h += 3) {
    for (int k = -5; k <= 5; ++k) {
      for (int l = 0; l <= 8; l += 2) {
        const float s = 0.05f * static_cast<float>(std::abs(h) + std::abs(k) + l);
        const auto a = xray_structure_factor(v, h, k, l, s, s1);
        const auto b = xray_structure_factor_scalar(v, h, k, l, s, s2);
        const auto c = xray_structure_factor_plain(v, h, k, l, s, s3);
        EXPECT_LE(std::abs(as_complex(a) - as_complex(b)), 2e-7 * f000);
        EXPECT_LE(std::abs(as_complex(a) - as_complex(c)), 1e-6 * f000);
      }
    }
  }
}

// The neutron sums: scattering lengths (one of them negative), no f0.
TEST(StructureFactor, NeutronSumsAgreeWithDoubleSums) {
  std::mt19937 rng(5);
  intensity_data d;
  random_structure(d, 96, {60, false, true}, rng);   // P 43 21 2
  d.fjs = {6.646f, 5.803f, -3.739f};
  const StructureView v = make_structure_view(d);
  StructureFactorScratch scratch;
  std::uniform_int_distribution<int> index(-20, 20);
  for (int r = 0; r < 100; ++r) {
    const int h = index(rng), k = index(rng), l = index(rng);
    const auto got = neutron_structure_factor(v, h, k, l, scratch);
    const auto want = reference_sum(d, h, k, l, 0.0, true);
    EXPECT_LE(std::abs(as_complex(got) - want.f), 1e-5 * std::abs(want.f) + 1e-7 * want.scale)
        << h << ' ' << k << ' ' << l;
  }
}

// Each thread with its own scratch gets what one thread alone gets, bit
// for bit.
TEST(StructureFactor, ThreadsWithTheirOwnScratchAgreeWithOneThread) {
  std::mt19937 rng(3);
  intensity_data d;
  random_structure(d, 19, {200, true, true}, rng);
  const StructureView v = make_structure_view(d);
  std::vector<std::array<int, 3>> hkl;
  for (int h = 0; h < 8; ++h)
    for (int k = -4; k < 4; ++k)
      for (int l = 1; l < 7; ++l) hkl.push_back({h, k, l});
  auto run = [&](std::size_t first, std::size_t step, std::vector<float>& out) {
    StructureFactorScratch scratch;
    for (std::size_t i = first; i < hkl.size(); i += step) {
      const auto r = xray_structure_factor(v, hkl[i][0], hkl[i][1], hkl[i][2], 0.3f, scratch);
      out[2 * i] = r.fabs;
      out[2 * i + 1] = r.phase;
    }
  };
  std::vector<float> serial(2 * hkl.size()), parallel(2 * hkl.size());
  run(0, 1, serial);
  std::thread t1(run, 0, 2, std::ref(parallel));
  std::thread t2(run, 1, 2, std::ref(parallel));
  t1.join();
  t2.join();
  EXPECT_EQ(serial, parallel);
}

// A negative quadratic form: the vector sums leave the reflection to the
// record's arithmetic, which reports every fault in the order of the sums.
TEST(StructureFactor, TemperatureFaultsAreReportedInOrder) {
  intensity_data d;
  testing::size_record(d, 1, 2);
  d.icent = 2;
  d.ns = 2;
  testing::set_op(d, 0, {0, 0, 0}, testing::kIdentity);
  testing::set_op(d, 1, {0, 0, 0}, {-1, 0, 0, 0, 1, 0, 0, 0, 1});
  d.fjs[0] = 6.0f;
  // Atom 1: Q = -1e-12 rounds T to 1 (reported, not fatal); atom 2 fatal
  // under the second operator.
  testing::set_atom(d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f}, {-1e-12f, 0, 0, 0, 0, 0});
  testing::set_atom(d, 1, 1, 1.0f, {0.3f, 0.2f, 0.1f}, {0.01f, 0.01f, 0.01f, 0.02f, 0, 0});
  const StructureView v = make_structure_view(d);
  StructureFactorScratch scratch;
  const auto r = xray_structure_factor(v, 1, 1, 0, 0.2f, scratch);
  EXPECT_EQ(r.status, StructureFactorStatus::temperature_fault);
  ASSERT_EQ(scratch.faults.size(), 3u);
  EXPECT_EQ(scratch.faults[0].atom, 1);
  EXPECT_FALSE(scratch.faults[0].fatal);
  EXPECT_EQ(scratch.faults[1].atom, 1);   // second operator, atom 1 again
  EXPECT_FALSE(scratch.faults[1].fatal);
  EXPECT_EQ(scratch.faults[2].atom, 2);
  EXPECT_TRUE(scratch.faults[2].fatal);
  EXPECT_EQ(scratch.faults[2].h, -1);
  EXPECT_EQ(r.fault.atom, 2);
  EXPECT_FLOAT_EQ(r.fault.q, -0.02f);
}

}  // namespace
}  // namespace talvo
