// Built-in mass-absorption table of the elements Z = 1 ... 83.
#pragma once

#include <array>

namespace talvo {

// One wavelength range: mu/rho = c lambda^3 - d lambda^4 (+ Klein-Nishina),
// valid up to the absorption edge `edge` (Angstrom).
struct MassAbsRange {
  float c, d, edge;
};

// Ranges in ascending wavelength; a range an element does not need holds
// zeros, and an element whose K edge lies below the covered wavelengths has
// a first range of zeros.  w is the atomic weight (g/mol).
struct MassAbsEntry {
  std::array<MassAbsRange, 5> range;
  float w;
};

// Element Z at index Z - 1.
extern const std::array<MassAbsEntry, 83> kMassAbsorption;

}  // namespace talvo
