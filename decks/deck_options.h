// The command line of talvo-deck.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "driver/deck_edit.h"
#include "decks/radiation_choice.h"
#include "util/simd_target.h"

namespace talvo::deck {

struct DeckOptions {
  std::string structure;                 // the structure file
  std::array<int, 3> primary{};          // H K L in the file's setting
  RadiationChoice radiation;             // --radiation (default Cu)
  double psi_from = -30, psi_to = 30;    // --psi
  double steps_per_degree = 20;          // --steps-per-degree
  std::string block;                     // --block
  std::optional<double> drumin;          // --drumin (default: chosen by a quick count)
  std::string output;                    // -o (default: standard output)
  // Experiment values a structure file does not hold; the defaults depend
  // on the radiation (set by finish_defaults unless given).
  std::optional<double> div_par, div_norm;   // --divergence PAR NORM (degrees)
  std::optional<double> crystal_radius;      // --crystal-radius (micrometre)
  std::optional<double> block_radius;        // --mosaic-block (micrometre)
  std::optional<double> mosaic;              // --mosaic (degrees)
  std::optional<int> nnn;                    // --interference N
  std::string plot;                          // --plot NAME.ps
  std::string title;                         // --title TEXT
  std::optional<std::array<double, 9>> ub;   // --ub FILE: rows of the UB matrix
  std::string ub_file;                       // that FILE
  // --azimuthal-reference H K L (reciprocal-lattice components in the
  // file's setting) and --polarization sigma|pi: written by the deck edit.
  std::optional<std::array<double, 3>> azimuthal_reference;
  std::optional<DeckOverrides::Polarization> polarization;
  // The instruction set of the quick count (TALVO_SIMD in talvo-deck); the
  // deck is the same on every one.
  SimdTarget simd;
  bool help = false;
  bool version = false;
};

// Parses argv[1 ...]; false with a one-line message in error.
bool parse_options(const std::vector<std::string>& args, DeckOptions& o, std::string& error);

// Reads a UB matrix file: 3 lines of 3 numbers (the rows), blank lines and
// text after '#' ignored.  false with a one-line message in error.
bool read_ub_file(const std::string& path, std::array<double, 9>& ub, std::string& error);

// Fills the radiation-dependent defaults left open.
void finish_defaults(DeckOptions& o);

// The text of --help.
const char* help_text();

}  // namespace talvo::deck
