// Polarization factors of a multiple-diffraction event.
#pragma once

namespace talvo {

// For the Bragg angles th1 (primary), th2 (secondary) and th3 (coupling
// reflection), in radians, and the polarization unit vector (e1, e2, e3) of
// the incident beam in the frame of the primary reflection (x along the
// incident beam, y in the primary scattering plane, z normal to it):
//   p1  primary polarization factor,
//   p2  secondary polarization factor,
//   p3  factor of the coupling step from the primary to the secondary beam,
//   p4  factor of the coupling step from the secondary to the primary beam,
//   p5  orientation factor of the doubly scattered primary wave.
// p1 ... p4 lie in [0, 1], p5 in [-1, 1].  A wave of zero amplitude has no
// polarization direction: the factors built on it (p3 when p1 = 0; p4 and p5
// when p2 = 0; p5 when p4 = 0) are 0.  When a scattering plane is undefined
// (2 theta of the primary or the secondary equal to 0 or 180 degrees) the two
// planes are taken to coincide.
// Thread safety: a pure function.
void polfa(float th1, float th2, float th3, float e1, float e2, float e3, float& p1, float& p2,
           float& p3, float& p4, float& p5);

}  // namespace talvo
