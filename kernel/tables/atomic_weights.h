// Built-in atomic weights of the elements Z = 1 ... 92 (g/mol).
#pragma once

#include <array>

namespace talvo {

// Element Z at index Z - 1.
extern const std::array<float, 92> kAtomicWeights;

}  // namespace talvo
