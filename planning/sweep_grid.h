// The points of a sweep: every combination of a wavelength (or energy) and a
// primary reflection, numbered from 1, and the manifest that lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvo::sweep {

// E [keV] = kHcKeVAngstrom / lambda [Angstrom].
inline constexpr double kHcKeVAngstrom = 12.39842;

struct Primary {
  int h = 0, k = 0, l = 0;
  bool operator==(const Primary&) const = default;
};

struct SweepPoint {
  int index = 0;              // 1 ... number of points
  double energy = 0;          // keV
  double wavelength = 0;      // Angstrom
  Primary primary;
  std::string deck;           // the point's deck, relative to the sweep folder
};

// What varies over the sweep.
enum class Axis { None, Energy, Wavelength };

// A list of values "A:B:STEP" (A, A+STEP, ... up to B, B included within a
// millionth of a step) or "V1,V2,...".  Empty with a message in error for bad
// text, a step that does not lead from A to B, or more than max_values.
std::vector<double> parse_value_list(const std::string& text, std::string& error,
                                     std::size_t max_values = 100000);

// "H K L" (blanks or commas between the indices); nothing for bad text.
std::optional<Primary> parse_primary(const std::string& text);

// The name of point i's files: "p0001", "p0012", "p12345".
std::string point_name(int index);

// The manifest DIR/manifest.csv: header "point,energy,wavelength,h,k,l,deck",
// one row per point.  Energies and wavelengths are written with 8
// significant digits.
std::string manifest_text(const std::vector<SweepPoint>& points);
// The points of a manifest, or nothing (message in error).
std::optional<std::vector<SweepPoint>> parse_manifest(const std::string& text, std::string& error);

// 8 significant digits, as in the manifest and the decks.
std::string format_value(double v);

// Why a point of this energy (keV; 0 for a wavelength given as such) and
// wavelength (Angstrom) cannot be calculated: a wavelength beyond the range
// of the 32-bit reals cannot stand on a deck's radiation line.  Empty when
// it can.
std::string wavelength_beyond_range(double energy, double wavelength);

}  // namespace talvo::sweep
