// What a run's event search keeps for the next run on the same thread: the
// storage of the blocks of events (filled afresh, not mapped afresh) and
// the memos of the crystal's orbits.  The caller owns it: a plan keeps one
// per thread for its thousand energies of one crystal; a single run makes
// its own.  Nothing else of a run outlives it, so that a run's results do
// not depend on what ran before it on the same thread.
//
// One workspace serves one run at a time.  Within a run the threads of the
// event search reach it by their slot of the pool (the representatives'
// memo, one per slot) or not at all (the rest is used by the calling thread
// between the parallel parts).
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kernel/reflection_orbit.h"
#include "kernel/structure_view.h"
#include "simulation/event_intensity.h"
#include "simulation/geometry.h"
#include "simulation/structure_factor_cache.h"

namespace talvo {

// One triple that crosses the sphere, with its structure factors.
struct FoundEvent {
  EventGeometry e;
  StructureFactorRef sec, coup;
};

// The events of one index plane hs, in the order of ks and ls.
struct PlaneEvents {
  std::vector<FoundEvent> events;
  long long tested = 0;
};

// The storage of the blocks of events.
struct EventSearchStorage {
  std::vector<PlaneEvents> planes;
  std::vector<FoundEvent> events;
  std::vector<EventIntensity> intensities;
  std::vector<std::uint8_t> done;
};

// make_orbit_symmetry of the last operators and centring seen (the check
// that they form a group compares every product with every element).
struct LastOrbitSymmetry {
  bool set = false;
  std::vector<ExactOp> ops;
  int icent = 0;
  std::vector<std::array<int, 3>> centring;
  OrbitSymmetry symmetry;
};

// The orbits of the last group and Friedel setting a run had: the
// representatives of the reflections met (one table per thread slot) and
// the members of the orbits stored.  Valid while the next run has the same
// group and setting; cleared when it has another.
struct OrbitMemos {
  bool set = false;
  OrbitSymmetry symmetry;
  bool friedel = false;
  std::vector<std::unordered_map<std::uint64_t, OrbitKey>> representatives;   // per slot
  std::unordered_map<std::uint64_t, std::vector<OrbitMember>> members;
};

struct RunWorkspace {
  EventSearchStorage search;
  LastOrbitSymmetry last_symmetry;
  OrbitMemos orbits;
};

}  // namespace talvo
