// Looking up a chemical symbol in the X-ray scattering table.
#pragma once

#include <string_view>

#include "record/intensity_data.h"

namespace talvo {

// Fills the scattering data of type j (0-based): formfa(j, 1..14) from the
// table entry of the symbol and, for anode "Cu", "Mo" or "Ag", fjs(j) and
// fj2s(j) with the entry's f' and f''.  The symbol is compared in its first
// 4 characters (a shorter one is blank-padded), exactly: case and blanks
// count.  nor receives the atomic number when the symbol is found; an
// unknown symbol gets its message and errflag = 1.
// Thread safety: writes the record; once per type while the deck is read.
void upform(intensity_data& d, std::string_view atn, int j, int& nor);

// The table entry of a symbol, or -1 (the comparison of upform).
int xray_table_index(std::string_view atn);

}  // namespace talvo
