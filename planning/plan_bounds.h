// What a plan would take before it starts: its memory, address space and
// files, estimated from a few of its energies calculated first (the
// first, the middle and the last: the profile, the lines of the events and
// of the map of each), set against what the process may use, so that a
// grid too large is refused with the estimate instead of ending without
// memory or with a full disk.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "planning/plan.h"
#include "planning/process_room.h"

namespace talvo::sweep {

// What one energy of a plan holds and writes.
struct EnergyFootprint {
  double profile_bytes = 0;   // the calculated profile
  double event_bytes = 0;     // the lines of events.csv
  double map_bytes = 0;       // the lines of map.csv
  double events = 0;          // the listed events
  // The working memory of one calculation, as the engine estimates it
  // (nothing: the deck cannot be read).
  std::optional<double> run_bytes;
};

struct PlanNeeds {
  double memory = 0;          // resident bytes
  double address_space = 0;   // bytes of address space beyond those in use now
  double files = 0;           // bytes on the disk, in whole blocks
  double largest_file = 0;    // bytes of the largest file
  std::string largest_name;   // its name
};

// The needs of a plan of energies energies (on threads threads, its
// energies shared among them by schedule, at_psi glitch spectra) of which
// each holds at most sample: the working memory of a run for each energy
// calculated at the same time, and what the plan keeps beside.
PlanNeeds plan_needs(const EnergyFootprint& sample, std::size_t energies, std::size_t at_psi, int threads,
                     double block, EnergySchedule schedule = EnergySchedule::ByRunMemory);

// The largest footprint of the first, the middle and the last energy of
// the request (those whose calculation ends on an error left out: the plan
// itself says so), with the engine's estimate of a run's working memory.
// The three are calculated at once on threads of their own, or, where a
// run is large (plan_schedule.h), one after the other on all threads.
EnergyFootprint sample_footprint(const PlanRequest& request, int threads = 1);

// "" when the plan fits the room; else the one-line message with the
// estimate and the bound it exceeds (of several, the one it exceeds most).
std::string plan_beyond_room(const PlanNeeds& needs, const ProcessRoom& room, std::size_t energies,
                             const std::string& dir);

// The tasks of a plan in parts, as they run: tasks of at most chunk
// energies each (with the energy before them), at most jobs of them at a
// time, each on threads threads with the schedule of a plan in one
// process, the energies of the tasks to run together `energies`.
struct PlanTasks {
  std::size_t energies = 0, chunk = 1, tasks = 1;
  int jobs = 1, threads = 1;
  bool slurm = false;
};

// What the tasks take: the memory of the tasks running at the same time
// (the address space of one, each a process of its own), and on the disk
// the files of their parts beside the plan's files the merge writes (the
// parts go once the merge is done).
PlanNeeds plan_tasks_needs(const EnergyFootprint& sample, const PlanTasks& tasks, std::size_t at_psi,
                           double block, EnergySchedule schedule = EnergySchedule::ByRunMemory);

// As plan_beyond_room, for the tasks: "" or the one-line message.
std::string plan_tasks_beyond_room(const PlanNeeds& needs, const ProcessRoom& room, const PlanTasks& tasks,
                                   const std::string& dir);

}  // namespace talvo::sweep
