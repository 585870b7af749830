// The built-in table of coherent neutron scattering lengths (sources in
// neutron_scattering_lengths.cpp).
#pragma once

#include <array>
#include <string_view>

namespace talvo {

struct NeutronScatteringLength {
  std::string_view name;  // 4 characters, left-justified, blank-padded
  int z;                  // atomic number
  float b;                // coherent scattering length (fm)
  bool known;             // false: the table has no value for the element
};

inline constexpr int kNeutronTableSize = 92;
extern const std::array<NeutronScatteringLength, kNeutronTableSize> neutron_scattering_lengths;

}  // namespace talvo
