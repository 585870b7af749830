// The listing of a run (unit 6): the stream every routine's records go to,
// and the state of its timing report (record/zeit.h), the one thing that
// printing itself keeps.  A routine that only prints takes the listing,
// not the run record.
#pragma once

#include <cstdio>

namespace talvo {

struct Listing {
  std::FILE* out = nullptr;      // the listing (unit 6)

  // --- timing report state (zeit) ---------------------------------------
  int zeit_started = 0;          // 1 once the date and time are printed
  int zeit_day0 = 0;             // day of the month at the first report
  float zeit_c0 = 0;             // clock counter at the first report, s
};

}  // namespace talvo
