/*
 * Forms the cosine and sine sums of each atom over the symmetry operators in float arithmetic, and
 * turns a finished A and B into |F| and phase. structure_sums leaves its results in the work
 * arrays sf_c and sf_s of the record, which the next reflection overwrites, so they must be used
 * before it is called again. store_structure_factor takes A and B from its caller and gets the
 * angle from structure_phase. Failures are written to d.out and set errflag.
 */
#include "kernel/structure_sums.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>

#include "record/messages.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// The coefficients of an operator are whole numbers held as reals.
int whole(float c) { return static_cast<int>(std::lround(c)); }

}  // namespace

// The shortest of the three arrays limits the count: ntypes = 5 with only 4 entries in formfa
// gives 4, and a negative ntypes gives 0.
int type_count(const intensity_data& d) {
  std::size_t n = std::min({d.formfa.size(), d.fjs.size(), d.fj2s.size()});
  return static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(d.ntypes, 0))));
}

int structure_sums(intensity_data& d, int h, int k, int l, SumsFor kind) {
  static const Layout q_xray(
      "/,/,'The quadratic form for hkl = ',3I5,/,/,"
      "'   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l =',F10.2,/,/,"
      "' of the atom',I4,' is not positive definite',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  static const Layout t_xray(
      "/,/,'Temperature factor for hkl = ',3I5,/,/,"
      "' T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l) =',F10.3,/,/,"
      "' of the atom',I4,' is greater than 1!',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  static const Layout q_neutron(
      "/,/,'The quadratic form for hkl = ',3I5,/,/,"
      "'   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l',/,/,"
      "' of the atom',I4,' is not positive definite',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  static const Layout t_neutron(
      "/,/,'Temperature factor for hkl = ',3I5,/,/,"
      "' T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l)',/,/,"
      "' of the atom',I4,' is greater than 1!',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");

  // Atoms and types beyond the arrays of the record are never touched.
  const std::size_t nat = std::min({static_cast<std::size_t>(std::max(d.nat, 0)), d.xa.size(),
                                    d.bt.size(), d.afact.size(), d.fnr.size()});
  const int ns = std::clamp(d.ns, 0, static_cast<int>(d.ops.size()));
  const std::size_t ntypes = static_cast<std::size_t>(type_count(d));
  try {
    // The arrays only grow, so they may be longer than nat; the loops below stop at nat.
    if (d.sf_c.size() < nat) {
      d.sf_c.resize(nat);
      d.sf_s.resize(nat);
    }
    if (d.sf_ff.size() < ntypes) d.sf_ff.resize(ntypes);
  } catch (const std::exception&) {   // bad_alloc or length_error
    atom_storage_failure(d);
    d.errflag = 1;
    return -1;
  }

  // Taken after the resizing, which can move the storage.
  float* const c_sum = d.sf_c.data();
  float* const s_sum = d.sf_s.data();
  // The sums are accumulated with +=, and the arrays still hold those of the previous reflection.
  std::fill_n(c_sum, nat, 0.0f);
  std::fill_n(s_sum, nat, 0.0f);

  for (int i = 0; i < ns; ++i) {
    const SymOp& op = d.ops[i];
    // The transformed indices in 64 bits: three indices of a large cell
    // can sum beyond the 32-bit range.  The products of the quadratic form
    // in floats: for indices below 2^24 they equal the exact products
    // rounded once.
    const long long hs = 1LL * h * whole(op.c[0][0]) + 1LL * k * whole(op.c[1][0]) +
                         1LL * l * whole(op.c[2][0]);
    const long long ks = 1LL * h * whole(op.c[0][1]) + 1LL * k * whole(op.c[1][1]) +
                         1LL * l * whole(op.c[2][1]);
    const long long ls = 1LL * h * whole(op.c[0][2]) + 1LL * k * whole(op.c[1][2]) +
                         1LL * l * whole(op.c[2][2]);
    // The offset uses the untransformed h, k, l, since h . (R x + t) = (h R) . x + h . t.
    const float p = static_cast<float>(h) * op.t[0] + static_cast<float>(k) * op.t[1] +
                    static_cast<float>(l) * op.t[2];
    const float fh = static_cast<float>(hs);
    const float fk = static_cast<float>(ks);
    const float fl = static_cast<float>(ls);
    const float hh = fh * fh;
    const float kk = fk * fk;
    const float ll = fl * fl;
    const float hk = fh * fk;
    const float hl = fh * fl;
    const float kl = fk * fl;
    // Indices for the messages (I5 shows asterisks beyond its width).
    const auto shown = [](long long v) {
      // Clamped before the narrowing, so that 3000000000, for example, becomes 99999999 and still
      // overflows the I5 field.
      return static_cast<int>(std::clamp<long long>(v, -99999999, 99999999));
    };

    for (std::size_t n = 0; n < nat; ++n) {
      const std::array<float, 3>& x = d.xa[n];
      const std::array<float, 6>& b = d.bt[n];
      const float phi = 6.283185f * (fh * x[0] + fk * x[1] + fl * x[2] + p);
      const float q = b[0] * hh + b[1] * kk + b[2] * ll + 2.0f * b[3] * hk + 2.0f * b[4] * hl +
                      2.0f * b[5] * kl;
      const float t = std::exp(-q);
      // A form without a value (terms of opposite sign beyond the range of
      // the reals) is no more positive definite than a negative one.
      if (q < 0.0f || std::isnan(q)) {
        const int atom = static_cast<int>(n) + 1;
        const std::span<const float> beta(b);
        const int hs5 = shown(hs), ks5 = shown(ks), ls5 = shown(ls);
        if (kind == SumsFor::xray) {
          write_records(d.out, q_xray, {hs5, ks5, ls5, q, atom, beta});
        } else {
          write_records(d.out, q_neutron, {hs5, ks5, ls5, atom, beta});
        }
        // A negative form alone does not end the sum. With q = -1e-9, t rounds to exactly 1, so
        // only the first message is printed and the atom still counts; with q = -0.01, t is about
        // 1.01 and the run stops. A NaN in q carries over to t and stops it too.
        if (t > 1.0f || std::isnan(t)) {
          if (kind == SumsFor::xray) {
            write_records(d.out, t_xray, {hs5, ks5, ls5, t, atom, beta});
          } else {
            write_records(d.out, t_neutron, {hs5, ks5, ls5, atom, beta});
          }
          d.errflag = 1;
          return -1;
        }
      }
      c_sum[n] += t * std::cos(phi);
      s_sum[n] += t * std::sin(phi);
    }
  }
  // With icent = 1 only half of the operators are held. The inverse of each has the phase -phi,
  // which repeats the cosine and cancels the sine, so only c_sum is doubled; s_sum keeps the sum
  // over the held half.
  if (d.icent == 1) {
    for (std::size_t n = 0; n < nat; ++n) c_sum[n] *= 2.0f;
  }
  return static_cast<int>(nat);
}

