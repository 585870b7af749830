// The search of all multiple-diffraction events of a 360-degree psi
// rotation at the wavelength of a pass.
#pragma once

#include "record/intensity_data.h"
#include "simulation/event_visitor.h"
#include "simulation/geometry.h"
#include "simulation/structure_factor_cache.h"
#include "simulation/work_clock.h"
#include "util/progress.h"
#include "util/thread_pool.h"

namespace talvo {

// Capacity of the event table.
constexpr int kEventTableSize = 600;

// Visits every index triple within reach of the sphere of the pass begun
// (d.pass_frame: simulation/simulate.h, begin_pass), finds the events,
// computes their intensities, stores the positions near the scan range in
// d.evtab and adds the profiles to d.aint.  Sets hmax, kmax, lmax (the
// index limits INT(2 k0 a) and so on), nev360, nlist, nrange.  Adds the
// work counts and phase times of the search to work.  false: the run ends
// (structure-factor error, intensities beyond the range of the reals, or
// more than 600 listed positions; the message is printed).
//
// With a visitor, every position near the psi range (within 5 degrees) is
// handed to it and nothing else kept: no listed position (the table cannot
// overflow; nlist stays 0), no profile.
//
// The work goes in blocks of index planes hs: the events of a block are
// found plane by plane, their new structure factors computed together,
// their intensities event by event, and their profiles part of the grid by
// part, on the threads of `threads` (none: the calling thread alone).
// The storage of the blocks and the memos of the orbits are the
// workspace's (simulation/run_workspace.h), which must outlive the cache:
// the cache refers to its memos.
// The listing, the event table, the profile and the positions visited are
// the same for any number of threads, and the same as one event after the
// other.
bool event_search(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                  RunWorkspace& workspace, SimulationWork& work, ThreadPool* threads = nullptr,
                  Progress* progress = nullptr, const PositionVisitor* visit = nullptr);

}  // namespace talvo
