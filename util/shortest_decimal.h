// The shortest decimal text that reads back as the same 32-bit real, for
// the machine-readable result files.
#pragma once

#include <string>

namespace talvo {

// "1.5", "0.0058", "-29.908", "1e+20"; "nan", "inf", "-inf" for values
// without a finite value.
std::string shortest_decimal(float x);

// A finite 32-bit real as a deck record holds it: the fewest significant
// digits (6 to 9) that read back as the same value, with a decimal point or
// an exponent ("1.", "0.65", "-29.908", "1e+20").
std::string deck_real(float x);

}  // namespace talvo
