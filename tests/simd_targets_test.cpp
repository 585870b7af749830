// The vector code on every instruction set the build compiles and the
// processor has (Highway's per-target tests: one instance per target, named
// after it): the structure-factor sums and the profile give the same bits
// as the portable code without vector instructions, on seeded random
// inputs with the hard cases among them (phases on the quarter turns,
// temperature factors at the ends of the exponential, lanes beyond the
// cut-off and the arc tangent of absurd phase arguments).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "hwy/tests/hwy_gtest.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_factor_simd.h"
#include "kernel/structure_of_record.h"
#include "simulation/profile_simd.h"
#include "structure_reference_sum.h"

// Outside namespace talvo: Highway's macros name ::testing unqualified.
namespace talvo_simd_targets {
namespace {

using talvo::add_profile_segment_simd;
using talvo::block_factors_simd;
using talvo::block_sums_simd;
using talvo::block_temperature_simd;
using talvo::intensity_data;
using talvo::make_structure_view;
using talvo::neutron_structure_factor;
using talvo::OperatorTerms;
using talvo::ProfileSegmentTerms;
using talvo::StructureFactorResult;
using talvo::StructureFactorScratch;
using talvo::StructureView;
using talvo::xray_structure_factor;

// The instruction set Highway chooses: the one of the processor (as
// Highway's test mock makes it) that the instance tests.
constexpr talvo::SimdTarget kChosen{};

// The portable target: the last one (highest bit) the build compiles.
std::int64_t portable_target() {
  std::int64_t last = 0;
  for (std::int64_t rest = HWY_TARGETS; rest != 0; rest &= rest - 1) last = rest & -rest;
  return last;
}

std::uint32_t bits(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// The bits of the values, for comparison (NaN payloads included).
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (const float x : v) out.push_back(bits(x));
  return out;
}

// Index and values of the first difference, or "" when none.
std::string first_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  long differing = 0;
  std::size_t first = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && differing++ == 0) first = i;
  }
  if (differing == 0) return "";
  float x, y;
  std::memcpy(&x, &a[first], sizeof x);
  std::memcpy(&y, &b[first], sizeof y);
  char text[160];
  std::snprintf(text, sizeof text, "%ld of %zu values differ, first at %zu: %.9g (0x%08x) and %.9g (0x%08x)",
                differing, a.size(), first, x, a[first], y, b[first]);
  return text;
}

class SimdTargets : public hwy::TestWithParamTarget {
 protected:
  // f evaluated on the portable target, then on this instance's own.
  template <class F>
  void compare_with_portable(F f) {
    hwy::SetSupportedTargetsForTest(portable_target());
    const std::vector<std::uint32_t> want = f();
    hwy::SetSupportedTargetsForTest(GetParam());
    const std::vector<std::uint32_t> got = f();
    EXPECT_EQ(first_difference(got, want), "") << hwy::TargetName(GetParam());
  }
};
HWY_TARGET_INSTANTIATE_TEST_SUITE_P(SimdTargets);

// A block of `count` atoms (a multiple of 16) with random coordinates and
// betas; the first atoms carry the hard cases.
StructureView::Block random_block(int count, float beta_scale, std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  StructureView::Block b;
  b.count = count;
  b.atom.assign(static_cast<std::size_t>(count), 0);
  for (auto* v : {&b.fx, &b.fy, &b.fz}) {
    v->resize(static_cast<std::size_t>(count));
    for (auto& x : *v) x = static_cast<std::uint32_t>(rng());
  }
  for (auto* v : {&b.b11, &b.b22, &b.b33}) {
    v->resize(static_cast<std::size_t>(count));
    for (auto& x : *v) x = beta_scale * unit(rng);
  }
  for (auto* v : {&b.b12x2, &b.b13x2, &b.b23x2}) {
    v->resize(static_cast<std::size_t>(count));
    for (auto& x : *v) x = 0.2f * beta_scale * (unit(rng) - 0.5f);
  }
  // Phases on and next to the quarter turns and the eighths between them.
  const std::uint32_t edges[] = {0u, 1u, 0x1FFFFFFFu, 0x20000000u, 0x20000001u, 0x3FFFFFFFu,
                                 0x40000000u, 0x7FFFFFFFu, 0x80000000u, 0xBFFFFFFFu, 0xE0000000u,
                                 0xFFFFFFFFu};
  for (std::size_t i = 0; i < std::size(edges) && i < b.fx.size(); ++i) {
    b.fx[i] = edges[i];
    b.fy[i] = edges[(i + 5) % std::size(edges)];
    b.fz[i] = 0;
  }
  return b;
}

OperatorTerms random_operators(int count, int hmax, std::mt19937& rng) {
  std::uniform_int_distribution<int> index(-hmax, hmax);
  OperatorTerms ops;
  ops.count = count;
  for (int i = 0; i < count; ++i) {
    const int h = index(rng), k = index(rng), l = index(rng);
    ops.hx[i] = static_cast<std::uint32_t>(h);
    ops.hy[i] = static_cast<std::uint32_t>(k);
    ops.hz[i] = static_cast<std::uint32_t>(l);
    ops.p[i] = static_cast<std::uint32_t>(rng());
    const float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
    ops.hh[i] = fh * fh;
    ops.kk[i] = fk * fk;
    ops.ll[i] = fl * fl;
    ops.hk[i] = fh * fk;
    ops.hl[i] = fh * fl;
    ops.kl[i] = fk * fl;
  }
  return ops;
}

