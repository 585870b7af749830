// The quantities of one wavelength pass: what the pass begins with, made
// once when the pass begins (simulation/simulate.h: begin_pass, from
// simulation/primary_quantities.h) and read by the event search, the
// profile and the pass listing.  The geometry of the sphere is held in
// double precision (the event positions are differences and arc cosines
// of it); the primary's factors are 32-bit reals as the listing prints
// them and the intensities are computed from them.
#pragma once

namespace talvo {

struct PassFrame {
  // --- geometry of the Ewald sphere, double precision -----------------------
  double lam = 0;                          // wavelength of the pass, Angstrom
  double k0 = 0, k_lo = 0, k_hi = 0;       // sphere radius and band edges
  double thp = 0;                          // Bragg angle of the primary, rad
  double rho = 0, rho_lo = 0, rho_hi = 0;  // circle of the sphere centre
  double ang_lo = 0, ang_hi = 0;           // rocking range of the primary, rad
  double vhalf = 0;                        // half width normal to the plane, in psi, degrees
  double pmin = 0, pmax = 0;               // limits of the projection on Hp
  double lim2 = 0;                         // squared radius of the limiting sphere
  double hp2 = 0;                          // |Hp|^2

  // --- the primary reflection in the pass, 32-bit reals ----------------------
  float i0fac = 0;             // incident-intensity factor of the pass
  float thpdeg = 0;            // Bragg angle of the primary, degrees
  float absp = 1;              // absorption factor A* of the primary
  float pprim = 0;             // polarization factor of the primary
  float lorp = 0;              // Lorentz factor of the primary
  float qfac = 1;              // mosaic coherence factor (>= 1)
  float fthr = 0;              // structure-factor threshold of the primary
  float text_p = 0;            // extinction length of the primary, cm
  float yprim = 0;             // extinction-limited path of the primary, cm
  float qp = 0;                // reflectivity of the primary per path, 1/cm
  float iprim = 0;             // calculated primary intensity of the pass
  int nprager = 0;             // operative reflections (Prager formula)
};

}  // namespace talvo
