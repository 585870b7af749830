// Polarization factors of a multiple-diffraction event.
#pragma once

namespace talvo {

// The polarization factors of an event; see polfa.
struct PolarizationFactors {
  float p1 = 0;   // primary polarization factor
  float p2 = 0;   // secondary polarization factor
  float p3 = 0;   // coupling step from the primary to the secondary beam
  float p4 = 0;   // coupling step from the secondary to the primary beam
  float p5 = 0;   // orientation factor of the doubly scattered primary wave
};

// For the Bragg angles th1 (primary), th2 (secondary) and th3 (coupling
// reflection), in radians, and the polarization unit vector (e1, e2, e3) of
// the incident beam in the frame of the primary reflection (x along the
// incident beam, y in the primary scattering plane, z normal to it), the
// factors p1 ... p5 of PolarizationFactors.
// p1 ... p4 lie in [0, 1], p5 in [-1, 1].  A wave of zero amplitude has no
// polarization direction: the factors built on it (p3 when p1 = 0; p4 and p5
// when p2 = 0; p5 when p4 = 0) are 0.  When a scattering plane is undefined
// (2 theta of the primary or the secondary equal to 0 or 180 degrees) the two
// planes are taken to coincide.
// Thread safety: a pure function.
PolarizationFactors polfa(float th1, float th2, float th3, float e1, float e2, float e3);

// The directions of the primary and the secondary beam of an event (the
// part of polfa that does not depend on the polarization), so that the
// factors of several polarizations of one event cost them once.
struct PolarizationBeams {
  double kh[3] = {0, 0, 0};
  double kg[3] = {0, 0, 0};
};
PolarizationBeams polarization_beams(float th1, float th2, float th3);

// polfa of the beams b: the same values as polfa(th1, th2, th3, e1, e2, e3)
// of the angles that gave b.
PolarizationFactors polfa(const PolarizationBeams& b, float e1, float e2, float e3);

}  // namespace talvo
