// The inner sums of the structure factor in Google Highway vectors; the
// file is compiled once per instruction set and the widest one the
// processor has is chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernel/structure_factor_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "kernel/structure_factor_simd.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// 2 pi / 2^32: a phase in units of 2^-32 of a turn to radians.
constexpr float kTurnUnit = 1.46291807926715968e-9f;
// A quadratic form beyond the reals goes to the record's arithmetic, which
// finds out whether its terms have a value (the fused products here can
// hide an infinite term of the other sign).
constexpr float kLargestQ = 3.40282347e38f;

bool BlockSums(const StructureView::Block& block, const float* ca, const float* cb,
               const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
               float* acc_b) {
  const hn::ScalableTag<float> df;
  const hn::RebindToUnsigned<decltype(df)> du;
  const hn::RebindToSigned<decltype(df)> di;
  const std::size_t lanes = hn::Lanes(df);
  const auto unit = hn::Set(df, kTurnUnit);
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
        const auto turns = hn::Add(
            hn::Add(hn::Mul(fx, hn::Set(du, ops.hx[i])), hn::Mul(fy, hn::Set(du, ops.hy[i]))),
            hn::Add(hn::Mul(fz, hn::Set(du, ops.hz[i])), hn::Set(du, ops.p[i])));
        const auto phi = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, turns)), unit);
        auto q = hn::Mul(b11, hn::Set(df, ops.hh[i]));
        q = hn::MulAdd(b22, hn::Set(df, ops.kk[i]), q);
        q = hn::MulAdd(b33, hn::Set(df, ops.ll[i]), q);
        q = hn::MulAdd(b12, hn::Set(df, ops.hk[i]), q);
        q = hn::MulAdd(b13, hn::Set(df, ops.hl[i]), q);
        q = hn::MulAdd(b23, hn::Set(df, ops.kl[i]), q);
        valid = hn::And(valid, hn::And(hn::Ge(q, zero), hn::Le(q, largest)));
        const auto t = hn::Exp(df, hn::Neg(q));
        c = hn::MulAdd(t, hn::Cos(df, phi), c);
        if (complete) s = hn::MulAdd(t, hn::Sin(df, phi), s);
      }
    } else {
      for (int i = 0; i < ops.count; ++i) {
        const auto turns = hn::Add(
            hn::Add(hn::Mul(fx, hn::Set(du, ops.hx[i])), hn::Mul(fy, hn::Set(du, ops.hy[i]))),
            hn::Add(hn::Mul(fz, hn::Set(du, ops.hz[i])), hn::Set(du, ops.p[i])));
        const auto phi = hn::Mul(hn::ConvertTo(df, hn::BitCast(di, turns)), unit);
        c = hn::Add(c, hn::Cos(df, phi));
        if (complete) s = hn::Add(s, hn::Sin(df, phi));
      }
    }
    // Slot n mod 16 of the partial sums: the same order of addition for
    // every vector width.
    const std::size_t slot = n % static_cast<std::size_t>(StructureView::kBlock);
    const auto a = hn::LoadU(df, ca + n);
    const auto b = hn::LoadU(df, cb + n);
    auto sa = hn::LoadU(df, acc_a + slot);
    auto sb = hn::LoadU(df, acc_b + slot);
    if (complete) {
      sa = hn::Add(sa, hn::NegMulAdd(b, s, hn::Mul(a, c)));
      sb = hn::Add(sb, hn::MulAdd(a, s, hn::Mul(b, c)));
    } else {
      sa = hn::Add(sa, hn::Mul(a, c));
      sb = hn::Add(sb, hn::Mul(b, c));
    }
    hn::StoreU(sa, df, acc_a + slot);
    hn::StoreU(sb, df, acc_b + slot);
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
    auto q = hn::Mul(hn::LoadU(df, block.b11.data() + n), hn::Set(df, hh));
    q = hn::MulAdd(hn::LoadU(df, block.b22.data() + n), hn::Set(df, kk), q);
    q = hn::MulAdd(hn::LoadU(df, block.b33.data() + n), hn::Set(df, ll), q);
    q = hn::MulAdd(hn::LoadU(df, block.b12x2.data() + n), hn::Set(df, hk), q);
    q = hn::MulAdd(hn::LoadU(df, block.b13x2.data() + n), hn::Set(df, hl), q);
    q = hn::MulAdd(hn::LoadU(df, block.b23x2.data() + n), hn::Set(df, kl), q);
    valid = hn::And(valid, hn::And(hn::Ge(q, zero), hn::Le(q, largest)));
    hn::StoreU(hn::Exp(df, hn::Neg(q)), df, t + n);
  }
  return hn::AllTrue(df, valid);
}

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace talvo {

HWY_EXPORT(BlockSums);
HWY_EXPORT(BlockTemperature);

bool block_sums_simd(const StructureView::Block& block, const float* ca, const float* cb,
                     const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
                     float* acc_b) {
  return HWY_DYNAMIC_DISPATCH(BlockSums)(block, ca, cb, ops, complete, per_term_t, acc_a, acc_b);
}

bool block_temperature_simd(const StructureView::Block& block, float hh, float kk, float ll,
                            float hk, float hl, float kl, float* t) {
  return HWY_DYNAMIC_DISPATCH(BlockTemperature)(block, hh, kk, ll, hk, hl, kl, t);
}

}  // namespace talvo
#endif  // HWY_ONCE
