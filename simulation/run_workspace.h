// What a run's event search keeps for the next run on the same thread: the
// storage of the blocks of events (filled afresh, not mapped afresh) and
// the memos of the crystal's orbits.  The caller owns it: a plan keeps one
// per thread for its thousand energies of one crystal; a single run makes
// its own.  Nothing else of a run outlives it, so that a run's results do
// not depend on what ran before it on the same thread.
//
// One workspace serves one run at a time.  Within a run the threads of the
// event search reach it by their slot of the pool (the representatives'
// memo, one per slot), by their part of a block (the storage of its events,
// each part writing its own) or by their shard of the requests; the orbits'
// members are read on the threads and added by the calling thread between
// the parallel steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "kernel/reflection_orbit.h"
#include "kernel/structure_view.h"
#include "simulation/event_intensity.h"
#include "simulation/geometry.h"
#include "simulation/profile.h"
#include "simulation/structure_factor_cache.h"

namespace talvo {

// The structure factors of one event: of its secondary and its coupling
// reflection.
struct EventFactors {
  StructureFactorRef sec, coup;
};

// The events of one index plane hs, in the order of ks and ls: their
// geometry stays here, where the plane's search put it; the later steps
// refer to it by its place in the block.
struct PlaneEvents {
  std::vector<EventGeometry> events;
  long long tested = 0;
};

// An event of the block that adds its profile.
struct ProfileEvent {
  std::size_t event;   // in the block
  float halfw, psi1, psi2;
  InterferencePhase phase;
};

// A run of consecutive events of one plane, one part of the threads' work
// at every step of the block (its bounds follow from the planes alone), and
// what its events gave.
struct EventPart {
  int plane = 0;
  std::size_t first = 0;   // in the plane's events
  std::size_t at = 0;      // in the block: the event first + j is event at + j
  std::size_t count = 0;
  // The structure factors of its events that are not yet known (event in
  // the block times 2, plus 1 for the coupling reflection), in the order of
  // the events.
  std::vector<std::size_t> unknown;
  // The same ordered by the shard of their representatives
  // (structure_factor_cache.h): shard s from shard_begin[s] to
  // shard_begin[s + 1].
  std::vector<std::size_t> by_shard;
  std::array<std::uint32_t, kRequestShards + 1> shard_begin{};
  // Every event got its intensity on the threads, finite, none listed: the
  // part's counts below stand for its events.
  bool plain = false;
  long long positions_near = 0;   // positions within 5 degrees of the psi range
  long long needed = 0;           // reflections asked for the first time (benchmark)
  std::vector<ProfileEvent> profiled;
};

// Storage for the values of a block's events that the parts of the
// threads' work construct, each part its own: not filled beforehand, so that
// each thread also first touches the memory it writes.
template <class T>
class PartFilledArray {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  // Room for n values (the old ones are lost when it grows).
  void make_room(std::size_t n) {
    if (n <= capacity_) return;
    capacity_ = n + n / 2;
    data_ = std::make_unique_for_overwrite<Slot[]>(capacity_);
  }
  // Constructs the value i afresh.
  T& emplace(std::size_t i) { return *::new (static_cast<void*>(data_[i].bytes)) T{}; }
  // Value i, once emplaced.
  T& operator[](std::size_t i) { return *std::launder(reinterpret_cast<T*>(data_[i].bytes)); }
  const T& operator[](std::size_t i) const {
    return *std::launder(reinterpret_cast<const T*>(data_[i].bytes));
  }
  std::size_t bytes() const { return capacity_ * sizeof(T); }
  void release() {
    data_.reset();
    capacity_ = 0;
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  std::unique_ptr<Slot[]> data_;
  std::size_t capacity_ = 0;
};

// The storage of the blocks of events, kept for the whole run (and given
// back above a bound at its end).
struct EventSearchStorage {
  std::vector<PlaneEvents> planes;
  std::vector<EventPart> parts;
  PartFilledArray<EventFactors> factors;         // per event of the block
  PartFilledArray<EventIntensity> intensities;   // per event of the block
  PartFilledArray<std::uint8_t> done;            // 1: intensity found on the threads
  StructureFactorBatch batch;
  std::vector<RequestShard> shards;
  std::vector<int> shard_offsets;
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
