#include "util/shortest_decimal.h"

#include <array>
#include <charconv>

namespace talvo {

std::string shortest_decimal(float x) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x);
  return std::string(buf.data(), r.ptr);
}

}  // namespace talvo
