// The per-atom sums shared by the X-ray and the neutron structure factor,
// and the phase of F = A + iB.
#pragma once

#include "record/intensity_data.h"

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

// Index (from 0) of the scattering type of atom n, or -1 where its type
// number lies outside 1 ... ntypes (the deck reader refuses such atoms;
// they would scatter nothing).
int atom_type_index(const intensity_data& d, int n, int ntypes);

// |F| and phase of F = A + iB for hkl into fbetr and phase, and B into
// b000.  When either is not a finite real (parameters of the deck beyond
// the range of the reals) nothing is stored and errflag = 1 follows a
// message.
void store_structure_factor(intensity_data& d, int h, int k, int l, float a, float b,
                            float& fbetr, float& phase);

// Number of scattering types the type arrays of the record hold.
int type_count(const intensity_data& d);

// Phase of A + iB in radians: 0, pi or +-pi/2 on the axes, otherwise
// atan2(B, A) moved into [-0.001, 2 pi).
float structure_phase(float a, float b);

}  // namespace talvo
