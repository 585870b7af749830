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
#include <algorithm>
#include <cstddef>
#include <vector>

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

// The psi of the grid points j: j / zsw + psia.
template <class D, class V>
V GridPsi(D df, const ProfileSegmentTerms& s, V j) {
  return hn::Add(hn::Div(j, hn::Set(df, s.zsw)), hn::Set(df, s.psia));
}

// Beyond |x| > far the Gaussian term is 0: there |x / sig| >= 16 (16 sig
// is exact, the rounding of the quotient monotonic), so the exponent
// 0.5 (x / sig)^2 >= 128 lies beyond kLargestExponent.  Infinite (no such
// bound) for a width of no finite positive size.
float GaussianReach(const ProfileSegmentTerms& s) {
  const float sig = std::fabs(s.half.sig);
  const float far = 16.0f * sig;
  return sig > 0 && std::isfinite(far) ? far : INFINITY;
}

// exp(-g) in the lanes of near, 0 in the others: the scalar library
// function lane by lane (out of line: only lanes near a position take it).
template <class D, class V, class M>
HWY_NOINLINE V GaussianLanes(D df, V g, M near) {
  using T = float;
  const std::size_t lanes = hn::Lanes(df);
  HWY_ALIGN T gl[kMaxLanes];
  HWY_ALIGN T el[kMaxLanes];
  HWY_ALIGN T nl[kMaxLanes];
  hn::Store(g, df, gl);
  hn::Store(hn::IfThenElseZero(near, hn::Set(df, 1.0f)), df, nl);
  for (std::size_t i = 0; i < lanes; ++i) el[i] = nl[i] != 0 ? std::exp(-gl[i]) : 0.0f;
  return hn::Load(df, el);
}

// The interference term of the lanes of odd through the arc tangent, the
// other lanes of term kept (out of line: absurd arguments only).
template <class D, class V, class M>
HWY_NOINLINE V ArcTangentLanes(D df, const ProfileSegmentTerms& s, V arg, V prod, V term, M odd) {
  using T = float;
  const std::size_t lanes = hn::Lanes(df);
  HWY_ALIGN T al[kMaxLanes];
  HWY_ALIGN T pl[kMaxLanes];
  HWY_ALIGN T tl[kMaxLanes];
  HWY_ALIGN T ol[kMaxLanes];
  hn::Store(arg, df, al);
  hn::Store(prod, df, pl);
  hn::Store(term, df, tl);
  hn::Store(hn::IfThenElseZero(odd, hn::Set(df, 1.0f)), df, ol);
  for (std::size_t i = 0; i < lanes; ++i)
    if (ol[i] != 0) tl[i] = 2 * std::sqrt(pl[i]) * interference_cosine(s, al[i]) * s.polint;
  return hn::Load(df, tl);
}

template <class D, class V>
HWY_INLINE V ProfileLanes(D df, const ProfileSegmentTerms& s, float far, V psi, V current) {
  const V zero = hn::Zero(df);
  const V x = hn::Sub(psi, hn::Set(df, s.pe));
  V f = zero;
  if (s.half.present) {
    auto m = hn::Not(hn::Lt(zero, zero));
    if (s.cut) m = hn::Not(hn::Gt(hn::Abs(x), hn::Set(df, s.halfw)));
    if (!hn::AllFalse(df, m)) {
      V e = zero;
      // The Gaussian term only where some lane may lie near the position;
      // elsewhere it is 0 in every lane, as the exponent shows.
      if (!hn::AllFalse(df, hn::And(m, hn::Not(hn::Gt(hn::Abs(x), hn::Set(df, far)))))) {
        const V t = hn::Div(x, hn::Set(df, s.half.sig));
        const V g = hn::Mul(hn::Set(df, 0.5f), hn::Mul(t, t));
        // The exponential where it is not 0: near the position only.
        const auto near = hn::And(m, hn::Not(hn::Gt(g, hn::Set(df, kLargestExponent))));
        if (!hn::AllFalse(df, near)) e = GaussianLanes(df, g, near);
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
      if (!hn::AllFalse(df, odd)) term = ArcTangentLanes(df, s, arg, prod, term, odd);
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
  const float far = GaussianReach(s);
  const float* const grid = s.grid;
  long j = j0;
  for (; j + lanes - 1 <= j1; j += lanes) {
    const auto psi = grid != nullptr
                         ? hn::LoadU(df, grid + j)
                         : GridPsi(df, s, hn::ConvertTo(df, hn::Add(iota, hn::Set(di, static_cast<int>(j)))));
    hn::StoreU(ProfileLanes(df, s, far, psi, hn::LoadU(df, aint + j)), df, aint + j);
  }
  if (j <= j1) {
    // The last points: through a full vector of copies.
    HWY_ALIGN float buf[kMaxLanes] = {};
    const long n = j1 - j + 1;
    for (long i = 0; i < n; ++i) buf[i] = aint[j + i];
    auto psi = GridPsi(df, s, hn::ConvertTo(df, hn::Add(iota, hn::Set(di, static_cast<int>(j)))));
    if (grid != nullptr) {
      HWY_ALIGN float pb[kMaxLanes];
      hn::Store(psi, df, pb);
      for (long i = 0; i < n; ++i) pb[i] = grid[j + i];
      psi = hn::Load(df, pb);
    }
    hn::Store(ProfileLanes(df, s, far, psi, hn::Load(df, buf)), df, buf);
    for (long i = 0; i < n; ++i) aint[j + i] = buf[i];
  }
}

void ProfileGrid(float zsw, float psia, float* psi, long n) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const long lanes = static_cast<long>(hn::Lanes(df));
  const auto iota = hn::Iota(di, 0);
  ProfileSegmentTerms s;
  s.zsw = zsw;
  s.psia = psia;
  HWY_ALIGN float buf[kMaxLanes];
  for (long j = 0; j < n; j += lanes) {
    hn::Store(GridPsi(df, s, hn::ConvertTo(df, hn::Add(iota, hn::Set(di, static_cast<int>(j))))), df, buf);
    for (long i = 0; i < lanes && j + i < n; ++i) psi[j + i] = buf[i];
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace talvo {

HWY_EXPORT(AddProfileSegment);
HWY_EXPORT(ProfileGrid);

std::vector<float> profile_grid(float zsw, float psia, long n, SimdTarget simd) {
  std::vector<float> psi(static_cast<std::size_t>(std::max(n, 0L)));
  if (n > 0) (*HWY_DISPATCH_TABLE(ProfileGrid)[simd_dispatch_index(simd)])(zsw, psia, psi.data(), n);
  return psi;
}

void add_profile_segment_simd(const ProfileSegmentTerms& s, float* aint, long j0, long j1) {
  if (j1 < j0) return;
  (*HWY_DISPATCH_TABLE(AddProfileSegment)[simd_dispatch_index(s.simd)])(s, aint, j0, j1);
}

float interference_cosine(const ProfileSegmentTerms& s, float a) {
  if (!(std::fabs(a) <= kLargestPhaseArgument)) return std::cos(kHalfPiF + std::atan(a) + s.phitr);
  return (s.cos_a - a * s.sin_b) / std::sqrt(1 + a * a);
}

}  // namespace talvo
#endif  // HWY_ONCE
