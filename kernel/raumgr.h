// Installation of a space group from the built-in table into the run's
// symmetry record, with its listing.
#pragma once

#include <array>
#include <string>

#include "record/intensity_data.h"

namespace talvo {

// Installs space group nsg (1 ... 230): d.icent, d.ns and operators
// 1 ... ns (operators beyond ns are cleared), translations normalised to
// their exact fractions; sgsymbol receives the 30-character symbol.  Writes
// the header record and the operator list to d.out.  Any other number gets
// a message, d.errflag = 1, and leaves the record unchanged.
// Thread safety: writes the record; once per run.
void raumgr(intensity_data& d, int nsg, std::string& sgsymbol);

// The 9-character listing text of row j of an operator: the translation
// text (normalising t to the fraction found) and the three coefficient
// texts.  Returned as the four fields A3, A2, A2, A2.
struct RowText {
  std::string t;
  std::string c[3];
};
RowText symmetry_row_text(float& t, const std::array<float, 3>& c);

}  // namespace talvo
