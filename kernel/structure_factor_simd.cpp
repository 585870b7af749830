// The inner sums of the structure factor in Google Highway vectors; the
// file is compiled once per instruction set and the widest one the
// processor has is chosen at run time.  Every multiply-add is fused on every
// instruction set (kernel/simd_arith-inl.h) and the partial sums keep the
// same order for any vector width, so the sums are the same bits on every
// processor.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernel/structure_factor_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "kernel/simd_arith-inl.h"
#include "kernel/structure_factor_simd.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
namespace sa = simd_arith;

// 2 pi / 2^32: a phase in units of 2^-32 of a turn to radians.
constexpr float kTurnUnit = 1.46291807926715968e-9f;
// A quadratic form beyond the reals goes to the record's arithmetic, which
// finds out whether its terms have a value (the fused products here can
// hide an infinite term of the other sign).
constexpr float kLargestQ = 3.40282347e38f;

// cos and sin of a phase given in units of 2^-32 of a turn.  The top two
// bits, rounded, give the nearest quarter turn exactly; the rest, at most
// an eighth of a turn, goes through the minimax polynomials of the single-
// precision Cephes sinf and cosf (about one unit in the last place on
// [-pi/4, pi/4]); the quarter turn then swaps and negates them.
template <class DF, class VU>
HWY_INLINE void SinCosTurns(DF df, VU turns, hn::Vec<DF>& c, hn::Vec<DF>& s) {
  const hn::RebindToUnsigned<DF> du;
  const hn::RebindToSigned<DF> di;
  const auto quarter = hn::ShiftRight<30>(hn::Add(turns, hn::Set(du, 1u << 29)));
  const auto rest = hn::BitCast(di, hn::Sub(turns, hn::ShiftLeft<30>(quarter)));
  const auto r = hn::Mul(hn::ConvertTo(df, rest), hn::Set(df, kTurnUnit));
  const auto r2 = hn::Mul(r, r);
  auto ps = sa::MulAdd(df, r2, hn::Set(df, -1.9515295891e-4f), hn::Set(df, 8.3321608736e-3f));
  ps = sa::MulAdd(df, r2, ps, hn::Set(df, -1.6666654611e-1f));
  const auto sin_r = sa::MulAdd(df, hn::Mul(r, r2), ps, r);
  auto pc = sa::MulAdd(df, r2, hn::Set(df, 2.443315711809948e-5f),
                       hn::Set(df, -1.388731625493765e-3f));
  pc = sa::MulAdd(df, r2, pc, hn::Set(df, 4.166664568298827e-2f));
  pc = sa::MulAdd(df, r2, pc, hn::Set(df, -0.5f));
  const auto cos_r = sa::MulAdd(df, r2, pc, hn::Set(df, 1.0f));
  // Quarters 1 and 3 swap sine and cosine; the cosine is negative in
  // quarters 1 and 2, the sine in 2 and 3.
  const auto odd = hn::RebindMask(df, hn::Ne(hn::And(quarter, hn::Set(du, 1u)), hn::Zero(du)));
  const auto sign_c = hn::BitCast(df, hn::ShiftLeft<30>(hn::And(hn::Add(quarter, hn::Set(du, 1u)),
                                                                hn::Set(du, 2u))));
  const auto sign_s = hn::BitCast(df, hn::ShiftLeft<30>(hn::And(quarter, hn::Set(du, 2u))));
  c = hn::Xor(hn::IfThenElse(odd, sin_r, cos_r), sign_c);
  s = hn::Xor(hn::IfThenElse(odd, cos_r, sin_r), sign_s);
}

// The phase h'_i . x + h . t_i of operator i in units of 2^-32 of a turn
// (wrapping products: only the fraction of a turn counts).
template <class DU, class VU>
HWY_INLINE VU PhaseTurns(DU du, VU fx, VU fy, VU fz, const OperatorTerms& ops, int i) {
  return hn::Add(hn::Add(hn::Mul(fx, hn::Set(du, ops.hx[i])), hn::Mul(fy, hn::Set(du, ops.hy[i]))),
                 hn::Add(hn::Mul(fz, hn::Set(du, ops.hz[i])), hn::Set(du, ops.p[i])));
}

