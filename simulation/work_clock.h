// Work counts and wall-clock time of the parts of the simulation, for the
// benchmark: the caller of the event search owns the tally (the run record
// holds none); it takes no part in the results.
#pragma once

#include <chrono>

namespace talvo {

// Work counts and phase times of the simulation, for the benchmark; they
// take no part in the results.
struct SimulationWork {
  long long triples_box = 0;      // index triples of the search boxes
  long long triples_tested = 0;   // triples that met the exact tests
  long long triples_events = 0;   // triples that passed all five tests
  long long sf_requests = 0;      // structure factors asked for
  long long sf_needed = 0;        // distinct reflections the search needed
  long long sf_computed = 0;      // structure-factor sums done for them
  long long profile_positions = 0;// event positions added to the profile
  long long profile_points = 0;   // grid points evaluated for them
  double t_primary = 0, t_search = 0, t_sf = 0, t_profile = 0, t_output = 0, t_plot = 0;   // s
};

using WorkClock = std::chrono::steady_clock;

inline double seconds_since(WorkClock::time_point t0) {
  return std::chrono::duration<double>(WorkClock::now() - t0).count();
}

}  // namespace talvo
