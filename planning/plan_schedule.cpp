#include "planning/plan_schedule.h"

#include <algorithm>

namespace talvo::sweep {

bool energies_one_at_a_time(EnergySchedule schedule, std::optional<double> run_bytes, int threads) {
  if (threads <= 1) return false;   // the same either way
  switch (schedule) {
    case EnergySchedule::Spread:
      return false;
    case EnergySchedule::OneAtATime:
      return true;
    case EnergySchedule::ByRunMemory:
      break;
  }
  return run_bytes && *run_bytes > kLargeRunBytes;
}

int concurrent_energies(EnergySchedule schedule, std::optional<double> run_bytes, int threads) {
  return energies_one_at_a_time(schedule, run_bytes, threads) ? 1 : std::max(threads, 1);
}

}  // namespace talvo::sweep
