// Whether every value of a computation is a finite real: no NaN and no
// infinity may reach the listing, the profile file or the plot.
#pragma once

#include <cmath>
#include <initializer_list>

namespace talvo {

template <class Real>
bool all_finite(std::initializer_list<Real> values) {
  for (Real x : values) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace talvo
