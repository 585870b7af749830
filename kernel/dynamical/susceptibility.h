// The X-ray susceptibility chi_g of a reciprocal vector from its structure
// factor, for the N-beam dynamical theory (kernel/dynamical/nbeam_solver.h).
//
// The structure factor F_g = sum f_j exp(+2 pi i g.x_j), f = f0 + f' + i f''
// (kernel/structure_factor.h), belongs to waves exp(-2 pi i k.r); the solver's
// waves are exp(+2 pi i k.r), for which the Fourier coefficient of the
// susceptibility at g is
//
//   chi_g = -r_e lambda^2 conj(F_g) / (pi V),
//
// so that Im chi_0 > 0 where the crystal absorbs.  With f'', chi_{-g} is not
// conj(chi_g): each of the two comes from its own structure factor.
#pragma once

#include <complex>
#include <optional>

#include "kernel/structure_factor.h"
#include "kernel/structure_view.h"

namespace talvo::dynamical {

// The classical electron radius, Angstrom (CODATA 2018).
inline constexpr double kElectronRadius = 2.8179403262e-5;

// chi_g of the structure factor f (electrons) at wavelength lambda
// (Angstrom) for a cell of volume (Angstrom^3).
std::complex<double> susceptibility(std::complex<double> f, double lambda, double volume);

// chi of reflection h k l from the view's own X-ray structure factor (its
// f', f'' and temperature factors) at s = sin(theta)/lambda = |g| / 2.
// No value where the structure factor has none (a temperature factor above
// 1, a sum that is not finite) or s lies beyond the form factors' range.
std::optional<std::complex<double>> structure_susceptibility(const StructureView& view, int h, int k, int l,
                                                             double stl, double lambda, double volume,
                                                             StructureFactorScratch& scratch);

}  // namespace talvo::dynamical
