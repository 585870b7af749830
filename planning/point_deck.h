// A deck as the template of a sweep: where its records lie, what radiation
// it describes, and the deck of one point with another wavelength, primary
// reflection, plot file and measured-data file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "driver/deck_edit.h"
#include "planning/sweep_grid.h"

namespace talvo::sweep {

enum class Radiation {
  Tube,            // "Cu", "Mo", "Ag": the built-in K-alpha doublet
  Doublet,         // a doublet given on the line
  Monochromated,   // "1 " or "2 ": a single line from a monochromator crystal
  Neutron,         // "3 ": a single neutron line
};

struct DeckTemplate {
  std::vector<std::string> lines;    // the physical lines of the deck
  Radiation radiation = Radiation::Tube;
  std::size_t radiation_line = 0;    // index of deck line 4 in lines
  // Monochromated: radtype, amono, hmono kmono lmono, fmono.  Neutron: radtype, dlam1.
  int radtype = 0;
  float lam1 = 0, amono = 0, fmono = 0, dlam1 = 0;
  int hmono = 0, kmono = 0, lmono = 0;
  float psia = 0, psie = 0;
  // The scan record (deck line 6), physical lines [scan_begin, scan_end).
  std::size_t scan_begin = 0, scan_end = 0;
  float zsw = 0, drumin = 0, pltmax = 0;
  int nnn = 0;
  // The primary-reflection record, physical lines [primary_begin, primary_end).
  std::size_t primary_begin = 0, primary_end = 0;
  Primary primary;
  float fprim = 0, phideg = 0, psi_ip1 = 0, psi_ip2 = 0;
  // The chemical symbol lines: the physical line of each scattering type
  // and its name (the first 4 characters, blanks after it removed).
  std::vector<std::size_t> type_lines;
  std::vector<std::string> type_names;
  // The scan-file line, when there is one with a name.
  std::optional<std::size_t> scanfile_line;
  std::string scanfile;              // its name without blanks
};

// Locates the records of a deck text; nothing, with a one-line message in
// error naming the record, for a deck that cannot be read.
std::optional<DeckTemplate> read_deck_template(const std::string& text, std::string& error);

// Whether the deck's radiation has one wavelength that a sweep can change.
bool single_line(const DeckTemplate& deck);
// A short description of the radiation for messages.
std::string radiation_name(const DeckTemplate& deck);

// The deck of one point: deck line 2 names plot_name, the radiation record
// carries the point's wavelength (when change_wavelength), the primary line
// its reflection (a changed primary has its structure factor computed:
// fprim and the phase are set to 0), and the scan-file line names scan_name
// (when the deck has one), and, when drumin is given, the scan record
// (line 6) carries that listing threshold, and, when dispersion is given
// (one pair f', f'' per scattering type, X-rays), the chemical symbol lines
// carry those values.  Everything else stays as it is.
struct TypeDispersion {
  float fp = 0, fpp = 0;
};
std::string point_deck_text(const DeckTemplate& deck, const SweepPoint& point,
                            bool change_wavelength, const std::string& plot_name,
                            const std::string& scan_name,
                            std::optional<float> drumin = std::nullopt,
                            const std::vector<TypeDispersion>* dispersion = nullptr);

// A chemical symbol line with f' and f'' replaced (driver/deck_edit.h).
using talvo::type_line_with;

}  // namespace talvo::sweep
