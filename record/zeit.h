// The timing report of the listing: date and time at the first call, the
// elapsed time since then at every later call.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// A reading of the system clock: the date and time of day, and a counter
// in seconds since midnight with at least 0.01 s resolution.
struct ClockReading {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  double count_seconds = 0;
};

ClockReading read_clock();

void zeit(intensity_data& d);
// The same with a given clock reading, on the listing (its timing state).
void zeit_at(Listing& listing, const ClockReading& now);

}  // namespace talvo
