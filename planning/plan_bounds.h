// What a plan would take before it starts: its memory, address space and
// files, estimated from a few of its energies calculated first (the
// first, the middle and the last: the profile, the lines of the events and
// of the map of each), set against what the process may use, so that a
// grid too large is refused with the estimate instead of ending without
// memory or with a full disk.
#pragma once

#include <cstddef>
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
};

struct PlanNeeds {
  double memory = 0;          // resident bytes
  double address_space = 0;   // bytes of address space beyond those in use now
  double files = 0;           // bytes on the disk, in whole blocks
  double largest_file = 0;    // bytes of the largest file
  std::string largest_name;   // its name
};

// The needs of a plan of energies energies (threads calculating, at_psi
// glitch spectra) of which each holds at most sample.
PlanNeeds plan_needs(const EnergyFootprint& sample, std::size_t energies, std::size_t at_psi, int threads,
                     double block);

// The largest footprint of the first, the middle and the last energy of
// the request (those whose calculation ends on an error left out: the plan
// itself says so).
EnergyFootprint sample_footprint(const PlanRequest& request);

// "" when the plan fits the room; else the one-line message with the
// estimate and the bound it exceeds (of several, the one it exceeds most).
std::string plan_beyond_room(const PlanNeeds& needs, const ProcessRoom& room, std::size_t energies,
                             const std::string& dir);

}  // namespace talvo::sweep
