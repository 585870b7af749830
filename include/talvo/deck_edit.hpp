// A deck edited in the field's own terms, as talvo's options --energy,
// --wavelength, --primary, --psi, --steps-per-degree,
// --azimuthal-reference, --polarization and --dispersion edit it before a
// run: the same records written, the same one-line messages for an edit
// that does not fit.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "talvo/deck.hpp"

namespace talvo {

struct DeckEdits {
  std::optional<double> energy_kev;                    // photon energy, keV (X-rays only)
  std::optional<double> wavelength;                    // Angstrom
  std::optional<std::array<int, 3>> primary;           // h, k, l
  std::optional<std::pair<double, double>> psi;        // from, to (degrees)
  std::optional<double> steps_per_degree;
  std::optional<std::array<double, 3>> azimuthal_reference;   // reciprocal-lattice components
  std::optional<std::string> polarization;             // "sigma" or "pi"
  std::string dispersion_file;                         // f', f'' at a new energy; "": Cromer-Liberman
};

// The deck with the edits written into its records (name and input folder
// kept); the deck as it is when nothing is asked.  Throws Error
// (ExitStatus::usage) with talvo's one-line message for an edit that does
// not fit the deck or a dispersion file that cannot be read.
// The deck keeps an azimuthal reference as the UB matrix that puts psi = 0
// along it (a deck has no field for it), refused for a deck with a UB
// matrix of its own; a run takes it as RunSettings::azimuthal_reference.
Deck edit_deck(const Deck& deck, const DeckEdits& edits);

// Throws Error (ExitStatus::usage) with talvo's message when the reference
// has no part normal to the deck's primary (RunSettings::azimuthal_reference).
void check_azimuthal_reference(const Deck& deck, const std::array<double, 3>& reference);

}  // namespace talvo
