// The dynamical psi-scan averaged over the deck's beam: its divergence
// normal to the primary's scattering plane and its wavelength band, as a
// measured scan sees a perfect crystal.
//
// A beam tilted out of the scattering plane by epsilon meets the crystal as
// the crystal turned about Hp by epsilon / cos(theta_B): every event moves
// by that much.  Another wavelength moves each event by its own amount,
// d psi / d ln(lambda) of the crossing of its secondary point with the
// Ewald sphere (the primary reflecting at its own Bragg angle at each
// wavelength).  Both are taken as Gaussians whose full widths at half
// height are the deck's: div_norm (degrees) and dlam (relative), so that
// each event's profile is convolved with a Gaussian in psi of variance
//
//   s^2 = (div_norm / cos theta_B)^2 / (8 ln 2) + (d psi / d ln lambda * dlam)^2 / (8 ln 2).
//
// The divergence in the scattering plane and the rocking curve are in the
// integrated reflectivity already; a perfect crystal has no mosaic spread.
#pragma once

#include <array>
#include <vector>

#include "kernel/dynamical/psi_point.h"

namespace talvo {

// The values averaged with a Gaussian of standard deviation sigma[i]
// (degrees) at each psi[i] (degrees, ascending): the integral over psi of
// the straight lines between the points (flat beyond the ends) times the
// Gaussian about psi[i], in closed form.  A piece with an end without a
// value (NaN) is left out and the rest weighed up to the whole; NaN where
// less than half the Gaussian's weight has values.  sigma 0: the value.
std::vector<double> gaussian_average(const std::vector<double>& psi, const std::vector<double>& value,
                                     const std::vector<double>& sigma);

// The spread in psi of the event of secondary point `hkl` nearest psi_deg
// (degrees of the scan: the crystal's psi plus psid) for the crystal of one
// wavelength, its band dlam (relative full width) and the divergence
// normal to the scattering plane div_norm (degrees, full width): the
// standard deviation s above, in degrees.  Without a crossing of hkl with
// the sphere, the divergence's part alone.
double event_spread(const dynamical::PsiScanCrystal& c, double psid, const dynamical::Indices& hkl,
                    double psi_deg, double dlam, double div_norm);

// The rate d psi / d ln(lambda) (degrees) of the crossing of hkl nearest
// psi_deg; NaN where hkl does not cross the sphere.
double crossing_rate(const dynamical::PsiScanCrystal& c, double psid, const dynamical::Indices& hkl,
                     double psi_deg);

// The spread of every point: that of the event of the strongest secondary
// beam at the point, or at the nearest point that has one (hkl 0 0 0:
// none).
std::vector<double> point_spreads(const dynamical::PsiScanCrystal& c, double psid, const std::vector<double>& psi,
                                  const std::vector<std::array<int, 3>>& hkl, double dlam, double div_norm);

}  // namespace talvo
