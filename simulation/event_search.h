// The search of all multiple-diffraction events of a 360-degree psi
// rotation at the wavelength of a pass.
#pragma once

#include "record/intensity_data.h"
#include "simulation/event_visitor.h"
#include "simulation/geometry.h"
#include "simulation/structure_factor_cache.h"
#include "util/progress.h"
#include "util/thread_pool.h"

namespace talvo {

// Capacity of the event table.
constexpr int kEventTableSize = 600;

// Visits every index triple within reach of the sphere, finds the events,
// computes their intensities, stores the positions near the scan range in
// d.evtab and adds the profiles to d.aint.  Sets hmax, kmax, lmax, nev360,
// nlist, nrange.  false: the run ends (structure-factor error, or more
// than 600 listed positions; the message is printed).
//
// The work goes in blocks of index planes hs: the events of a block are
// found plane by plane, their new structure factors computed together,
// their intensities event by event, and their profiles part of the grid by
// part, on the threads of `threads` (none: the calling thread alone).
// The listing, the event table and the profile are the same for any
// number of threads, and the same as one event after the other.
bool event_search(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                  StructureFactorCache& cache, ThreadPool* threads = nullptr,
                  Progress* progress = nullptr);

// The same search with every position near the psi range (within 5
// degrees) handed to visit, and nothing else kept: no listed position (the
// table cannot overflow), no profile.  Sets hmax, kmax, lmax, nev360,
// nrange; nlist stays 0.  false: the run ends (structure-factor error or
// intensities beyond the range of the reals; the message is printed).
bool count_event_positions(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                           StructureFactorCache& cache, ThreadPool& threads,
                           const PositionVisitor& visit);

// The index limits of the pass: INT(2 k0 a) and so on.
void index_limits(intensity_data& d);

}  // namespace talvo
