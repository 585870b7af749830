// Intensities, width and profile parameters of one multiple-diffraction
// event; both positions of the event share them.
#pragma once

#include "record/intensity_data.h"
#include "simulation/geometry.h"

namespace talvo {

struct EventIntensity {
  // polarization: primary step, secondary step, primary beam carried on by
  // the coupling reflection, detour path, orientation of the interference
  float pol1 = 1, pol2 = 1, pol3 = 1, p12 = 1, polint = 1;
  float text_s = 0, text_c = 0;     // extinction lengths, cm (0: |F| <= 0.001)
  float delta = 0;                  // thickness of the reciprocal point, 1/A
  float wlo = 0, whi = 0;           // band of omega, degrees
  float hwl = 0, hwr = 0;           // left and right half widths in psi
  float fwhm = 0;                   // full width at half maximum in psi
  float lev = 0;                    // Lorentz factor of the event
  // split pseudo-Voigt profile: Gaussian widths, mixing, the heights of the
  // two halves and their Gaussian and Lorentzian coefficients
  float sigl = 0, sigr = 0, eta = 0, scalel = 0, scaler = 0;
  float cgl = 0, cll = 0, cgr = 0, clr = 0;
  float absc = 1;                   // sqrt(A*s A*c)
  float qsev = 0, qc = 0, qcev = 0; // reflectivities
  float ysec = 0, yc = 0, ypath = 0;// extinction-limited paths, cm
  float idet = 0, idec = 0;         // detour excitation and intensity decrease
  float ipk = 0;                    // peak intensity
  float ipq = 0;                    // iprim / qfac
  float phitr = 0;                  // triplet phase, rad
};

// Everything of the event with the geometry e and the structure factors of
// its secondary and coupling reflections.  An event without width in psi
// (fwhm = 0) or whose point does not move through the sphere (dd = 0) has
// no intensity; a half of the profile without width has no profile.
void event_intensity(const intensity_data& d, const PassFrame& p, const EventGeometry& e, float fsec,
                     float phis, float fcoup, float phic, EventIntensity& v);

}  // namespace talvo
