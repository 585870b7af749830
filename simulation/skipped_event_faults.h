// Whether an event that a count leaves out could have ended the run.
//
// The event search ends a run at the first event whose structure factor
// meets a temperature factor above 1 (a quadratic form of the U-ij tensor
// that is negative for its indices) or has no finite value, or whose
// intensities, widths or absorption factors lie beyond the range of the
// 32-bit reals.  A count that computes only some of the events of a pass
// (the positions near the psi range) gives the run's own result only when
// none of the others could have ended it; these bounds say so from the
// structure and the quantities of the pass alone, without the events.
#pragma once

#include "kernel/structure_view.h"
#include "record/intensity_data.h"
#include "simulation/geometry.h"

namespace talvo {

// An upper bound of |F| over every reflection (X-rays: every sin(theta)/
// lambda up to 6, where the sums stop): each atom's occupancy times its
// largest scattering factor |f0 + f'| + |f''| (neutrons: |b|) for every
// term of the sums; infinite when a value has no bound.  Pure.
double structure_factor_bound(const StructureView& v, bool neutron);

// true when no temperature factor of the structure can exceed 1 for any
// indices up to max_index in magnitude (after the operators): every atom's
// tensor is diagonal with no negative element, or positive definite with a
// margin above the rounding of the 32-bit quadratic form.  Pure.
bool temperature_factors_bounded(const StructureView& v, double max_index);

// true when no event of the pass can end the run: the temperature factors
// are bounded, the structure factors finite, and the intensities of any
// event with |F| up to the bound of the structure stay within the range of
// the reals (the bound of the Lorentz factor assumes that the two distances
// of an event's width differ, when they differ, by at least 2^-60 of the
// sphere's radius).  d: the record after begin_pass of the pass.
bool events_cannot_fault(const intensity_data& d, const StructureView& v, const PassFrame& p);

}  // namespace talvo
