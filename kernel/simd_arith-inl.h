// Arithmetic of the vector code that rounds alike on every instruction set
// (included by the files compiled once per instruction set, after
// hwy/highway.h).  Every multiply-add is fused, rounded once: with the
// processor's instruction where it has one (AVX2 and AVX-512), in doubles
// rounded to odd on SSSE3 and SSE4, lane by lane through std::fma in the
// portable code; the compiler may not fuse anything of its own
// (-ffp-contract=off).  The exponential is the Highway one written out on
// these multiply-adds.
#if defined(TALVO_KERNEL_SIMD_ARITH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TALVO_KERNEL_SIMD_ARITH_INL_H_
#undef TALVO_KERNEL_SIMD_ARITH_INL_H_
#else
#define TALVO_KERNEL_SIMD_ARITH_INL_H_
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {
namespace simd_arith {

namespace hn = hwy::HWY_NAMESPACE;

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
// The fused instructions of AVX2 and AVX-512.
inline constexpr bool kNativeFma = true;
#else
inline constexpr bool kNativeFma = false;
#endif

#if HWY_ARCH_X86 && (HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
// a b + c of doubles that hold floats: the product is exact, and the sum
// is rounded to odd (where it is not exact, the one of the two neighbouring
// doubles whose last bit is 1), so that the one rounding to float that
// follows gives the float nearest to the exact a b + c.
template <class DD, class VD>
HWY_INLINE VD MulAddRoundedToOdd(DD dd, VD a, VD b, VD c) {
  const hn::RebindToUnsigned<DD> du;
  const VD p = hn::Mul(a, b);
  const VD s = hn::Add(p, c);
  // p + c = s + e exactly (Knuth's two-sum).
  const VD pv = hn::Sub(s, c);
  const VD cv = hn::Sub(s, pv);
  const VD e = hn::Add(hn::Sub(p, pv), hn::Sub(c, cv));
  const auto sbits = hn::BitCast(du, s);
  const auto even = hn::Eq(hn::And(sbits, hn::Set(du, 1u)), hn::Zero(du));
  // e is 0 for an exact sum and no number for an infinite one.
  const VD ae = hn::Abs(e);
  const auto inexact = hn::And(hn::Gt(ae, hn::Zero(dd)),
                               hn::Lt(ae, hn::Set(dd, std::numeric_limits<double>::infinity())));
  // One step away from zero where e has the sign of s, toward zero
  // otherwise; s is then odd.
  const auto toward_zero =
      hn::Ne(hn::And(hn::Xor(sbits, hn::BitCast(du, e)), hn::Set(du, 0x8000000000000000ull)),
             hn::Zero(du));
  const auto step = hn::IfThenElse(toward_zero, hn::Set(du, ~0ull), hn::Set(du, 1u));
  const auto adjust = hn::And(hn::RebindMask(du, inexact), even);
  return hn::BitCast(dd, hn::IfThenElse(adjust, hn::Add(sbits, step), sbits));
}
#endif

// a b + c, rounded once.
template <class D, class V>
HWY_INLINE V MulAdd(D d, V a, V b, V c) {
  if constexpr (kNativeFma) {
    (void)d;
    return hn::MulAdd(a, b, c);
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_SSSE3)
  } else if constexpr (hn::MaxLanes(D()) == 4) {
    // Four floats: two vectors of two doubles.
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const auto lo = MulAddRoundedToOdd(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, a)),
                                       hn::PromoteTo(dd, hn::LowerHalf(dh, b)),
                                       hn::PromoteTo(dd, hn::LowerHalf(dh, c)));
    const auto hi = MulAddRoundedToOdd(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, a)),
                                       hn::PromoteTo(dd, hn::UpperHalf(dh, b)),
                                       hn::PromoteTo(dd, hn::UpperHalf(dh, c)));
    return hn::Combine(d, hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo));
#endif
  } else {
    using T = hn::TFromD<D>;
    constexpr std::size_t kMax = HWY_MAX_BYTES / sizeof(T);
    HWY_ALIGN T la[kMax];
    HWY_ALIGN T lb[kMax];
    HWY_ALIGN T lc[kMax];
    hn::Store(a, d, la);
    hn::Store(b, d, lb);
    hn::Store(c, d, lc);
    const std::size_t lanes = hn::Lanes(d);
    for (std::size_t i = 0; i < lanes; ++i) lc[i] = std::fma(la[i], lb[i], lc[i]);
    return hn::Load(d, lc);
  }
}

// c - a b, rounded once.
template <class D, class V>
HWY_INLINE V NegMulAdd(D d, V a, V b, V c) {
  if constexpr (kNativeFma) {
    (void)d;
    return hn::NegMulAdd(a, b, c);
  } else {
    return MulAdd(d, hn::Neg(a), b, c);
  }
}

// exp(x) of floats, Highway's Exp (Cephes: 2^q times a polynomial of the
// rest, Estrin's scheme) on the multiply-adds above; 0 below -104.
template <class D, class V>
HWY_INLINE V Exp(D d, V x) {
  const hn::Rebind<int32_t, D> di;
  const V one = hn::Set(d, 1.0f);
  const V q_real = MulAdd(d, x, hn::Set(d, static_cast<float>(1.442695040888963407359924681)),
                          hn::Or(hn::Set(d, 0.5f), hn::And(x, hn::Set(d, -0.0f))));
  // An x that is no number converts as 0 (its result is 0 all the same).
  const auto q = hn::ConvertTo(di, hn::IfThenElseZero(hn::Eq(q_real, q_real), q_real));
  // The rest, x - q ln 2, in two parts of ln 2.
  const V qf = hn::ConvertTo(d, q);
  V r = MulAdd(d, qf, hn::Set(d, -0.693145751953125f), x);
  r = MulAdd(d, qf, hn::Set(d, -1.428606765330187045e-6f), r);
  // r + r^2 (k0 + k1 r + ... + k5 r^5) by Estrin's scheme.
  const V r2 = hn::Mul(r, r);
  const V r4 = hn::Mul(r2, r2);
  const V p01 = MulAdd(d, hn::Set(d, +0.166666671633720397949219f), r, hn::Set(d, +0.5f));
  const V p23 = MulAdd(d, hn::Set(d, +0.00833336077630519866943359f), r,
                       hn::Set(d, +0.0416664853692054748535156f));
  const V p45 = MulAdd(d, hn::Set(d, +0.000198527617612853646278381f), r,
                       hn::Set(d, +0.00139304355252534151077271f));
  const V poly = MulAdd(d, r4, p45, MulAdd(d, r2, p23, p01));
  const V y = hn::Add(MulAdd(d, poly, r2, r), one);
  // y 2^q in two steps, each a power of two in the normal range.
  const auto half_q = hn::ShiftRight<1>(q);
  const auto pow2 = [&](decltype(q) e) {
    return hn::BitCast(d, hn::ShiftLeft<23>(hn::Add(e, hn::Set(di, 0x7F))));
  };
  const V scaled = hn::Mul(hn::Mul(y, pow2(half_q)), pow2(hn::Sub(q, half_q)));
  return hn::IfThenElseZero(hn::Ge(x, hn::Set(d, -104.0f)), scaled);
}

}  // namespace simd_arith
}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#endif  // include guard per target
