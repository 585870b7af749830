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

// Wavelengths a deck may carry (Angstrom), both ends included: from 0.01
// (1239.8 keV) on; for a monochromated line up to 6.2, within 0.99 times
// 2 d(111) = 6.208 of the silicon monochromator (the monochromator
// reflection must be reachable); for neutrons up to 100.  The options'
// messages state these ends.
inline constexpr double kShortestWavelength = 0.01;
inline constexpr double kLongestMonochromated = 6.2;
inline constexpr double kLongestNeutron = 100;
// Photon energies of --energy (keV), both ends included: their wavelengths
// lie within the monochromated range.
inline constexpr double kLowestEnergy = 2;
inline constexpr double kHighestEnergy = 1239.8;

// The product hc of Planck's constant and the speed of light (keV Angstrom):
// lambda = kHc / E.
inline constexpr double kHc = 12.398419843320026;

// A monochromated single line of the given wavelength; false when it is out
// of range.
bool monochromated_wavelength(double lambda, RadiationChoice& r);

// "Cu", "Mo", "Ag", a wavelength "1.0", or "neutron:1.2".  false: not one of
// these (or a wavelength out of reach).
bool parse_radiation(const std::string& text, RadiationChoice& r);

}  // namespace talvo::deck
