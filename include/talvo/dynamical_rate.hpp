// How fast the N-beam dynamical theory solves one point: silicon's lattice
// at Cu K-alpha1 about the Bragg position of 2 2 2, the beams the origin,
// 2 2 2 and the reciprocal-lattice points nearest to the Ewald sphere,
// susceptibilities of silicon's size, a semi-infinite crystal and a 10 um
// plate, one workspace for all points (as a psi point keeps one for its
// incidences), one thread, timed by the wall clock.  What the benchmark
// runner talvo_dynamical_rate prints.
#pragma once

namespace talvo {

struct DynamicalRate {
  int beams = 0;                        // N, the origin included
  int points = 0;                       // solutions timed per crystal
  double semi_infinite_microseconds = 0;   // per point
  double plate_microseconds = 0;           // per point
};

// The fewest and most beams a measurement takes.
constexpr int kDynamicalRateFewestBeams = 2;
constexpr int kDynamicalRateMostBeams = 64;

// Times `points` solutions of N = beams beams for each crystal.  Throws
// Error: ExitStatus::usage for a number of beams outside 2 to 64 or fewer
// than one point, ExitStatus::deck_error when the solver finds no solution.
DynamicalRate measure_dynamical_rate(int beams, int points = 4000);

}  // namespace talvo
