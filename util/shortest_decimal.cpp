/*
 * Both functions give decimal text that converts back to the same 32-bit real.
 */
#include "util/shortest_decimal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace talvo {

std::string shortest_decimal(float x) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
  return std::string(buf.data(), r.ptr);
}

std::string deck_real(float x) {
  char buf[40];
  // Nine significant digits identify every finite float, so the last try succeeds; 0.1f already
  // stops at six.
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(x));
    if (std::strtof(buf, nullptr) == x) break;
  }
  std::string s = buf;
  if (s.find_first_of(".eE") == std::string::npos) s += ".";
  return s;
}

}  // namespace talvo
