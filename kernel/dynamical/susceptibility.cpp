// The susceptibility of a reciprocal vector from its structure factor.
#include "kernel/dynamical/susceptibility.h"

#include <cmath>
#include <numbers>

namespace talvo::dynamical {

std::complex<double> susceptibility(std::complex<double> f, double lambda, double volume) {
  // The conjugate and the minus sign together reverse only the real part: f = 100 + 5i gives a
  // negative real and a positive imaginary susceptibility.
  return -kElectronRadius * lambda * lambda * std::conj(f) / (std::numbers::pi * volume);
}

std::optional<std::complex<double>> structure_susceptibility(const StructureView& view, int h, int k, int l,
                                                             double stl, double lambda, double volume,
                                                             StructureFactorScratch& scratch) {
  // Nothing here derives stl from h k l, so the caller must pass the value belonging to these
  // indices.
  const StructureFactorResult r = xray_structure_factor(view, h, k, l, static_cast<float>(stl), scratch);
  // Every failure gives the same empty result; its cause is dropped.
  if (r.status != StructureFactorStatus::ok) return std::nullopt;
  return susceptibility({r.a, r.b000}, lambda, volume);
}

}  // namespace talvo::dynamical
