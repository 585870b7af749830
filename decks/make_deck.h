// From a structure and the command line's values to the text of the deck.
#pragma once

#include <string>
#include <vector>

#include "decks/crystal_structure.h"
#include "decks/deck_options.h"
#include "decks/listing_threshold.h"

namespace talvo::deck {

struct DeckResult {
  std::string text;                   // the deck
  std::vector<std::string> warnings;  // for standard error, one line each
  ThresholdChoice threshold;          // how drumin was chosen (counted = false: given)
  int nsg = 0;                        // table number, 231 for typed operators
  std::array<int, 3> primary{};       // the primary in the deck's setting
};

// The deck for structure s (throws DeckError: the primary is no lattice
// point, an element without table entry, a setting that cannot be typed).
// Options must have passed parse_options; radiation defaults are filled here.
DeckResult make_deck(const CrystalStructure& s, DeckOptions o);

// An atom within this distance of a special position is placed on it
// (Angstrom); a move of more than kSpecialPositionReport is a warning.
inline constexpr double kSpecialPositionTolerance = 0.05;
inline constexpr double kSpecialPositionReport = 0.01;

}  // namespace talvo::deck