// The quadratic form of the temperature factor, Q = b11 hh + b22 kk + b33 ll
// + 2 b12 hk + 2 b13 hl + 2 b23 kl, in this order of fused products.
template <class DF, class V>
HWY_INLINE V QuadraticForm(DF df, V b11, V b22, V b33, V b12x2, V b13x2, V b23x2, float hh,
                           float kk, float ll, float hk, float hl, float kl) {
  auto q = hn::Mul(b11, hn::Set(df, hh));
  q = sa::MulAdd(df, b22, hn::Set(df, kk), q);
  q = sa::MulAdd(df, b33, hn::Set(df, ll), q);
  q = sa::MulAdd(df, b12x2, hn::Set(df, hk), q);
  q = sa::MulAdd(df, b13x2, hn::Set(df, hl), q);
  return sa::MulAdd(df, b23x2, hn::Set(df, kl), q);
}

bool BlockSums(const StructureView::Block& block, const float* ca, const float* cb,
               const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
               float* acc_b) {
  const hn::ScalableTag<float> df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const std::size_t lanes = hn::Lanes(df);
  const auto zero = hn::Zero(df);
  const auto largest = hn::Set(df, kLargestQ);
  auto valid = hn::Eq(zero, zero);
  const std::size_t count = static_cast<std::size_t>(block.count);
  for (std::size_t n = 0; n < count; n += lanes) {
    const auto fx = hn::LoadU(du, block.fx.data() + n);
    const auto fy = hn::LoadU(du, block.fy.data() + n);
    const auto fz = hn::LoadU(du, block.fz.data() + n);
    auto c = zero;
    auto s = zero;
    if (per_term_t) {
      const auto b11 = hn::LoadU(df, block.b11.data() + n);
      const auto b22 = hn::LoadU(df, block.b22.data() + n);
      const auto b33 = hn::LoadU(df, block.b33.data() + n);
      const auto b12 = hn::LoadU(df, block.b12x2.data() + n);
      const auto b13 = hn::LoadU(df, block.b13x2.data() + n);
      const auto b23 = hn::LoadU(df, block.b23x2.data() + n);
      for (int i = 0; i < ops.count; ++i) {
        const auto turns = PhaseTurns(du, fx, fy, fz, ops, i);
        const auto q = QuadraticForm(df, b11, b22, b33, b12, b13, b23, ops.hh[i], ops.kk[i],
                                     ops.ll[i], ops.hk[i], ops.hl[i], ops.kl[i]);
        valid = hn::And(valid, hn::And(hn::Ge(q, zero), hn::Le(q, largest)));
        const auto t = sa::Exp(df, hn::Neg(q));
        hn::Vec<decltype(df)> cos_phi, sin_phi;
        SinCosTurns(df, turns, cos_phi, sin_phi);
        c = sa::MulAdd(df, t, cos_phi, c);
        if (complete) s = sa::MulAdd(df, t, sin_phi, s);
      }
    } else {
      for (int i = 0; i < ops.count; ++i) {
        const auto turns = PhaseTurns(du, fx, fy, fz, ops, i);
        hn::Vec<decltype(df)> cos_phi, sin_phi;
        SinCosTurns(df, turns, cos_phi, sin_phi);
        c = hn::Add(c, cos_phi);
        if (complete) s = hn::Add(s, sin_phi);
      }
    }
    // Slot n mod 16 of the partial sums: the same order of addition for
    // every vector width.
    const std::size_t slot = n % static_cast<std::size_t>(StructureView::kBlock);
    const auto a = hn::LoadU(df, ca + n);
    const auto b = hn::LoadU(df, cb + n);
    auto sum_a = hn::LoadU(df, acc_a + slot);
    auto sum_b = hn::LoadU(df, acc_b + slot);
    if (complete) {
      sum_a = hn::Add(sum_a, sa::NegMulAdd(df, b, s, hn::Mul(a, c)));
      sum_b = hn::Add(sum_b, sa::MulAdd(df, a, s, hn::Mul(b, c)));
    } else {
      // B's term fused into its sum, A's rounded before: the rounding
      // these sums have always had.
      sum_a = hn::Add(sum_a, hn::Mul(a, c));
      sum_b = sa::MulAdd(df, b, c, sum_b);
    }
    hn::StoreU(sum_a, df, acc_a + slot);
    hn::StoreU(sum_b, df, acc_b + slot);
  }
  return hn::AllTrue(df, valid);
}

