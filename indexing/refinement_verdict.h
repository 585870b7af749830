// Whether the values of a refinement of the wavelength and the cell can be
// used: one verdict for the report, the summary BASE.json and the page.
//
// Refined values cannot be trusted where the refinement failed, or where
//   * two parameters are correlated by 0.99 or more (the scan cannot tell
//     them apart: only their combination moves the events);
//   * chi^2/(n-p) exceeds kProfileMisfit (the model does not describe the
//     measured points: a wrong offset, wrong matches);
//   * fewer than 3 observations stand for each parameter fitted (measured
//     points for the refined ones and each group's level and scale, or
//     pairs of tops for the refined ones);
//   * the refined offset lies outside the offsets searched;
//   * a lattice parameter moved by more than 1 %, the wavelength by more
//     than 0.5 % from the deck's value: beyond what a deck's cell or a
//     beamline's energy is off by, so a false minimum;
//   * a value or its uncertainty is not finite.
// Untrusted values are reported, but no deck lines are offered for them.
// The verdict stands on the refinement's own fit: a profile fit may start
// again from the coarse offset and describe the points well where the
// offset fit of the tops cannot be trusted; the summary's `trusted` is
// false where either cannot be trusted.
#pragma once

#include <string>
#include <vector>

#include "indexing/peak_indexing.h"
#include "indexing/refinement.h"

namespace talvo {

inline constexpr double kMaxCorrelation = 0.99;
inline constexpr int kObservationsPerParameter = 3;
inline constexpr double kMaxCellChange = 0.01;          // relative
inline constexpr double kMaxWavelengthChange = 0.005;   // relative

struct RefinementVerdict {
  bool trusted = false;
  // Why not, each a plain phrase: failure, correlation, misfit,
  // observations, offset, changes, values.
  std::vector<std::string> doubts;
};

// The number of parameters of a refinement's least squares: the refined
// ones, and per group of a profile fit a level and a scale.
int fitted_parameters(const Refinement& t);

// chi^2/(n-p) of a refinement (0 without degrees of freedom).
double refinement_misfit(const Refinement& t);

RefinementVerdict refinement_verdict(const Refinement& t, const PeakIndexing& r);

// The verdict of an indexing with its refinement (none: null) as one
// sentence for the summary: empty when trusted, else the indexing's reason
// and the refinement's doubts.
std::string untrusted_reason(const PeakIndexing& r, const Refinement* refined);

}  // namespace talvo
