// The photon energy of an X-ray wavelength and back: E = hc / lambda.
#pragma once

namespace talvo {

// hc in keV Angstrom (CODATA 2018): E [keV] = kPhotonHc / lambda [Angstrom].
inline constexpr double kPhotonHc = 12.398419843320026;

inline double photon_energy_kev(double lambda_angstrom) { return kPhotonHc / lambda_angstrom; }

}  // namespace talvo