// With ntypes = 3, type 3.0 gives 2, while 4.0, 0.5 and a NaN give -1. n counts from 0 and must
// lie inside d.fnr, as it is not checked here.
int atom_type_index(const intensity_data& d, int n, int ntypes) {
  const float type = d.fnr[static_cast<std::size_t>(n)];
  if (!(type >= 1.0f && type < static_cast<float>(ntypes) + 1.0f)) return -1;
  return static_cast<int>(type) - 1;
}

void store_structure_factor(intensity_data& d, int h, int k, int l, float a, float b,
                            float& fbetr, float& phase) {
  const float f = std::sqrt(a * a + b * b);
  const float p = structure_phase(a, b);
  // Both values are tested before anything is stored, so after a failure fbetr, phase and b000
  // keep what they held. Finite sums can fail as well: a = 1e20 has a square beyond the float
  // range, which makes f infinite.
  if (!std::isfinite(f) || !std::isfinite(p)) {
    static const Layout msg(
        "/,/,'The structure factor for hkl = ',3I5,' cannot be computed',/,/,"
        "'please check the atom parameters, f'' and f'''' and the symmetry operators'");
    write_records(d.out, msg, {h, k, l});
    d.errflag = 1;
    return;
  }
  fbetr = f;
  d.b000 = b;
  phase = p;
}

// The axes are answered first with fixed constants, and a zero F gets phase 0. A NaN in a or b
// fails all these tests, passes through atan2 and is caught by the finiteness test in
// store_structure_factor.
float structure_phase(float a, float b) {
  if (a > 0.0f && b == 0.0f) return 0.0f;
  if (a < 0.0f && b == 0.0f) return 3.1415927f;
  if (a == 0.0f && b > 0.0f) return 1.5707963f;
  // This value stays negative: a = 0, b = -2 gives -1.5707963, not 4.712389.
  if (a == 0.0f && b < 0.0f) return -1.5707963f;
  if (a == 0.0f && b == 0.0f) return 0.0f;
  float phase = std::atan2(b, a);
  // a = 1, b = -1 gives -0.785 and is moved to 5.498. Angles just below zero are left alone, so
  // rounding noise in b does not throw a phase near 0 up to nearly 2 pi: a = 1000, b = -0.5 stays
  // at -0.0005.
  if (phase < -0.001f) phase += 6.2831855f;
  return phase;
}

}  // namespace talvo
