// The arithmetic of the vector code on every instruction set (Highway's
// per-target tests, this file compiled once per target): every
// multiply-add is rounded once, as std::fma, also where the rounding of
// the product and then of the sum (or of a sum in doubles and then in
// floats) would give another float; the exponential is Highway's own.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/simd_arith_test.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "kernel/simd_arith-inl.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

inline std::uint32_t BitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Triples (a, b, c) for a b + c: products exactly halfway between two
// floats with c far below them (one rounding to double and one to float
// would round the tie to even, the one rounding of the fused sum goes the
// side of c), the same near the largest float (the sum overflows or not),
// subnormal results, zeros of both signs, infinities, and random ones.
std::vector<float> HardTriples() {
  std::vector<float> t;
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> m13(0, 4095), m12(0, 2047), scale(-20, 20), tiny(-80, -40);
  for (int i = 0; i < 4000; ++i) {
    // 13 and 12 significant bits: a product of 24 or 25 bits, a tie for
    // floats when the 25th is 1.
    const float a = std::ldexp(static_cast<float>(4096 + m13(rng)), -12 + scale(rng));
    const float b = std::ldexp(static_cast<float>(2048 + m12(rng)), -11);
    const float c = std::ldexp((i % 2 == 0 ? 1.0f : -1.0f) * (1.0f + static_cast<float>(i % 7)),
                               std::ilogb(a * b) + tiny(rng));
    t.insert(t.end(), {i % 3 == 0 ? -a : a, b, i % 3 == 0 ? -c : c});
  }
  const float big = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  const float sub = std::numeric_limits<float>::denorm_min();
  const float specials[][3] = {
      {big, 1.0f, big}, {big, 1.0f, -big}, {big, 2.0f, -big}, {big, 0.5f, std::ldexp(1.0f, 103)},
      {big, 1.0f, std::ldexp(1.0f, 103)}, {big, 1.0f, std::ldexp(1.0f, 102)},
      {sub, 0.5f, 0.0f}, {sub, 1.5f, 0.0f}, {sub, 2.5f, -sub}, {1e-30f, 1e-10f, sub},
      {0.0f, -1.0f, 0.0f}, {-0.0f, 1.0f, -0.0f}, {0.0f, 1.0f, -0.0f}, {1.0f, 1.0f, -1.0f},
      {-1.0f, 1.0f, 1.0f}, {inf, 1.0f, 1.0f}, {inf, 1.0f, -inf}, {0.0f, inf, 1.0f},
      {1.0f + std::ldexp(1.0f, -12), 1.0f + std::ldexp(1.0f, -12), std::ldexp(1.0f, -80)},
      {1.0f + std::ldexp(1.0f, -12), 1.0f + std::ldexp(1.0f, -12), -std::ldexp(1.0f, -80)},
  };
  for (const auto& s : specials) t.insert(t.end(), {s[0], s[1], s[2]});
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 4000; ++i) {
    const float a = std::ldexp(unit(rng), scale(rng)), b = std::ldexp(unit(rng), scale(rng));
    t.insert(t.end(), {a, b, std::ldexp(unit(rng), scale(rng))});
  }
  return t;
}

void TestMulAddRoundsOnce() {
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  std::vector<float> t = HardTriples();
  const std::size_t n = t.size() / 3;
  std::vector<float> a(n + lanes), b(n + lanes), c(n + lanes), got(n + lanes), neg(n + lanes);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = t[3 * i];
    b[i] = t[3 * i + 1];
    c[i] = t[3 * i + 2];
  }
  for (std::size_t i = 0; i < n; i += lanes) {
    const auto va = hn::LoadU(d, &a[i]), vb = hn::LoadU(d, &b[i]), vc = hn::LoadU(d, &c[i]);
    hn::StoreU(simd_arith::MulAdd(d, va, vb, vc), d, &got[i]);
    hn::StoreU(simd_arith::NegMulAdd(d, va, vb, vc), d, &neg[i]);
  }
  int wrong = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float want = std::fma(a[i], b[i], c[i]);
    const float want_neg = std::fma(-a[i], b[i], c[i]);
    const bool ok = std::isnan(want) ? std::isnan(got[i]) : BitsOf(got[i]) == BitsOf(want);
    const bool ok_neg = std::isnan(want_neg) ? std::isnan(neg[i]) : BitsOf(neg[i]) == BitsOf(want_neg);
    if ((!ok || !ok_neg) && wrong++ < 5) {
      ADD_FAILURE() << hwy::TargetName(HWY_TARGET) << ": " << a[i] << " * " << b[i] << " + " << c[i]
                    << " gives " << got[i] << " and " << neg[i] << ", fma " << want << " and " << want_neg;
    }
  }
  EXPECT_EQ(wrong, 0) << hwy::TargetName(HWY_TARGET);
}

// On the instruction sets with fused multiply-add the exponential written
// out is Highway's Exp bit for bit (on the others Highway's rounds twice).
void TestExpIsHighways() {
  if (!simd_arith::kNativeFma) return;
  const hn::ScalableTag<float> d;
  const std::size_t lanes = hn::Lanes(d);
  std::vector<float> x;
  for (float v = -110.0f; v <= 90.0f; v += 0.0137f) x.push_back(v);
  x.resize(x.size() + lanes, 0.0f);
  for (std::size_t i = 0; i + lanes <= x.size(); i += lanes) {
    const auto v = hn::LoadU(d, &x[i]);
    const auto ours = simd_arith::Exp(d, v);
    const auto theirs = hn::Exp(d, v);
    const auto same = hn::Eq(hn::BitCast(hn::RebindToUnsigned<decltype(d)>(), ours),
                             hn::BitCast(hn::RebindToUnsigned<decltype(d)>(), theirs));
    EXPECT_TRUE(hn::AllTrue(hn::RebindToUnsigned<decltype(d)>(), same)) << "exp near " << x[i];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "hwy/tests/hwy_gtest.h"

namespace talvo {

HWY_BEFORE_TEST(SimdArith);
HWY_EXPORT_AND_TEST_P(SimdArith, TestMulAddRoundsOnce);
HWY_EXPORT_AND_TEST_P(SimdArith, TestExpIsHighways);

}  // namespace talvo
#endif  // HWY_ONCE
