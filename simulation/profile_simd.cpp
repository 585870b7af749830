// The profile of one half of a position over a stretch of the grid in
// Google Highway vectors; the file is compiled once per instruction set and
// the widest one the processor has is chosen at run time.  Lanes that need
// the exponential (near the position) or the arc tangent (an absurd phase
// argument) take the scalar library functions, so every lane gets exactly
// the value of the scalar evaluation; the multiply-adds are fused on every
// instruction set (kernel/simd_arith-inl.h), so the sums are the same bits
// on every processor.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simulation/profile_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cmath>
#include <cstddef>

#include "hwy/highway.h"
#include "kernel/angle_constants.h"
#include "kernel/simd_arith-inl.h"
#include "simulation/profile_simd.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
namespace sa = simd_arith;

// The Gaussian term is 0 beyond this exponent.
constexpr float kLargestExponent = 110.0f;
// Room for the widest vector of floats.
constexpr std::size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);

template <class D, class V>
V ProfileLanes(D df, const ProfileSegmentTerms& s, V j, V current) {
  using T = float;
  const std::size_t lanes = hn::Lanes(df);
  const V zero = hn::Zero(df);
  const V x = hn::Sub(hn::Add(hn::Div(j, hn::Set(df, s.zsw)), hn::Set(df, s.psia)), hn::Set(df, s.pe));
  V f = zero;
  if (s.half.present) {
    auto m = hn::Not(hn::Lt(zero, zero));
    if (s.cut) m = hn::Not(hn::Gt(hn::Abs(x), hn::Set(df, s.halfw)));
    if (!hn::AllFalse(df, m)) {
      const V t = hn::Div(x, hn::Set(df, s.half.sig));
      const V g = hn::Mul(hn::Set(df, 0.5f), hn::Mul(t, t));
      // The exponential where it is not 0: near the position only.
      const auto near = hn::And(m, hn::Not(hn::Gt(g, hn::Set(df, kLargestExponent))));
      V e = zero;
      if (!hn::AllFalse(df, near)) {
        HWY_ALIGN T gl[kMaxLanes];
        HWY_ALIGN T el[kMaxLanes];
        HWY_ALIGN T nl[kMaxLanes];
        hn::Store(g, df, gl);
        hn::Store(hn::IfThenElseZero(near, hn::Set(df, 1.0f)), df, nl);
        for (std::size_t i = 0; i < lanes; ++i) el[i] = nl[i] != 0 ? std::exp(-gl[i]) : 0.0f;
        e = hn::Load(df, el);
      }
      const V u = hn::Div(x, hn::Set(df, s.half.hw));
      const V lor = hn::Div(hn::Set(df, s.half.cl), sa::MulAdd(df, u, u, hn::Set(df, 1.0f)));
      const V fv = hn::Mul(sa::MulAdd(df, e, hn::Set(df, s.half.cg), lor), hn::Set(df, s.half.scale));
      f = hn::IfThenElseZero(m, fv);
    }
  }
  const V vdet = hn::Mul(hn::Set(df, s.idet), f);
  V vdec = hn::Mul(hn::Set(df, s.idec), f);
  V interf = zero;
  if (s.interference) {
    const V ipq = hn::Set(df, s.ipq);
    const auto capped = hn::Le(ipq, vdec);
    const V prod = hn::Mul(hn::Sub(ipq, vdec), vdet);
    const auto live = hn::And(hn::Not(capped), hn::Gt(prod, zero));
    vdec = hn::IfThenElse(capped, ipq, vdec);
    if (!hn::AllFalse(df, live)) {
      const V arg = s.wph != 0 ? hn::Div(hn::Mul(hn::Set(df, s.sign), x), hn::Set(df, s.wph)) : zero;
      const V cosine = hn::Div(sa::NegMulAdd(df, arg, hn::Set(df, s.sin_b), hn::Set(df, s.cos_a)),
                               hn::Sqrt(sa::MulAdd(df, arg, arg, hn::Set(df, 1.0f))));
      V term = hn::Mul(hn::Mul(hn::Mul(hn::Set(df, 2.0f), hn::Sqrt(prod)), cosine), hn::Set(df, s.polint));
      // An absurd or undefined argument: the arc tangent, lane by lane.
      const auto odd = hn::And(live, hn::Not(hn::Le(hn::Abs(arg), hn::Set(df, kLargestPhaseArgument))));
      if (!hn::AllFalse(df, odd)) {
        HWY_ALIGN T al[kMaxLanes];
        HWY_ALIGN T pl[kMaxLanes];
        HWY_ALIGN T tl[kMaxLanes];
        HWY_ALIGN T ol[kMaxLanes];
        hn::Store(arg, df, al);
        hn::Store(prod, df, pl);
        hn::Store(term, df, tl);
        hn::Store(hn::IfThenElseZero(odd, hn::Set(df, 1.0f)), df, ol);
        for (std::size_t i = 0; i < lanes; ++i)
          if (ol[i] != 0)
            tl[i] = 2 * std::sqrt(pl[i]) * interference_cosine(s, al[i]) * s.polint;
        term = hn::Load(df, tl);
      }
      interf = hn::IfThenElseZero(live, term);
    }
  }
  const V add = sa::MulAdd(df, hn::Set(df, s.qfac), interf, hn::Mul(hn::Set(df, s.q2), hn::Sub(vdet, vdec)));
  return hn::Add(current, add);
}

void AddProfileSegment(const ProfileSegmentTerms& s, float* aint, long j0, long j1) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const long lanes = static_cast<long>(hn::Lanes(df));
  const auto iota = hn::Iota(di, 0);
  long j = j0;
  for (; j + lanes - 1 <= j1; j += lanes) {
    const auto jv = hn::ConvertTo(df, hn::Add(iota, hn::Set(di, static_cast<int>(j))));
    hn::StoreU(ProfileLanes(df, s, jv, hn::LoadU(df, aint + j)), df, aint + j);
  }
  if (j <= j1) {
    // The last points: through a full vector of copies.
    HWY_ALIGN float buf[kMaxLanes] = {};
    const long n = j1 - j + 1;
    for (long i = 0; i < n; ++i) buf[i] = aint[j + i];
    const auto jv = hn::ConvertTo(df, hn::Add(iota, hn::Set(di, static_cast<int>(j))));
    hn::Store(ProfileLanes(df, s, jv, hn::Load(df, buf)), df, buf);
    for (long i = 0; i < n; ++i) aint[j + i] = buf[i];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace talvo {

HWY_EXPORT(AddProfileSegment);

void add_profile_segment_simd(const ProfileSegmentTerms& s, float* aint, long j0, long j1) {
  if (j1 < j0) return;
  HWY_DYNAMIC_DISPATCH(AddProfileSegment)(s, aint, j0, j1);
}

float interference_cosine(const ProfileSegmentTerms& s, float a) {
  if (!(std::fabs(a) <= kLargestPhaseArgument)) return std::cos(kHalfPiF + std::atan(a) + s.phitr);
  return (s.cos_a - a * s.sin_b) / std::sqrt(1 + a * a);
}

}  // namespace talvo
#endif  // HWY_ONCE
