// The per-atom sums shared by the X-ray and the neutron structure factor,
// and the phase of F = A + iB.
#pragma once

#include "driver/intensity_data.h"

namespace talvo {

// Which messages the temperature-factor checks print: the X-ray ones
// carry the value of the quadratic form or of T, the neutron ones do not.
enum class SumsFor { xray, neutron };

// For reflection hkl and every atom n of the list: sf_c(n) = sum over the
// operators of T cos(phi), sf_s(n) = sum of T sin(phi), sf_c doubled for a
// centrosymmetric list (icent = 1).  Grows the work storage of the record
// as needed (sf_ff to ntypes as well).  Returns the number of atoms summed,
// or -1 after a message with errflag = 1 (temperature factor above 1, or
// no storage).
int structure_sums(intensity_data& d, int h, int k, int l, SumsFor kind);

// false, after a message with errflag = 1, when |F| or the phase of hkl is
// not a finite real (parameters of the deck beyond the range of the reals).
bool structure_factor_finite(intensity_data& d, int h, int k, int l, float fbetr, float phase);

// Number of scattering types the type arrays of the record hold.
int type_count(const intensity_data& d);

// Phase of A + iB in radians: 0, pi or +-pi/2 on the axes, otherwise
// atan2(B, A) moved into [-0.001, 2 pi).
float structure_phase(float a, float b);

}  // namespace talvo
