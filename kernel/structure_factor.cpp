/*
 * Computes the structure factor of one reflection, as amplitude, phase, A and B, from a structure
 * view. The usual route prepares the operator terms and type factors, weights the atoms of two
 * blocks, adds them into a shared set of partial sums and reduces those to a result. When the view
 * has no fixed-point coordinates, or a quadratic form leaves its range, that work is dropped and
 * the whole reflection is summed again in plain floats, where faults are recorded atom by atom.
 * Work arrays and the fault list live in the caller's scratch, and the type factors must be filled
 * before atoms are weighted with them.
 */
#include "kernel/structure_factor.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>

#include "kernel/f0.h"
#include "kernel/structure_factor_simd.h"

namespace talvo {

namespace {

// Number of partial sums for A and for B. Atom n goes to slot n mod kSlots in the scalar and the
// vector code alike, so both add in the same order.
constexpr int kSlots = StructureView::kBlock;
// A quadratic form beyond the reals goes to the record's arithmetic (see
// structure_factor_simd.cpp).
constexpr float kLargestQ = 3.40282347e38f;

enum class Radiation { xray, neutron };
enum class Path { simd, scalar };

// The operator terms of reflection hkl: transformed indices wrapped to 32
// bits (the phase needs them modulo 2^32 only), the phase offset h . t
// exactly from the twelfths, and the float products of the quadratic form
// as the record's arithmetic forms them.
void operator_terms(const StructureView& v, int h, int k, int l, OperatorTerms& t) {
  // The index transform is the row vector h times R, so each component runs down a column of r.
  // The 1LL factors make the products 64 bits wide before they are added.
  t.count = static_cast<int>(v.ops.size());
  for (int i = 0; i < t.count; ++i) {
    const ExactOp& op = v.ops[static_cast<std::size_t>(i)];
    const long long hs = 1LL * h * op.r[0][0] + 1LL * k * op.r[1][0] + 1LL * l * op.r[2][0];
    const long long ks = 1LL * h * op.r[0][1] + 1LL * k * op.r[1][1] + 1LL * l * op.r[2][1];
    const long long ls = 1LL * h * op.r[0][2] + 1LL * k * op.r[1][2] + 1LL * l * op.r[2][2];
    // The cast through an unsigned type wraps negative indices modulo 2^32: -1 becomes 4294967295,
    // and a coordinate times that wraps to minus the coordinate, which is the right phase.
    t.hx[i] = static_cast<std::uint32_t>(static_cast<unsigned long long>(hs));
    t.hy[i] = static_cast<std::uint32_t>(static_cast<unsigned long long>(ks));
    t.hz[i] = static_cast<std::uint32_t>(static_cast<unsigned long long>(ls));
    double turns = 0.0;
    if (op.exact) {
      const long long m = 1LL * h * op.t12[0] + 1LL * k * op.t12[1] + 1LL * l * op.t12[2];
      // The remainder of a negative m is negative in C++, hence the second step: h = -1 with a
      // shift of 3 twelfths gives m = -3, then 9, then 0.75 of a turn.
      turns = static_cast<double>(((m % 12) + 12) % 12) / 12.0;
    } else {
      const double p = static_cast<double>(h) * op.t[0] + static_cast<double>(k) * op.t[1] +
                       static_cast<double>(l) * op.t[2];
      // Only the fraction of a turn is kept. A value that is not finite is replaced by 0 because
      // its conversion to an integer below would be undefined.
      turns = std::isfinite(p) ? p - std::floor(p) : 0.0;
    }
    // 0.75 of a turn becomes 3221225472. A fraction just below 1 can round up to 2^32, which the
    // mask turns into 0, the same phase.
    t.p[i] = static_cast<std::uint32_t>(
        static_cast<unsigned long long>(std::nearbyint(turns * 4294967296.0)) & 0xFFFFFFFFull);
    const float fh = static_cast<float>(hs);
    const float fk = static_cast<float>(ks);
    const float fl = static_cast<float>(ls);
    t.hh[i] = fh * fh;
    t.kk[i] = fk * fk;
    t.ll[i] = fl * fl;
    t.hk[i] = fh * fk;
    t.hl[i] = fh * fl;
    t.kl[i] = fk * fl;
  }
}

// The scalar twin of block_sums_simd: the same phase reduction and the same
// slots, one term at a time.
bool block_sums_scalar(const StructureView::Block& block, const float* ca, const float* cb,
                       const OperatorTerms& ops, bool complete, bool per_term_t, float* acc_a,
                       float* acc_b) {
  constexpr float kTurnUnit = 1.46291807926715968e-9f;
  // A form out of range only clears this flag and the loop runs on; the caller must then discard
  // what was added to acc_a and acc_b.
  bool valid = true;
  for (int n = 0; n < block.count; ++n) {
    const auto u = static_cast<std::size_t>(n);
    float c = 0.0f;
    float s = 0.0f;
    for (int i = 0; i < ops.count; ++i) {
      const std::uint32_t turns =
          block.fx[u] * ops.hx[i] + block.fy[u] * ops.hy[i] + block.fz[u] * ops.hz[i] + ops.p[i];
      // Reading the wrapped sum as signed puts the phase in [-pi, pi): 3221225472 becomes
      // -1073741824 and phi about -1.5708, so 0.75 of a turn is taken as minus a quarter.
      const float phi = static_cast<float>(static_cast<std::int32_t>(turns)) * kTurnUnit;
      float t = 1.0f;
      if (per_term_t) {
        // The order of these fused products matches QuadraticForm in the vector code; another
        // order could round differently.
        float q = block.b11[u] * ops.hh[i];
        q = std::fma(block.b22[u], ops.kk[i], q);
        q = std::fma(block.b33[u], ops.ll[i], q);
        q = std::fma(block.b12x2[u], ops.hk[i], q);
        q = std::fma(block.b13x2[u], ops.hl[i], q);
        q = std::fma(block.b23x2[u], ops.kl[i], q);
        // Written as a negated test so that a q that is no number fails too, along with negative
        // and infinite ones.
        if (!(q >= 0.0f && q <= kLargestQ)) valid = false;
        t = std::exp(-q);
      }
      c += t * std::cos(phi);
      if (complete) s += t * std::sin(phi);
    }
    const int slot = n % kSlots;
    if (complete) {
      // The complex product (ca + i cb)(c + i s), with c and s already summed over the operators.
      acc_a[slot] += ca[u] * c - cb[u] * s;
      acc_b[slot] += cb[u] * c + ca[u] * s;
    } else {
      // For a list with implied inversion images the sines of an atom and its image cancel, so the
      // cosine sum alone enters both A and B.
      acc_a[slot] += ca[u] * c;
      acc_b[slot] += cb[u] * c;
    }
  }
  return valid;
}

// Gives one T per atom from a single set of index products, for atoms whose T does not change with
// the operator. t must have room for block.count values; all of them are written even when the
// result is false.
bool block_temperature_scalar(const StructureView::Block& block, float hh, float kk, float ll,
                              float hk, float hl, float kl, float* t) {
  bool valid = true;
  for (int n = 0; n < block.count; ++n) {
    const auto u = static_cast<std::size_t>(n);
    float q = block.b11[u] * hh;
    q = std::fma(block.b22[u], kk, q);
    q = std::fma(block.b33[u], ll, q);
    q = std::fma(block.b12x2[u], hk, q);
    q = std::fma(block.b13x2[u], hl, q);
    q = std::fma(block.b23x2[u], kl, q);
    if (!(q >= 0.0f && q <= kLargestQ)) valid = false;
    t[u] = std::exp(-q);
  }
  return valid;
}

// f (real part) and f'' of every type at s; types of no X-ray data scatter
// nothing.
void type_factors(const StructureView& v, Radiation kind, float stl, StructureFactorScratch& w) {
  const std::size_t n = v.types.size();
  // Refilling with zeros matters: X-ray types at or beyond xray_types, and f'' for neutrons, are
  // not set below and must not keep values of an earlier call.
  w.ff.assign(n, 0.0f);
  w.fpp.assign(n, 0.0f);
  for (std::size_t j = 0; j < n; ++j) {
    const ScatteringType& t = v.types[j];
    if (kind == Radiation::neutron) {
      w.ff[j] = t.fp;
    } else if (static_cast<int>(j) < v.xray_types) {
      const float f = f0(t.formfa, stl) + t.fp;
      // Only the real part is cut: with f0 = 3 and f' = -4 the factor is 0, while f'' still counts
      // in full.
      w.ff[j] = f < 0.0f ? 0.0f : f;
      w.fpp[j] = t.fpp;
    }
  }
}

// The bound on type numbers that may scatter. Those with X-ray data come first in the type list,
// so one comparison is enough to exclude the others.
int type_limit(const StructureView& v, Radiation kind) {
  return kind == Radiation::xray ? v.xray_types : static_cast<int>(v.types.size());
}

StructureFactorResult finish(float a, float b) {
  StructureFactorResult r;
  r.a = a;
  r.b000 = b;
  r.fabs = std::sqrt(a * a + b * b);
  r.phase = structure_phase(a, b);
  // The amplitude and phase are zeroed here, but a and b keep the sums as they came out.
  if (!std::isfinite(r.fabs) || !std::isfinite(r.phase)) {
    r.fabs = r.phase = 0.0f;
    r.status = StructureFactorStatus::not_finite;
  }
  return r;
}

// The structure factor from the sums of every atom over the operators
// (w.c_sum, w.s_sum): each atom by its occupancy and scattering factor.
StructureFactorResult combined_sums(const StructureView& v, Radiation kind, float stl,
                                    StructureFactorScratch& w) {
  const std::size_t nat = static_cast<std::size_t>(v.nat);
  if (v.icent == 1) {
    // Adds the inversion images, whose cosines equal those of the listed operators. On the block
    // route this doubling is already in the block weights, so it must not be applied there again.
    for (std::size_t n = 0; n < nat; ++n) w.c_sum[n] *= 2.0f;
  }

  type_factors(v, kind, stl, w);
  const int ntypes = type_limit(v, kind);
  const bool complete = v.icent == 2;
  float a = 0.0f;
  float b = 0.0f;
  for (std::size_t n = 0; n < nat; ++n) {
    const int j = v.type[n];
    // Atoms without a usable type add nothing; the test also keeps the index into w.ff and w.fpp
    // in range.
    if (j < 0 || j >= ntypes) continue;
    const auto u = static_cast<std::size_t>(j);
    const float wt = v.occupancy[n];
    const float ff = w.ff[u];
    const float f2 = w.fpp[u];
    if (kind == Radiation::neutron) {
      a += wt * ff * w.c_sum[n];
      if (complete) b += wt * ff * w.s_sum[n];
    } else if (complete) {
      a += wt * (ff * w.c_sum[n] - f2 * w.s_sum[n]);
      b += wt * (f2 * w.c_sum[n] + ff * w.s_sum[n]);
    } else {
      a += wt * ff * w.c_sum[n];
      // With the sines cancelled, f'' is the only source of an imaginary part.
      b += wt * f2 * w.c_sum[n];
    }
  }
  return finish(a, b);
}


// The sums in the record's float arithmetic: operators outer, atoms inner,
// every quadratic form checked and reported in that order.
StructureFactorResult plain_sums(const StructureView& v, Radiation kind, int h, int k, int l,
                                 float stl, StructureFactorScratch& w) {
  // Needed here as well as in fast_sums, since the plain entry points come straight to this
  // function.
  w.faults.clear();
  const std::size_t nat = static_cast<std::size_t>(v.nat);
  w.c_sum.assign(nat, 0.0f);
  w.s_sum.assign(nat, 0.0f);
  for (const ExactOp& op : v.ops) {
    // The transformed indices in 64 bits: three indices of a large cell
    // can sum beyond the 32-bit range.  The products of the quadratic form
    // in floats: for indices below 2^24 they equal the exact products
    // rounded once.
    const long long hs = 1LL * h * op.r[0][0] + 1LL * k * op.r[1][0] + 1LL * l * op.r[2][0];
    const long long ks = 1LL * h * op.r[0][1] + 1LL * k * op.r[1][1] + 1LL * l * op.r[2][1];
    const long long ls = 1LL * h * op.r[0][2] + 1LL * k * op.r[1][2] + 1LL * l * op.r[2][2];
    const float p = static_cast<float>(h) * op.t[0] + static_cast<float>(k) * op.t[1] +
                    static_cast<float>(l) * op.t[2];
    const float fh = static_cast<float>(hs);
    const float fk = static_cast<float>(ks);
    const float fl = static_cast<float>(ls);
    const float hh = fh * fh, kk = fk * fk, ll = fl * fl;
    const float hk = fh * fk, hl = fh * fl, kl = fk * fl;
    for (std::size_t n = 0; n < nat; ++n) {
      const std::array<float, 3>& x = v.x[n];
      const std::array<float, 6>& b = v.beta[n];
      const float phi = kTwoPiPhaseF * (fh * x[0] + fk * x[1] + fl * x[2] + p);
      const float q = b[0] * hh + b[1] * kk + b[2] * ll + 2.0f * b[3] * hk + 2.0f * b[4] * hl +
                      2.0f * b[5] * kl;
      const float t = std::exp(-q);
      // A form without a value (terms of opposite sign beyond the range of
      // the reals) is no more positive definite than a negative one.
      if (q < 0.0f || std::isnan(q)) {
        TemperatureFault f;
        f.atom = static_cast<int>(n) + 1;
        f.h = hs;
        f.k = ks;
        f.l = ls;
        f.q = q;
        f.t = t;
        f.beta = b;
        // A slightly negative form can be harmless: q = -1e-9 gives a T that rounds to 1 in float,
        // so it is recorded and the sum goes on. q = -0.01 gives about 1.01 and is fatal.
        f.fatal = t > 1.0f || std::isnan(t);
        w.faults.push_back(f);
        if (f.fatal) {
          // The partial sums are abandoned, so amplitude, phase, A and B stay at 0. The fault is
          // both in the result and last in w.faults, after any milder ones.
          StructureFactorResult r;
          r.status = StructureFactorStatus::temperature_fault;
          r.fault = f;
          return r;
        }
      }
      w.c_sum[n] += t * std::cos(phi);
      w.s_sum[n] += t * std::sin(phi);
    }
  }
  return combined_sums(v, kind, stl, w);
}

// Per-atom factors of a block: the block's weight (occupancy, doubled for a
// centrosymmetric list) times T where it is given, times f0 + f' (or b) and
// f''; 0 for padding and types beyond ntypes.  Every slot is written.
void block_factors(SimdTarget simd, const StructureView::Block& block, Path path, int ntypes,
                   const StructureFactorScratch& w, const float* t, std::vector<float>& ca,
                   std::vector<float>& cb) {
  ca.resize(static_cast<std::size_t>(block.count));
  cb.resize(static_cast<std::size_t>(block.count));
  // The vector code looks up entry 0 for atoms it masks out, so it needs at least one type. With
  // none, the loop below writes the zeros without touching the tables.
  if (path == Path::simd && ntypes > 0) {
    block_factors_simd(simd, block, w.ff.data(), w.fpp.data(), ntypes, t, ca.data(), cb.data());
    return;
  }
  for (int n = 0; n < block.count; ++n) {
    const auto u = static_cast<std::size_t>(n);
    const int j = block.type[u];
    if (j < 0 || j >= ntypes) {
      ca[u] = cb[u] = 0.0f;
      continue;
    }
    const float wt = block.weight[u] * (t ? t[u] : 1.0f);
    ca[u] = wt * w.ff[static_cast<std::size_t>(j)];
    cb[u] = wt * w.fpp[static_cast<std::size_t>(j)];
  }
}

StructureFactorResult fast_sums(const StructureView& v, Radiation kind, Path path, int h, int k,
                                int l, float stl, StructureFactorScratch& w) {
  if (!v.fixed_point) return plain_sums(v, kind, h, k, l, stl, w);
  // A call that finishes on the block route thus leaves the list empty; a fallback lets plain_sums
  // fill it.
  w.faults.clear();
  OperatorTerms ops;
  operator_terms(v, h, k, l, ops);
  type_factors(v, kind, stl, w);
  const int ntypes = type_limit(v, kind);
  const bool complete = v.icent == 2;
  // Both blocks add into these same slots, first the invariant atoms, then the general ones.
  alignas(64) float acc_a[kSlots] = {};
  alignas(64) float acc_b[kSlots] = {};

  if (v.invariant.count > 0) {
    // One T per atom from the indices themselves.
    const float fh = static_cast<float>(h), fk = static_cast<float>(k), fl = static_cast<float>(l);
    // s_sum is borrowed here to hold T. That does not disturb a fallback, because plain_sums
    // assigns the array afresh.
    w.s_sum.resize(static_cast<std::size_t>(v.invariant.count));
    const bool ok =
        path == Path::simd
            ? block_temperature_simd(v.simd, v.invariant, fh * fh, fk * fk, fl * fl, fh * fk, fh * fl,
                                     fk * fl, w.s_sum.data())
            : block_temperature_scalar(v.invariant, fh * fh, fk * fk, fl * fl, fh * fk, fh * fl,
                                       fk * fl, w.s_sum.data());
    if (!ok) return plain_sums(v, kind, h, k, l, stl, w);
    // T goes into ca and cb here, so the sums below are called with per_term_t false; passing true
    // would apply it twice.
    block_factors(v.simd, v.invariant, path, ntypes, w, w.s_sum.data(), w.ca, w.cb);
    const bool sums_ok =
        path == Path::simd
            ? block_sums_simd(v.simd, v.invariant, w.ca.data(), w.cb.data(), ops, complete, false, acc_a,
                              acc_b)
            : block_sums_scalar(v.invariant, w.ca.data(), w.cb.data(), ops, complete, false,
                                acc_a, acc_b);
    if (!sums_ok) return plain_sums(v, kind, h, k, l, stl, w);
  }
  if (v.general.count > 0) {
    // No T is passed, since for these atoms it depends on the operator and is applied term by
    // term. ca and cb are overwritten, which is fine once the invariant block has been summed.
    block_factors(v.simd, v.general, path, ntypes, w, nullptr, w.ca, w.cb);
    const bool ok = path == Path::simd
                        ? block_sums_simd(v.simd, v.general, w.ca.data(), w.cb.data(), ops, complete, true,
                                          acc_a, acc_b)
                        : block_sums_scalar(v.general, w.ca.data(), w.cb.data(), ops, complete,
                                            true, acc_a, acc_b);
    // The restart covers the invariant atoms too; their share in acc_a and acc_b is simply
    // dropped.
    if (!ok) return plain_sums(v, kind, h, k, l, stl, w);
  }
  float a = 0.0f;
  float b = 0.0f;
  for (int s = 0; s < kSlots; ++s) {
    a += acc_a[s];
    b += acc_b[s];
  }
  return finish(a, b);
}

StructureFactorResult beyond_range() {
  StructureFactorResult r;
  r.status = StructureFactorStatus::beyond_range;
  return r;
}

}  // namespace

StructureFactorResult xray_structure_factor(const StructureView& v, int h, int k, int l, float stl,
                                            StructureFactorScratch& scratch) {
  if (stl > 6.0f) {
    // The sums are not run on this branch, so reports of an earlier call would otherwise remain in
    // the scratch.
    scratch.faults.clear();
    return beyond_range();
  }
  return fast_sums(v, Radiation::xray, Path::simd, h, k, l, stl, scratch);
}

StructureFactorResult neutron_structure_factor(const StructureView& v, int h, int k, int l,
                                               StructureFactorScratch& scratch) {
  // The 0 for stl is a filler: type_factors does not read it for neutrons.
  return fast_sums(v, Radiation::neutron, Path::simd, h, k, l, 0.0f, scratch);
}

StructureFactorResult xray_structure_factor_scalar(const StructureView& v, int h, int k, int l,
                                                   float stl, StructureFactorScratch& scratch) {
  if (stl > 6.0f) {
    scratch.faults.clear();
    return beyond_range();
  }
  // Takes the same block route as the vector version, including the fallback to plain_sums, but
  // with the scalar loops.
  return fast_sums(v, Radiation::xray, Path::scalar, h, k, l, stl, scratch);
}

StructureFactorResult xray_structure_factor_plain(const StructureView& v, int h, int k, int l,
                                                  float stl, StructureFactorScratch& scratch) {
  if (stl > 6.0f) {
    scratch.faults.clear();
    return beyond_range();
  }
  return plain_sums(v, Radiation::xray, h, k, l, stl, scratch);
}

StructureFactorResult neutron_structure_factor_plain(const StructureView& v, int h, int k, int l,
                                                     StructureFactorScratch& scratch) {
  return plain_sums(v, Radiation::neutron, h, k, l, 0.0f, scratch);
}

float structure_phase(float a, float b) {
  if (a > 0.0f && b == 0.0f) return 0.0f;
  // The axes are settled before atan2 so that a negative zero in b cannot matter: atan2(-0, -1)
  // would give -pi, where this gives pi.
  if (a < 0.0f && b == 0.0f) return kPiF;
  if (a == 0.0f && b > 0.0f) return kHalfPiPhaseF;
  if (a == 0.0f && b < 0.0f) return -kHalfPiPhaseF;
  if (a == 0.0f && b == 0.0f) return 0.0f;
  float phase = std::atan2(b, a);
  // Small negative angles are left alone, so noise around 0 does not jump to nearly 2 pi: -0.0005
  // stays, while a = 1, b = -1 gives -0.7854 and becomes 5.4978.
  if (phase < -0.001f) phase += kTwoPiF;
  return phase;
}

long long structure_factor_terms(const StructureView& v) {
  // Both factors are widened first, so the product is formed in long long.
  return static_cast<long long>(v.nat) * static_cast<long long>(v.ops.size());
}

}  // namespace talvo
