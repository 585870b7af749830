// Structure factors of the event search, each computed once per run.
//
// Within a run the structure factor of a reflection depends on its indices
// alone (its sin(theta)/lambda follows from the metric), so a reflection
// met again, as secondary of one event and coupling reflection of another
// or in the second wavelength pass, takes the stored value.  Of the
// symmetry-equivalent reflections one, the representative of the orbit, is
// summed; the others follow from it (|F| shared, the phase moved by
// 2 pi h.t, Friedel mates only without f'').
//
// The event search asks for them a block of events at a time: it lists the
// orbits the block needs (request_in_shard, gather_shards), sums their
// representatives on all threads (compute_wanted) and then reads the values
// in the order of the events (lookup).  An orbit whose sum met a temperature-factor report or
// a value beyond the range of the reals is computed member by member where
// the serial order of the events meets it, through fcalc1 or fcalc1_n, so
// that the messages, and the first fault, come out where they always did.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/reflection_orbit.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_view.h"
#include "record/intensity_data.h"
#include "simulation/geometry.h"
#include "simulation/work_clock.h"
#include "util/thread_pool.h"

namespace talvo {

struct OrbitMemos;      // simulation/run_workspace.h
struct RunWorkspace;    // simulation/run_workspace.h

struct StructureFactorCache {
  bool ready = false;
  // A dense box of indices, used when it is of reasonable size.
  int hlo = 0, klo = 0, llo = 0;
  int nh = 0, nk = 0, nl = 0;
  // Memory the box's values come to on the threads that store them:
  // fabs and phase not filled beforehand (read only where known says so),
  // known zero from the system.
  struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<float[]> fabs, phase;
  std::unique_ptr<std::uint8_t[], FreeBytes> known;   // 1: stored; 2 added: asked for
  // Reflections outside the box.
  std::unordered_map<std::uint64_t, std::pair<float, float>> other;
  // The structure for the sums of the threads (the run's view where the
  // record holds it; none when it cannot be built: then every reflection
  // goes through fcalc1 or fcalc1_n), the
  // group of its operators (orbits of one member when the metric of the
  // cell does not keep the lengths under it) and whether Friedel mates are
  // equivalent.
  std::shared_ptr<const StructureView> view;
  OrbitSymmetry symmetry;
  bool friedel = false;
  // The memos of the orbits of this group and friedel in the run's
  // workspace (none: every orbit is found afresh).
  OrbitMemos* memos = nullptr;
};

// The representative of an orbit a block of events needs.
struct WantedReflection {
  Hkl rep{};
  StructureFactorResult result;
  // The sum gave a value without any report: the members follow from it.
  bool clean = false;
};

// Where an event finds one of its structure factors: the value itself, or
// the representative of its orbit in the wanted list and the relation that
// gives it from there.
struct StructureFactorRef {
  float fabs = 0, phase = 0;
  int wanted = -1;
  Hkl rep{};                 // the representative, until it is entered in a shard
  OrbitMember relation;      // F of the reflection from F(rep)
};

// The representatives of one block of events, shard after shard (see
// gather_shards).
struct StructureFactorBatch {
  std::vector<WantedReflection> wanted;
  void clear() { wanted.clear(); }
};

// Prepares the box for the secondary reflections within +-hmax, +-kmax,
// +-lmax and their coupling reflections hp - hs.
void sf_cache_init(StructureFactorCache& c, const intensity_data& d);

// Prepares the structure and the orbits of the run (once), with the memos
// of the workspace: kept when its last run had the same orbits, cleared
// otherwise.
void sf_cache_structure(StructureFactorCache& c, const intensity_data& d, const SearchFrame& f,
                        RunWorkspace& workspace);

// Makes room for the memos of the representatives of `slots` threads.
void sf_cache_slots(StructureFactorCache& c, int slots);

// The structure factor of h k l when the cache holds it (true), or else
// the representative of its orbit and the relation to it in ref.  Reads
// the cache and writes only the memo of the thread's slot (of the pool,
// after sf_cache_slots): the events of a block may ask at the same time.
bool cached(const StructureFactorCache& c, int h, int k, int l, StructureFactorRef& ref,
            int slot = 0);

// The representatives of a block entered on the threads: the requests fall
// into shards by their representative, each shard taken by one thread,
// which numbers its representatives in the order in which it meets the
// requests; the batch then lists the shards one after the other (see
// gather_shards).  Which representative comes where changes no value.
constexpr std::size_t kRequestShards = 64;

struct RequestShard {
  std::unordered_map<std::uint64_t, int> index;   // of reps
  std::vector<Hkl> reps;                          // first request first
};

// The shard of the representative of ref (from cached), 0 ... kRequestShards - 1.
std::size_t request_shard(const StructureFactorRef& ref);

// Enters the representative of ref into shard s: ref.wanted is its number
// there until gather_shards has given the offset of the shard.
void request_in_shard(RequestShard& s, StructureFactorRef& ref);

// The representatives of the shards as the batch's wanted list, shard after
// shard; offsets[s]: the place of shard s's first one.
void gather_shards(StructureFactorBatch& b, const std::vector<RequestShard>& shards,
                   std::vector<int>& offsets, ThreadPool& pool);

// Counts h k l among the distinct reflections the search needed
// (work.sf_needed), the first time it is asked for; for the benchmark.
void note_needed(StructureFactorCache& c, int h, int k, int l, SimulationWork& work);

// The same as a question: true the first time h k l is asked for.  The
// events of a block may ask at the same time (between the writes of the
// cache's values).
bool mark_needed(StructureFactorCache& c, int h, int k, int l);

// Sums the representatives of the batch on the threads of the pool, each
// with scratch of its own, and stores every member of a clean orbit in the
// cache.  The sums done and their time go to work.
void compute_wanted(const DeckAsRead& d, const SearchFrame& f, StructureFactorCache& c,
                    StructureFactorBatch& b, ThreadPool& pool, SimulationWork& work);

// The value of ref when it is known without the serial path (true).
bool value_if_ready(const StructureFactorBatch& b, const StructureFactorRef& ref, float& fabs,
                    float& phase);

// The value of a reference after compute_wanted, in the order of the
// events.  A member of an orbit that is not clean is computed here through
// fcalc1 or fcalc1_n (its messages written to the listing) and stored;
// false when that sets errflag.  The sums done and their time go to work.
bool lookup(intensity_data& d, const SearchFrame& f, StructureFactorCache& c,
            const StructureFactorBatch& b, const StructureFactorRef& ref, float& fabs,
            float& phase, SimulationWork& work);

}  // namespace talvo
