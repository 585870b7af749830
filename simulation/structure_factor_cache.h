// Structure factors of the event search, each computed once per run.
//
// Within a run the structure factor of a reflection depends on its indices
// alone (its sin(theta)/lambda follows from the metric), so a reflection
// met again, as secondary of one event and coupling reflection of another
// or in the second wavelength pass, takes the stored value.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "record/intensity_data.h"
#include "simulation/geometry.h"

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

// Prepares the box for the secondary reflections within +-hmax, +-kmax,
// +-lmax and their coupling reflections hp - hs.
void sf_cache_init(StructureFactorCache& c, const intensity_data& d);

// |F| and phase (rad) of reflection h k l: fcalc1 at sin(theta)/lambda =
// |H|/2 for X-rays, fcalc1_n for neutrons.  false when the kernel routine
// has set errflag (its message printed).
bool structure_factor(intensity_data& d, const SearchFrame& f, StructureFactorCache& c, int h,
                      int k, int l, float& fabs, float& phase);

}  // namespace talvo
