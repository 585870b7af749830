// Structure factors of the event search, each computed once per run.
//
// Within a run the structure factor of a reflection depends on its indices
// alone (its sin(theta)/lambda follows from the metric), so a reflection
// met again, as secondary of one event and coupling reflection of another
// or in the second wavelength pass, takes the stored value.
//
// The event search asks for them a block of events at a time: it lists the
// reflections the block needs (request), computes the new ones together
// (compute_wanted) and then reads them back in the order of the events
// (lookup), so that a fault is reported where the serial order meets it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "record/intensity_data.h"
#include "simulation/geometry.h"
#include "util/thread_pool.h"

namespace talvo {

struct StructureFactorCache {
  bool ready = false;
  // A dense box of indices, used when it is of reasonable size.
  int hlo = 0, klo = 0, llo = 0;
  int nh = 0, nk = 0, nl = 0;
  std::vector<float> fabs, phase;
  std::vector<std::uint8_t> known;
  // Reflections outside the box.
  std::unordered_map<std::uint64_t, std::pair<float, float>> other;
};

// A reflection a block of events needs that the cache does not hold yet.
struct WantedReflection {
  int h = 0, k = 0, l = 0;
  float fabs = 0, phase = 0;
  bool computed = false;     // fabs and phase hold the value, else a fault
  // What the kernel routine wrote to the listing for it (the fault, or a
  // warning), to be written where the events first ask for the reflection.
  std::string message;
  bool written = false;
};

// Where an event finds one of its structure factors: the value itself, or
// the entry of the wanted list that will hold it.
struct StructureFactorRef {
  float fabs = 0, phase = 0;
  int wanted = -1;
};

// The reflections of one block of events.
struct StructureFactorBatch {
  std::vector<WantedReflection> wanted;             // first request first
  std::unordered_map<std::uint64_t, int> index;     // of the wanted list
  void clear() {
    wanted.clear();
    index.clear();
  }
};

// Prepares the box for the secondary reflections within +-hmax, +-kmax,
// +-lmax and their coupling reflections hp - hs.
void sf_cache_init(StructureFactorCache& c, const intensity_data& d);

// The structure factor of h k l: from the cache, or a new entry of the
// batch's wanted list (one per reflection).
StructureFactorRef request(intensity_data& d, StructureFactorCache& c, StructureFactorBatch& b,
                           int h, int k, int l);

// Computes the wanted reflections (fcalc1 at sin(theta)/lambda = |H|/2 for
// X-rays, fcalc1_n for neutrons) and stores them in the cache.  At the
// first fault in the order of the list the entries after it stay
// uncomputed: the run ends there.
void compute_wanted(intensity_data& d, const SearchFrame& f, StructureFactorCache& c,
                    StructureFactorBatch& b, ThreadPool& pool);

// The value of a reference after compute_wanted, in the order of the
// events: the first lookup of a reflection writes its message, if any.
// false when it is a fault (errflag = 1).
bool lookup(intensity_data& d, StructureFactorBatch& b, const StructureFactorRef& r, float& fabs,
            float& phase);

}  // namespace talvo
