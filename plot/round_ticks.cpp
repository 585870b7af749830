// Round values for the ticks of a value axis.
#include "plot/round_ticks.h"

#include <cmath>

namespace talvo {

namespace {

// A round step of about a sixth of span: 1, 2 or 5 times a power of ten.
double round_step(double span) {
  const double raw = span / 6;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  const double n = raw / mag;
  return (n < 1.5 ? 1 : n < 3.5 ? 2 : n < 7.5 ? 5 : 10) * mag;
}

}  // namespace

RoundTicks round_ticks(double bottom, double top) {
  RoundTicks t;
  t.step = round_step(top - bottom);
  if (!(t.step > 0) || !std::isfinite(t.step)) return t;
  t.decimals = t.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(t.step) - 1e-9));
  for (double v = std::ceil(bottom / t.step) * t.step; v <= top; v += t.step) t.values.push_back(v);
  return t;
}

}  // namespace talvo