bool BlockTemperature(const StructureView::Block& block, float hh, float kk, float ll, float hk,
                      float hl, float kl, float* t) {
  const hn::ScalableTag<float> df;
  const std::size_t lanes = hn::Lanes(df);
  const auto zero = hn::Zero(df);
  const auto largest = hn::Set(df, kLargestQ);
  auto valid = hn::Eq(zero, zero);
  const std::size_t count = static_cast<std::size_t>(block.count);
  for (std::size_t n = 0; n < count; n += lanes) {
    const auto q = QuadraticForm(
        df, hn::LoadU(df, block.b11.data() + n), hn::LoadU(df, block.b22.data() + n),
        hn::LoadU(df, block.b33.data() + n), hn::LoadU(df, block.b12x2.data() + n),
        hn::LoadU(df, block.b13x2.data() + n), hn::LoadU(df, block.b23x2.data() + n), hh, kk, ll,
        hk, hl, kl);
    valid = hn::And(valid, hn::And(hn::Ge(q, zero), hn::Le(q, largest)));
    hn::StoreU(sa::Exp(df, hn::Neg(q)), df, t + n);
  }
  return hn::AllTrue(df, valid);
}

void BlockFactors(const StructureView::Block& block, const float* ff, const float* fpp,
                  int ntypes, const float* t, float* ca, float* cb) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const std::size_t lanes = hn::Lanes(df);
  const std::size_t count = static_cast<std::size_t>(block.count);
  const auto none = hn::Set(di, -1);
  const auto limit = hn::Set(di, ntypes);
  for (std::size_t n = 0; n < count; n += lanes) {
    const auto type = hn::LoadU(di, block.type.data() + n);
    const auto keep_i = hn::And(hn::Gt(type, none), hn::Gt(limit, type));
    const auto keep = hn::RebindMask(df, keep_i);
    const auto index = hn::IfThenElseZero(keep_i, type);
    auto wt = hn::LoadU(df, block.weight.data() + n);
    if (t) wt = hn::Mul(wt, hn::LoadU(df, t + n));
    hn::StoreU(hn::IfThenElseZero(keep, hn::Mul(wt, hn::GatherIndex(df, ff, index))), df, ca + n);
    hn::StoreU(hn::IfThenElseZero(keep, hn::Mul(wt, hn::GatherIndex(df, fpp, index))), df,
               cb + n);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace talvo {

HWY_EXPORT(BlockSums);
HWY_EXPORT(BlockTemperature);
HWY_EXPORT(BlockFactors);

bool block_sums_simd(SimdTarget simd, const StructureView::Block& block, const float* ca, const float* cb,
                     const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
                     float* acc_b) {
  return (*HWY_DISPATCH_TABLE(BlockSums)[simd_dispatch_index(simd)])(block, ca, cb, ops, complete, per_term_t,
                                                                      acc_a, acc_b);
}

bool block_temperature_simd(SimdTarget simd, const StructureView::Block& block, float hh, float kk, float ll,
                            float hk, float hl, float kl, float* t) {
  return (*HWY_DISPATCH_TABLE(BlockTemperature)[simd_dispatch_index(simd)])(block, hh, kk, ll, hk, hl, kl, t);
}

void block_factors_simd(SimdTarget simd, const StructureView::Block& block, const float* ff, const float* fpp,
                        int ntypes, const float* t, float* ca, float* cb) {
  (*HWY_DISPATCH_TABLE(BlockFactors)[simd_dispatch_index(simd)])(block, ff, fpp, ntypes, t, ca, cb);
}

}  // namespace talvo
#endif  // HWY_ONCE
