// Round values for the ticks of a value axis: steps of 1, 2 or 5 times a
// power of ten, about six over the axis, with the decimals their numbers
// need.
#pragma once

#include <vector>

namespace talvo {

struct RoundTicks {
  double step = 0;             // between neighbouring ticks
  int decimals = 0;            // of each tick's number
  std::vector<double> values;  // from the first multiple of step at or above bottom, up to top
};

// The ticks between bottom and top (none where the span gives no finite
// step).  Each value is the one before it plus step, as a loop that adds
// the step would reach it.
RoundTicks round_ticks(double bottom, double top);

}  // namespace talvo
