// Built-in primary-extinction table.
#pragma once

#include <array>

namespace talvo {

// y(x, theta) for theta = 0, 5, ..., 90 degrees.
struct ExtinctionRow {
  std::array<float, 19> y;
};

// Row i holds x = i/10, i = 0 ... 300.
extern const std::array<ExtinctionRow, 301> kExtinction;

}  // namespace talvo