// The inner sums of every kind (with and without B, T per term or not) over
// blocks of 16 to 64 atoms and 1 to 48 operators; the betas from ordinary
// ones to those whose exp(-Q) is subnormal, 0, or whose Q is negative,
// beyond the floats or no number.
TEST_P(SimdTargets, BlockSumsAreThoseOfThePortableCode) {
  compare_with_portable([] {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> coefficient(-8.0f, 8.0f);
    const float beta_scales[] = {0.001f, 0.01f, 0.3f, 1.0f, 3.0f};
    std::vector<float> out;
    for (int rep = 0; rep < 240; ++rep) {
      const int count = 16 * (1 + rep % 4);
      StructureView::Block b = random_block(count, beta_scales[rep % 5], rng);
      if (rep % 17 == 3) b.b22[1] = -0.5f;                                        // Q < 0
      if (rep % 19 == 4) b.b33[2] = std::numeric_limits<float>::max();           // Q beyond
      if (rep % 23 == 5) b.b11[3] = std::numeric_limits<float>::quiet_NaN();     // no number
      const OperatorTerms ops = random_operators(1 + rep % 48, rep % 3 == 0 ? 60 : 12, rng);
      std::vector<float> ca(static_cast<std::size_t>(count)), cb(static_cast<std::size_t>(count));
      for (auto& x : ca) x = coefficient(rng);
      for (auto& x : cb) x = coefficient(rng);
      for (int kind = 0; kind < 4; ++kind) {
        float acc_a[StructureView::kBlock] = {}, acc_b[StructureView::kBlock] = {};
        const bool ok = block_sums_simd(kChosen, b, ca.data(), cb.data(), ops, (kind & 1) != 0, (kind & 2) != 0,
                                        acc_a, acc_b);
        out.push_back(ok ? 1.0f : 0.0f);
        if (!ok) continue;   // void sums
        out.insert(out.end(), acc_a, acc_a + StructureView::kBlock);
        out.insert(out.end(), acc_b, acc_b + StructureView::kBlock);
      }
      std::vector<float> t(static_cast<std::size_t>(count));
      const bool ok = block_temperature_simd(kChosen, b, ops.hh[0], ops.kk[0], ops.ll[0], ops.hk[0],
                                             ops.hl[0], ops.kl[0], t.data());
      out.push_back(ok ? 1.0f : 0.0f);
      if (ok) out.insert(out.end(), t.begin(), t.end());
    }
    return bits_of(out);
  });
}

// The per-atom factors of the sums on this instance's target against the
// products written out one atom at a time, (w T) f and (w T) f'', compared
// bit by bit: types before the first, at and beyond the limit (0, with a
// positive zero's bits), negative weights and form factors (signed zeros
// of the products kept), padding, with T and without.
TEST_P(SimdTargets, BlockFactorsAreTheProductsOfWeightTemperatureAndFormFactor) {
  hwy::SetSupportedTargetsForTest(GetParam());
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const std::vector<float> ff = {6.5f, -3.75f, 0.0f, 1e-30f, 26.0f, -0.0f};
  const std::vector<float> fpp = {0.25f, -1.5f, 3.0f, 0.0f, -0.0f, 7.0f};
  for (const int ntypes : {1, 4, 6}) {
    for (const bool with_t : {false, true}) {
      const int count = 48;
      StructureView::Block b;
      b.count = count;
      for (int n = 0; n < count; ++n) {
        b.type.push_back(n % 9 - 1);    // -1 ... 7
        b.weight.push_back(n % 5 == 0 ? -0.5f * unit(rng) : 2.0f * unit(rng));
      }
      b.weight[7] = 0.0f;
      b.weight[8] = -0.0f;
      std::vector<float> t(static_cast<std::size_t>(count));
      for (auto& x : t) x = unit(rng);
      t[3] = 0.0f;
      std::vector<float> ca(static_cast<std::size_t>(count), 9.0f), cb(ca);
      block_factors_simd(kChosen, b, ff.data(), fpp.data(), ntypes, with_t ? t.data() : nullptr, ca.data(),
                         cb.data());
      std::vector<float> want_a, want_b;
      for (int n = 0; n < count; ++n) {
        const auto u = static_cast<std::size_t>(n);
        const int j = b.type[u];
        const bool kept = j >= 0 && j < ntypes;
        const float w = b.weight[u] * (with_t ? t[u] : 1.0f);
        want_a.push_back(kept ? w * ff[static_cast<std::size_t>(kept ? j : 0)] : 0.0f);
        want_b.push_back(kept ? w * fpp[static_cast<std::size_t>(kept ? j : 0)] : 0.0f);
      }
      EXPECT_EQ(first_difference(bits_of(ca), bits_of(want_a)), "")
          << hwy::TargetName(GetParam()) << " ntypes " << ntypes << " T " << with_t;
      EXPECT_EQ(first_difference(bits_of(cb), bits_of(want_b)), "")
          << hwy::TargetName(GetParam()) << " ntypes " << ntypes << " T " << with_t;
    }
  }
}

