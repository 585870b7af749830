// Looking up a chemical symbol in the table of neutron scattering lengths.
#pragma once

#include <string_view>

#include "record/intensity_data.h"

namespace talvo {

// The symbol is compared in its first 4 characters (a shorter one is
// blank-padded), exactly.  Found: nor := Z; a non-zero b (typed on the
// chemical-symbol line) is kept, a zero b takes the table value, or stays 0
// with the "not known" message for an element without one.  Not found: the
// unknown-symbol message and errflag = 1.
// Thread safety: writes the record; once per type while the deck is read.
void upform_n(intensity_data& d, std::string_view atn, int& nor, float& b);

}  // namespace talvo
