// The incident wave vector of a psi-scan: the crystal turned by psi about
// the primary's scattering vector Hp, the incidence rocked by dtheta about
// the primary's Bragg angle.
//
// The frame is the scan's: u along Hp, `zero` and `ninety` the unit vectors
// normal to Hp at psi = 0 and psi = 90 degrees.  psi is the azimuth of the
// centre of the Ewald sphere (-k0) about Hp, as the event search counts it:
//
//   k0 = -K sin(theta) u - K cos(theta) (cos(psi) zero + sin(psi) ninety),
//   theta = theta_B + dtheta,  sin(theta_B) = |Hp| / (2K),
//
// so that Hp is in reflecting position for dtheta = 0 (without refraction).
#pragma once

#include "kernel/dynamical/nbeam_solver.h"

namespace talvo::dynamical {

struct PsiFrame {
  Vector3 u{};        // Hp / |Hp|
  Vector3 zero{};     // psi = 0, normal to Hp
  Vector3 ninety{};   // psi = 90 degrees, normal to Hp and zero
  double k = 0.0;     // 1/lambda
  double bragg = 0.0; // theta_B, radians
};

// The frame of a primary scattering vector hp (1/A) at wavelength lambda
// (A), with `zero` the direction of psi = 0 (made normal to Hp here) and
// ninety = zero x u (so that psi grows counter-clockwise seen with Hp
// pointing away, as the event search counts it from its reference direction).  No Bragg angle (bragg = NaN) when |Hp| > 2/lambda.
PsiFrame psi_frame(const Vector3& hp, const Vector3& zero, double lambda);

// k0 at azimuth psi and glancing angle theta_B + dtheta (radians).
Vector3 psi_incidence(const PsiFrame& f, double psi, double dtheta);

// The axis about which dtheta turns k0 at azimuth psi (a unit vector):
// normal to the scattering plane of the primary.
Vector3 rocking_axis(const PsiFrame& f, double psi);

}  // namespace talvo::dynamical