// exp(-Q) over the whole range of Q: 0 ... 110 finely (the end of the
// normal floats near 87.3, the subnormals, 0 beyond 104) and the rounding
// of the reduction near multiples of ln 2.
TEST_P(SimdTargets, TemperatureFactorsAreThoseOfThePortableCode) {
  compare_with_portable([] {
    std::vector<float> out;
    StructureView::Block b;
    b.count = 16;
    b.atom.assign(16, 0);
    b.fx.assign(16, 0);
    b.fy.assign(16, 0);
    b.fz.assign(16, 0);
    b.b22.assign(16, 0);
    b.b33.assign(16, 0);
    b.b12x2.assign(16, 0);
    b.b13x2.assign(16, 0);
    b.b23x2.assign(16, 0);
    std::vector<float> t(16);
    for (int step = 0; step < 110 * 64; step += 16) {
      b.b11.clear();
      for (int i = 0; i < 16; ++i) b.b11.push_back(static_cast<float>(step + i) / 64.0f + 1e-4f * static_cast<float>(i));
      EXPECT_TRUE(block_temperature_simd(kChosen, b, 1, 0, 0, 0, 0, 0, t.data()));
      out.insert(out.end(), t.begin(), t.end());
    }
    return bits_of(out);
  });
}

// Whole structure factors through the kernel's entry points: random
// structures of several space groups (centred, centrosymmetric, with f''
// and anisotropic betas), X-rays and neutrons, indices up to 40.
TEST_P(SimdTargets, StructureFactorsAreThoseOfThePortableCode) {
  compare_with_portable([] {
    std::mt19937 rng(99);
    std::vector<float> out;
    const int groups[] = {1, 14, 19, 62, 152, 227};
    for (const int nsg : groups) {
      intensity_data d;
      talvo::testing::random_structure(d, nsg, {37, nsg % 2 == 0, nsg != 14, 0.3f}, rng);
      const StructureView v = make_structure_view(d);
      StructureFactorScratch scratch;
      std::uniform_int_distribution<int> index(-40, 40);
      for (int i = 0; i < 60; ++i) {
        const int h = index(rng), k = index(rng), l = index(rng);
        const float stl = 0.01f * static_cast<float>(std::abs(h) + std::abs(k) + std::abs(l));
        for (const StructureFactorResult& r :
             {xray_structure_factor(v, h, k, l, stl, scratch), neutron_structure_factor(v, h, k, l, scratch)}) {
          out.insert(out.end(), {r.a, r.b000});
        }
      }
    }
    return bits_of(out);
  });
}

// One half of a position's profile over 1201 points: with and without the
// cut-off and the interference term, a half without width, a negative
// primary intensity (the capped decrease), no phase width, and phase
// arguments beyond 1e18 (the arc tangent lane by lane); stretches that
// leave a remainder of a few points for every vector width.
TEST_P(SimdTargets, ProfileIsThatOfThePortableCode) {
  compare_with_portable([] {
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> out;
    for (int rep = 0; rep < 200; ++rep) {
      ProfileSegmentTerms s;
      s.zsw = 10.0f + 30.0f * unit(rng);
      s.psia = -30.0f + unit(rng);
      s.pe = 10.0f * (unit(rng) - 0.5f);
      s.halfw = 0.5f + 2.0f * unit(rng);
      s.half.sig = 0.01f + 0.3f * unit(rng);
      s.half.hw = 0.01f + 0.3f * unit(rng);
      s.half.cg = unit(rng);
      s.half.cl = unit(rng);
      s.half.scale = 1000.0f * unit(rng);
      s.half.present = rep % 9 != 0;
      s.cut = rep % 2 == 0;
      s.idet = unit(rng);
      s.idec = unit(rng);
      s.ipq = rep % 5 == 1 ? -10.0f * unit(rng) : 500.0f * unit(rng);
      s.interference = rep % 3 != 0;
      s.sign = rep % 4 < 2 ? 1.0f : -1.0f;
      s.wph = rep % 7 == 0 ? 0.0f : rep % 7 == 1 ? 1e-25f : 0.2f * unit(rng);
      s.phitr = 6.0f * (unit(rng) - 0.5f);
      s.cos_a = std::cos(1.57079637f + s.phitr);
      s.sin_b = std::sin(1.57079637f + s.phitr);
      s.polint = unit(rng);
      s.q2 = 2.0f * unit(rng) - 0.5f;
      s.qfac = 2.0f * unit(rng) - 1.0f;
      std::vector<float> aint(1201);
      for (auto& x : aint) x = 100.0f * unit(rng);
      add_profile_segment_simd(s, aint.data(), rep % 13, 1200 - rep % 11);
      out.insert(out.end(), aint.begin(), aint.end());
    }
    return bits_of(out);
  });
}

}  // namespace
}  // namespace talvo_simd_targets
