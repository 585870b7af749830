/*
 * Computes absorption and density by summing atomic weight times count over the atom types, with
 * mu/rho as an extra factor for the absorption. mue evaluates klein_nishina once and hands the
 * result to mass_absorption for each type in the table's range. A type that lacks data clears a
 * flag instead of ending the loop, so later types are still checked and reported.
 */
#include "kernel/mue.h"

#include <algorithm>
#include <cmath>

#include "kernel/tables/atomic_weights.h"
#include "kernel/tables/mass_absorption.h"
#include "util/record_layout.h"

namespace talvo {

float klein_nishina(float lam) {
  // alpha: Compton wavelength over lambda; 0.3004483 = 2 pi r_e^2 N_A.  The
  // bracket cancels to O(alpha^2), so it is evaluated in double precision: in
  // single precision it loses 0.7 % at Cu K-alpha and all digits beyond 20 A.
  const double a = 0.02426211 / static_cast<double>(lam);
  const double b = 1.0 + 2.0 * a;
  const double ln_b = std::log(b);
  return static_cast<float>(0.3004483 * ((1.0 + a) / (a * a) * (2.0 * (1.0 + a) / b - ln_b / a) +
                                         ln_b / (2.0 * a) - (1.0 + 3.0 * a) / (b * b)));
}

bool mass_absorption(int z, float lam, float sigma, float& mu_rho) {
  // The negated comparison also refuses a NaN wavelength.
  if (z < 1 || z > 83 || !(lam > 0.0f)) return false;
  const MassAbsEntry& e = kMassAbsorption[z - 1];
  float lower = 0.0f;
  for (const MassAbsRange& r : e.range) {
    // lower is the edge of the preceding range, so a wavelength equal to an edge takes the range
    // that ends there.
    if (lam > lower && lam <= r.edge) {
      const float l2 = lam * lam;
      mu_rho = r.c * (l2 * lam) - r.d * (l2 * l2) + sigma * static_cast<float>(z) / e.w;
      return true;
    }
    lower = r.edge;
  }
  return false;
}

void mue(const intensity_data& d, float lam, float v, float& mu, int ntypes, float& rho) {
  static const Layout kNoCoefficient{
      "' The linear absorption coefficient cannot be',' calculated for the atomic number ',I3"};
  static const Layout kNoRange{
      "' The linear absorption coefficient cannot be',' calculated for the atomic number ',I3,"
      "' at lambda =',F8.4"};
  static const Layout kNoWeight{"' The atomic weight is not known for the atomic number ',I3"};

  const float sigma = lam > 0.0f ? klein_nishina(lam) : 0.0f;
  float abs_sum = 0.0f;
  float mass_sum = 0.0f;
  bool has_mu = true;
  bool has_rho = true;
  const int n = std::min({ntypes, static_cast<int>(d.nor.size()), static_cast<int>(d.anz.size())});
  for (int j = 0; j < n; ++j) {
    const int z = d.nor[j];
    const float anz = d.anz[j];
    if (z < 1 || z > 83) {
      write_records(d.out, kNoCoefficient, {z});
      has_mu = false;
      // Z = 84 to 92 has a weight but no absorption entry: mu is given up, while the density sum
      // goes on.
      if (z >= 1 && z <= 92) {
        mass_sum += kAtomicWeights[z - 1] * anz;
      } else {
        write_records(d.out, kNoWeight, {z});
        has_rho = false;
      }
      continue;
    }
    const float w = kMassAbsorption[z - 1].w;
    float mu_rho = 0.0f;
    if (mass_absorption(z, lam, sigma, mu_rho)) {
      abs_sum += w * mu_rho * anz;
    } else {
      write_records(d.out, kNoRange, {z, lam});
      has_mu = false;
    }
    mass_sum += w * anz;
  }
  // 0.1660421 is 1/6.02257, so both lines convert mass per cubic Angstrom to g/cm^3: a mass sum of
  // 100 in v = 100 gives rho = 1.66.
  mu = has_mu ? 10.0f * 0.1660421f * abs_sum / v : 1.0f;
  rho = has_rho ? 10.0f * mass_sum / (6.02257f * v) : 0.0f;
}

}  // namespace talvo
