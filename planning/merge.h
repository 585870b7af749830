// Merging the results of a sweep's points into two tables:
//   DIR/events.csv  the events of every complete point, each row led by the
//                   point's parameters (point,energy,wavelength,h,k,l);
//   DIR/points.csv  one row per point: parameters, status (ok, failed,
//                   missing), message, primary intensity, the extremes of the
//                   calculated scan and the numbers of events;
//   DIR/warnings.txt what talvo's runs of the points warn of, one a line.
// The tables depend only on the files of the points, so one folder merges
// to the same tables whichever engine ran it.
#pragma once

#include <string>
#include <vector>

#include "planning/sweep_grid.h"

namespace talvo::sweep {

struct MergeSummary {
  int ok = 0, failed = 0, missing = 0;
  std::vector<std::string> failures;   // "point N: message"
  std::string error;                   // why the tables could not be written (the counts hold)
  std::vector<std::string> warnings;   // of talvo's runs, as DIR/warnings.txt holds them
};

MergeSummary merge_sweep(const std::string& dir, const std::vector<SweepPoint>& points);

// The columns before the events' own in DIR/events.csv.
inline const std::vector<std::string> kPointColumns = {"point", "energy", "wavelength", "h", "k", "l"};

}  // namespace talvo::sweep
