// The shortest decimal text that reads back as the same 32-bit real, for
// the machine-readable result files.
#pragma once

#include <string>

namespace talvo {

// "1.5", "0.0058", "-29.908", "1e+20"; "nan", "inf", "-inf" for values
// without a finite value.
std::string shortest_decimal(float x);

}  // namespace talvo
