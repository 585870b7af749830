// Linear absorption coefficient and density of the crystal.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Klein-Nishina cross section of a free electron, per mole of electrons
// (cm^2/mol), at the wavelength lam (Angstrom).
float klein_nishina(float lam);

// Mass absorption coefficient mu/rho (cm^2/g) of element z at lam:
// C lambda^3 - D lambda^4 + sigma z/W with sigma = klein_nishina(lam).  An
// absorption edge belongs to the range below it (the absorbing side).  False,
// and mu_rho untouched, when z is outside 1 ... 83 or lam outside the
// element's ranges.
bool mass_absorption(int z, float lam, float sigma, float& mu_rho);

// X-ray runs: linear absorption coefficient mu (1/cm) and density rho
// (g/cm^3) of a cell of volume v (Angstrom^3) holding d.anz[j] atoms of
// atomic number d.nor[j], j < ntypes, at the wavelength lam (Angstrom).  A
// type without a coefficient is reported and gives mu = 1.0; a type without
// an atomic weight (Z > 92) is reported and gives rho = 0.
// Thread safety: klein_nishina and mass_absorption are pure; mue and mue_n
// write their messages to the listing and belong to the run's one thread.
void mue(const intensity_data& d, float lam, float v, float& mu, int ntypes, float& rho);

// Neutron runs: density rho (g/cm^3) only.  The first type without an atomic
// weight (Z > 92) is reported and gives rho = 0.
void mue_n(const intensity_data& d, float v, int ntypes, float& rho);

}  // namespace talvo
