// The photon energy of an X-ray wavelength and back: E = hc / lambda.
#pragma once

#include <cmath>

namespace talvo {

// hc in keV Angstrom (CODATA 2018): E [keV] = kPhotonHc / lambda [Angstrom].
inline constexpr double kPhotonHc = 12.398419843320026;

inline double photon_energy_kev(double lambda_angstrom) { return kPhotonHc / lambda_angstrom; }

// The energy as the result files give it: to 6 significant digits, the
// precision a 32-bit wavelength holds (9.65 keV, not 9.650001, for the
// wavelength written for 9.65 keV).
inline float listed_energy_kev(double lambda_angstrom) {
  const double e = photon_energy_kev(lambda_angstrom);
  const double unit = std::pow(10.0, std::floor(std::log10(e)) - 5);
  return static_cast<float>(std::round(e / unit) * unit);
}

}  // namespace talvo
