// The positions near the psi range of a wavelength pass, counted from the
// events that have one: talvo-deck's count for the listing threshold.
//
// The count of the positions within 5 degrees of the psi range (what a
// visitor of event_search sees) needs only the events with such a
// position: the others are found by their geometry alone and left out,
// with their structure factors and intensities.  Each position counted has
// the intensity the full search gives it (the same structure factors from
// the same orbits, the same event_intensity), so that the positions and
// their intensities are those of the full search, in its order.  The full
// search can end at an event left out (skipped_event_faults.h); where the
// bounds cannot exclude that, the count is undecided and the full search
// must run.
#pragma once

#include "record/intensity_data.h"
#include "simulation/event_visitor.h"
#include "simulation/geometry.h"
#include "simulation/run_workspace.h"
#include "simulation/structure_factor_cache.h"
#include "util/thread_pool.h"

namespace talvo {

enum class NearRangeCount {
  counted,     // every position near the psi range visited
  ended,       // an event near the range ends the run (the full search says how)
  undecided,   // an event left out could end the run: nothing visited
};

// The pass begun by begin_pass on d with its frames; the cache and the
// workspace as event_search takes them.  Sets hmax, kmax, lmax.
NearRangeCount count_near_range(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                                StructureFactorCache& cache, RunWorkspace& workspace,
                                ThreadPool& pool, const PositionVisitor& visit);

}  // namespace talvo
