/*
 * Turns a plan's schedule, a run's memory estimate and the thread count into the number of
 * energies calculated at once.
 */
#include "planning/plan_schedule.h"

#include <algorithm>

namespace talvo::sweep {

bool large_runs(EnergySchedule schedule, std::optional<double> run_bytes) {
  switch (schedule) {
    case EnergySchedule::Spread:
      return false;
    case EnergySchedule::OneAtATime:
      return true;
    case EnergySchedule::ByRunMemory:
      break;
  }
  // An unknown estimate counts as small, and so does one of exactly kLargeRunBytes.
  return run_bytes && *run_bytes > kLargeRunBytes;
}

bool energies_one_at_a_time(EnergySchedule schedule, std::optional<double> run_bytes, int threads) {
  return threads > 1 && large_runs(schedule, run_bytes);
}

int concurrent_energies(EnergySchedule schedule, std::optional<double> run_bytes, int threads) {
  // A thread count of 0 or less still gives 1.
  return energies_one_at_a_time(schedule, run_bytes, threads) ? 1 : std::max(threads, 1);
}

}  // namespace talvo::sweep
