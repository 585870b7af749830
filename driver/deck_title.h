// The title (deck line 1) of a deck whose beam, primary or psi range an
// edit changed, so that the listing and the plot do not name the old ones:
// a title of the form talvo-deck writes ("NAME H K L, RADIATION", perhaps
// ", moved to setting of group N" after it) gets the new primary and
// radiation in place; any other title keeps its words and gains what the
// edit set, " [as run: 9.65 keV, 0 0 1, psi -60 to 60]", within the 80
// columns of the title (its own words shortened first).
#pragma once

#include <array>
#include <optional>
#include <string>

namespace talvo {

struct TitleChange {
  std::optional<double> energy_kev;      // a new X-ray energy, keV
  std::optional<double> wavelength;      // a new wavelength, Angstrom (energy or wavelength)
  bool neutrons = false;                 // the deck's beam is neutrons
  std::optional<std::array<int, 3>> primary;   // a new primary
  std::optional<std::array<double, 2>> psi;    // a new psi range, degrees
  std::optional<std::string> polarization;     // "sigma" or "pi", newly set
  bool any() const { return energy_kev || wavelength || primary || psi || polarization; }
};

std::string edited_title(const std::string& title, const TitleChange& change);

}  // namespace talvo
