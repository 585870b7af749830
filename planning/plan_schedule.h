// How a plan's energies share its threads.  A small cell's run takes
// little memory and gains little from many threads: its energies are
// spread over the threads, one energy on each.  A large cell's run (a
// protein's event search keeps some hundreds of megabytes) would take that
// much on every thread: its energies are calculated one at a time, all
// threads on each, so that the plan takes one run's memory.  The files are
// the same either way.
#pragma once

#include <optional>

namespace talvo::sweep {

enum class EnergySchedule {
  ByRunMemory,   // one at a time when a run's working memory is large
  Spread,        // one energy on each thread
  OneAtATime,    // all threads on each energy
};

// A run's working memory beyond which a plan takes its energies one at a
// time.
inline constexpr double kLargeRunBytes = 64.0 * 1048576;

// true when a plan's calculations are to go one at a time: as the
// schedule says, or (by run memory) where a run of run_bytes (the engine's
// estimate; nothing: unknown) is large.  On one thread, too: a plan on one
// thread calculates one energy at a time anyway, and its sample energies
// go one after the other.
bool large_runs(EnergySchedule schedule, std::optional<double> run_bytes);

// true when the energies go one at a time with all threads on each, for a
// run of run_bytes (the engine's estimate; nothing: unknown, spread) on
// threads threads (more than one: on one the schedules are the same).
bool energies_one_at_a_time(EnergySchedule schedule, std::optional<double> run_bytes, int threads);

// The energies calculated at the same time: the threads, or one.
int concurrent_energies(EnergySchedule schedule, std::optional<double> run_bytes, int threads);

}  // namespace talvo::sweep
