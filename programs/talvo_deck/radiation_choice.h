// The radiation of the deck: a tube of the built-in table (Cu, Mo, Ag), a
// monochromated single line of any wavelength, or neutrons.
#pragma once

#include <string>

namespace talvo::deck {

struct RadiationChoice {
  enum class Kind { Tube, Monochromated, Neutron } kind = Kind::Tube;
  std::string tube = "Cu";      // Tube: "Cu", "Mo" or "Ag"
  double lambda = 1.540598;     // Angstrom (the K-alpha1 line of a tube)
  double bandwidth = 0.01;      // Neutron: relative width of the line
  std::string deck_line() const;
  // Index of the tube in the f', f'' columns of the X-ray table, -1 otherwise.
  int tube_column() const;
};

// "Cu", "Mo", "Ag", a wavelength "1.0", or "neutron:1.2".  false: not one of
// these (or a wavelength out of reach).
bool parse_radiation(const std::string& text, RadiationChoice& r);

}  // namespace talvo::deck
