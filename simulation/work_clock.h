// Wall-clock time of the parts of the simulation, summed in the work counts
// of the run record for the benchmark; it takes no part in the results.
#pragma once

#include <chrono>

namespace talvo {

using WorkClock = std::chrono::steady_clock;

inline double seconds_since(WorkClock::time_point t0) {
  return std::chrono::duration<double>(WorkClock::now() - t0).count();
}

}  // namespace talvo
