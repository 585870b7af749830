// The built-in X-ray scattering table (sources in xray_form_factors.cpp).
#pragma once

#include <array>
#include <string_view>

namespace talvo {

struct XrayScatteringEntry {
  std::string_view name;      // 4 characters, left-justified, blank-padded
  int z;                      // atomic number of the element
  std::array<float, 9> a;     // a1 b1 a2 b2 a3 b3 a4 b4 c
  std::array<float, 4> p;     // p0 p1 p2 p3 (high-angle form)
  float slimit;               // upper s of the nine-coefficient form (1/Angstrom)
  std::array<float, 6> disp;  // f', f'' for Cu, Mo, Ag K-alpha
};

inline constexpr int kXrayTableSize = 211;
extern const std::array<XrayScatteringEntry, kXrayTableSize> xray_scattering_table;

}  // namespace talvo
