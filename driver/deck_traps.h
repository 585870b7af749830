// Warnings about a chemical-symbol line of the deck that the program reads
// otherwise than a hand edit probably meant: a number without its decimal
// point in a column field (read with four implied decimals), and f' and f''
// typed for a tube deck (replaced by the tube's table).  The run goes on;
// each warning is one line of text for the listing and standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// What one chemical-symbol line held: its number (from 1), its record as
// written, its symbol, and the values read from it.
struct TypedSymbolLine {
  int line = 0;
  std::string_view record;
  std::string symbol;
  bool xray = true;      // the X-ray layout (f' and f''), else the neutron one
  float fp = 0, fpp = 0; // f' and f'' (or the scattering length) as read
};

// The first numeric field of the line written without a decimal point that
// reads as a value other than its digits say ("     25" reads as 0.0025),
// or nothing.  A tube deck's f' and f'' are not looked at (they are
// replaced by the table's).
std::optional<std::string> undotted_number_warning(const TypedSymbolLine& typed, bool tube);

// When a tube's table replaces typed f' and f'' that differ from it (by
// more than the last digit of the F10.4 field): the warning naming both
// pairs; nothing when nothing was typed (0 and 0) or the values agree.
std::optional<std::string> replaced_dispersion_warning(const TypedSymbolLine& typed, const std::string& anode,
                                                       float table_fp, float table_fpp);

}  // namespace talvo
