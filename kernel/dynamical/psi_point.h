// One point of a dynamical psi-scan: at azimuth psi, the beams near the
// Ewald sphere over the primary's rocking range and the primary's
// reflectivity integrated over the incidence angle, for sigma and pi
// incidence (each summed over both exit polarizations).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "kernel/dynamical/beam_selection.h"
#include "kernel/dynamical/psi_incidence.h"

namespace talvo::dynamical {

struct PsiScanCrystal {
  PsiFrame frame;                                   // Hp, psi = 0, K and theta_B
  std::array<Vector3, 3> axes{};                    // a*, b*, c* in the frame's Cartesian axes (1/A)
  Indices primary{};
  std::function<Complex(const Indices&)> chi;       // chi of indices (the origin included)
  Vector3 normal{};                                 // inward normal of the entrance surface
  double thickness = std::numeric_limits<double>::infinity();   // A
  BeamRule rule;
  // The rocking range: this many half-widths w on each side of the
  // refraction-shifted centre, w = max(sqrt|chi_H chi_-H|, |chi_0| / 4) /
  // sin 2 theta_B (the primary's Darwin half-width for sigma, or for a weak
  // or forbidden primary a width of the order of the detours' that light it).
  double half_widths = 40.0;
  // The nearest points beyond the rule taken as beams as well (to check the rule).
  std::size_t extra_beams = 0;
  double tolerance = 1e-6;                          // relative, of each integral
};

// The primary's and each secondary's results are the flux leaving the
// crystal through the entrance surface and, for a plate, the back surface.
struct PsiPoint {
  double r_sigma = 0.0, r_pi = 0.0;        // integrated reflectivity, radians
  double peak_sigma = 0.0, peak_pi = 0.0;  // the largest point reflectivity met
  std::vector<Candidate> beams;
  // Each secondary beam's (beams[2] on) integrated flux leaving the crystal
  // (reflected and transmitted), radians, for sigma and pi incidence.
  std::vector<std::array<double, 2>> secondary;
  double low = 0.0, high = 0.0;            // the rocking range, dtheta in radians
  bool converged = false;                  // every integral met the tolerance
  std::size_t evaluations = 0;             // incidences solved
  NBeamStatus status = NBeamStatus::ok;    // the first failure of the solver met, if any
};

// The primary's rocking range (dtheta, radians): the refraction-shifted
// centre +- half_widths half-widths.
std::array<double, 2> rocking_range(const PsiScanCrystal& c);

// The beams at azimuth psi (radians): the rule's, then c.extra_beams more.
std::vector<Candidate> psi_beams(const PsiScanCrystal& c, double psi);

// Whether the two-beam point (the origin and the primary alone) is the same
// at every psi: the surface normal along the primary, so that turning the
// crystal about Hp turns the whole two-beam problem with it.
bool two_beam_same_at_every_psi(const PsiScanCrystal& c);

// The point at azimuth psi (radians), with the beams of psi_beams or given.
PsiPoint dynamical_psi_point(const PsiScanCrystal& c, double psi);
PsiPoint dynamical_psi_point(const PsiScanCrystal& c, double psi, std::vector<Candidate> beams);

}  // namespace talvo::dynamical
