// One point of a sweep: its run of talvo in a folder of its own, and the
// marker of a finished point.
//
// A point runs in DIR/points/pNNNN.part/ and, once its outcome is written
// (DIR/points/pNNNN.part/outcome), the folder is renamed to
// DIR/points/pNNNN/: a point folder without ".part" is complete, and an
// interrupted point leaves only a ".part" folder, which the next run
// replaces.
#pragma once

#include <string>

#include "planning/sweep_grid.h"

namespace talvo::sweep {

// Busy: another process holds the point's lock (run_point only).
enum class PointState { Missing, Ok, Failed, Busy };

struct PointOutcome {
  PointState state = PointState::Missing;
  std::string message;    // why it failed
  std::string base;       // BASE of the result files (path without ".json"), when ok
};

std::string point_folder(const std::string& dir, int index);

// The outcome recorded in the point's folder (Missing when there is none).
PointOutcome read_point_outcome(const std::string& dir, int index);

// Runs talvo on the point's deck unless the point is complete already
// (skipped is then true) or another process holds its lock (Busy: nothing
// of the point is touched).  A failed point is run again.  Prints one line
// about the point on standard output.
PointOutcome run_point(const std::string& dir, const SweepPoint& point, const std::string& talvo,
                       bool& skipped);

}  // namespace talvo::sweep
