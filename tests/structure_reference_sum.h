// Random structures in a run record and their structure factor summed in
// double precision straight from the record (every operator and, for a
// centrosymmetric list, its inversion image; translations taken as the
// twelfths they stand for), for the tests of the structure-factor core.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>

#include "kernel/bravai.h"
#include "kernel/raumgr.h"
#include "kernel/upform.h"
#include "record/intensity_data.h"
#include "structure_test_support.h"

namespace talvo::testing {

// f0 from the coefficients in double precision.
inline double f0_double(const std::array<float, 14>& c, double s) {
  const double s2 = s * s;
  if (s <= c[13]) {
    return c[0] * std::exp(-c[1] * s2) + c[2] * std::exp(-c[3] * s2) + c[4] * std::exp(-c[5] * s2) +
           c[6] * std::exp(-c[7] * s2) + c[8];
  }
  return std::exp(c[9] + c[10] * s + 0.1 * c[11] * s2 + 0.01 * c[12] * s2 * s);
}

// A translation component as the fraction it stands for.
inline double exact_translation(float t) {
  const double twelfths = 12.0 * t;
  const double r = std::nearbyint(twelfths);
  return std::fabs(twelfths - r) < 1e-4 ? r / 12.0 : static_cast<double>(t);
}

struct ReferenceSum {
  std::complex<double> f;   // F
  double scale = 0;         // sum of |terms|: the size of the rounding of a float sum
  double rms = 0;           // root of the sum of |terms|^2: |F| of a typical reflection
};

// F(hkl) at s from the record; neutron: scattering lengths fjs.
inline ReferenceSum reference_sum(const intensity_data& d, int h, int k, int l, double s,
                                  bool neutron = false) {
  const double two_pi = 2.0 * 3.14159265358979323846;
  ReferenceSum r;
  for (int n = 0; n < d.nat; ++n) {
    const int type = static_cast<int>(d.fnr[n]) - 1;
    std::complex<double> f;
    if (neutron) {
      f = d.fjs[type];
    } else {
      f = {std::max(0.0, f0_double(d.formfa[type], s) + d.fjs[type]), d.fj2s[type]};
    }
    f *= d.afact[n];
    const auto& x = d.xa[n];
    const auto& b = d.bt[n];
    for (int i = 0; i < d.ns; ++i) {
      const SymOp& op = d.ops[i];
      double hs[3];
      for (int c = 0; c < 3; ++c) hs[c] = h * op.c[0][c] + k * op.c[1][c] + l * op.c[2][c];
      const double q = b[0] * hs[0] * hs[0] + b[1] * hs[1] * hs[1] + b[2] * hs[2] * hs[2] +
                       2.0 * (b[3] * hs[0] * hs[1] + b[4] * hs[0] * hs[2] + b[5] * hs[1] * hs[2]);
      const double t = std::exp(-q);
      const double phi =
          two_pi * (hs[0] * x[0] + hs[1] * x[1] + hs[2] * x[2] + h * exact_translation(op.t[0]) +
                    k * exact_translation(op.t[1]) + l * exact_translation(op.t[2]));
      if (d.icent == 1) {
        r.f += f * (2.0 * t * std::cos(phi));
        r.scale += 2.0 * std::abs(f) * t;
        r.rms += 2.0 * std::norm(f) * t * t;
      } else {
        r.f += f * t * std::polar(1.0, phi);
        r.scale += std::abs(f) * t;
        r.rms += std::norm(f) * t * t;
      }
    }
  }
  r.rms = std::sqrt(r.rms);
  return r;
}

struct RandomStructureOptions {
  int atoms = 3;              // before centring
  bool dispersion = false;    // f'' of the types (Cu values) or none
  bool anisotropic = false;   // random positive definite betas or isotropic ones
  float beta_scale = 1.0f;    // betas 0.002 ... 0.012 times this
};

// Space group nsg from the table with random atoms at general positions of
// C, O and Fe, the centred copies appended.
inline void random_structure(intensity_data& d, int nsg, const RandomStructureOptions& o,
                             std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  size_record(d, 3, o.atoms);
  d.anode = "Cu";
  std::string symbol;
  raumgr(d, nsg, symbol);
  d.sgsymbol = symbol;
  const char* names[3] = {"C   ", "O   ", "Fe  "};
  for (int j = 0; j < 3; ++j) {
    d.atn[j] = names[j];
    upform(d, names[j], j, d.nor[j]);
    if (!o.dispersion) d.fj2s[j] = 0.0f;
  }
  for (int n = 0; n < o.atoms; ++n) {
    std::array<float, 6> beta{};
    if (o.anisotropic) {
      // beta = L L^T: a random lower triangle L, positive definite, of the
      // size of the isotropic ones.
      const float a = std::sqrt(0.002f + 0.01f * unit(rng)), b = std::sqrt(0.002f + 0.01f * unit(rng)),
                  c = std::sqrt(0.002f + 0.01f * unit(rng));
      const float p = 0.04f * (unit(rng) - 0.5f), q = 0.04f * (unit(rng) - 0.5f),
                  r = 0.04f * (unit(rng) - 0.5f);
      // L = [[a,0,0],[p,b,0],[q,r,c]]
      beta = {a * a, p * p + b * b, q * q + r * r + c * c, a * p, a * q, p * q + b * r};
      for (float& v : beta) v *= o.beta_scale;
    } else {
      const float iso = (0.002f + 0.01f * unit(rng)) * o.beta_scale;
      beta = {iso, iso, iso, 0, 0, 0};
    }
    set_atom(d, n, 1 + static_cast<int>(unit(rng) * 2.999f), 0.5f + 0.5f * unit(rng),
             {unit(rng), unit(rng), unit(rng)}, beta);
  }
  bravai(d, d.sgsymbol);
}

}  // namespace talvo::testing
