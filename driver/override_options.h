// The options of talvo that edit the deck before the run (--energy,
// --wavelength, --primary, --psi, --steps-per-degree,
// --azimuthal-reference, --polarization, --dispersion) and --write-deck,
// which keeps the deck as run.
#pragma once

#include <string>
#include <vector>

#include "driver/deck_edit.h"

namespace talvo {

struct DeckEditOptions {
  DeckOverrides overrides;       // its dispersion table is set by the run
  std::string dispersion_file;   // --dispersion FILE
  std::string write_deck;        // --write-deck FILE
  bool any() const { return overrides.any() || !write_deck.empty() || !dispersion_file.empty(); }
};

// Reads the option args[i] (and its values after it, i moved to the last)
// into o.  0: not one of these options; 1: read; -1: bad, with a one-line
// message in error.
int parse_deck_edit_option(const std::vector<std::string>& args, std::size_t& i, DeckEditOptions& o,
                           std::string& error);

// The deck text with the edits applied, and written to --write-deck FILE
// when given; nothing with a one-line message for a bad edit or a file
// that cannot be read or written.  An azimuthal reference goes into the
// deck as the UB matrix that puts psi = 0 along it when reference_in_deck
// (a deck made to be kept, and the one --write-deck writes); a run takes it
// as its own option instead (RunOptions::azimuthal_reference), and the text
// returned is then edited without it, the reference checked against it.
std::optional<std::string> apply_deck_edits(const std::string& deck_text, const DeckEditOptions& o,
                                            std::string& error, bool reference_in_deck = true);

// The lines of --help for these options.
const char* deck_edit_usage();

}  // namespace talvo
