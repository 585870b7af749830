// A deck as a value: its text, read from a file, standard input or memory,
// and what a deck says in words (wavelength, primary reflection, psi range,
// listing threshold, cell) once it has been read and checked as a run reads it.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace talvo {

struct Deck {
  std::string text;           // the deck's records, one a line
  std::string name;           // the file it was read from; "" for a text or standard input
  // The folder that the deck's relative input names (the measured-data
  // file, a UB file) are taken from; "": the current folder.
  std::string input_folder;
};

// The deck file path (at most 1 GiB).  Throws Error (ExitStatus::usage)
// when it cannot be read or is a structure file (CIF, mmCIF, PDB) rather
// than a deck.  input_folder stays "" (the program's rule: the current folder).
Deck read_deck(const std::string& path);
// The deck on a stream read to its end (standard input); name is "".
Deck read_deck(std::FILE* stream);
// A deck given as text; the same checks as read_deck.
Deck deck_from_text(std::string text);

// What the deck says, read and checked as a run reads it before its first
// pass (no file opened, no measured data read).
struct DeckValues {
  std::string title;
  // 0 a tube's K-alpha doublet, 1 or 2 a monochromated line, 3 neutrons.
  int radiation_kind = 0;
  double wavelength = 0;          // Angstrom (K-alpha1 of a doublet)
  double second_wavelength = 0;   // K-alpha2 of a doublet; 0 for a single line
  std::array<double, 3> cell_lengths{};   // a, b, c (Angstrom)
  std::array<double, 3> cell_angles{};    // alpha, beta, gamma (degrees)
  int space_group = 0;            // number of the table, 231 for typed operators
  std::string space_group_symbol;
  int atoms = 0;
  std::array<int, 3> primary{};   // h, k, l of the primary reflection
  double psi_start = 0, psi_end = 0;   // degrees
  double steps_per_degree = 0;
  double listing_threshold = 0;   // events listed above this intensity
  bool measured_scan = false;     // the deck names a measured-data file
};

// Throws Error (ExitStatus::deck_error) with the message the run would end
// on, when the deck is wrong.
DeckValues check_deck(const Deck& deck);

}  // namespace talvo
