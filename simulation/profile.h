// The calculated psi-scan: the profiles of the events on the grid
// psi_j = psia + j / zsw, the extremes, and the comparison with a measured
// scan.
#pragma once

#include <span>

#include "record/intensity_data.h"
#include "simulation/event_intensity.h"
#include "simulation/work_clock.h"

namespace talvo {

// Adds the profiles of both positions of an event (first psi1, then psi2)
// to the profile aint on the grid of d (d.psia, d.zsw, d.nstep), each only
// when its peak intensity exceeds 0.01 drumin.  Returns the number of
// positions added (0 or 2), which the caller counts in d.nev_plot; adds
// them and the grid points evaluated to work where it is given.  halfw is
// half the psi distance of the positions.
int add_event_profile(const intensity_data& d, std::span<float> aint, const EventIntensity& v,
                      float halfw, float psi1, float psi2, SimulationWork* work = nullptr);

// The same for the grid points g0 ... g1 of aint alone, without the
// counts: the points of the grid take the events one after the other, so
// that parts of the grid may be filled at the same time.  Returns the
// number of grid points evaluated.
long add_event_profile_points(const intensity_data& d, float* aint, const EventIntensity& v,
                              float halfw, float psi1, float psi2, long g0, long g1);

// The phase of the interference term, taken once per event: cos and sin of
// (c + phitr), c the float nearest pi/2.  At the phase argument a,
// cos(c + atan(a) + phitr) = (cos_a - a sin_b) / sqrt(1 + a^2), with no arc
// tangent and no cosine at each grid point.
struct InterferencePhase {
  float cos_a = 1, sin_b = 0;
};
InterferencePhase interference_phase(float phitr);

// add_event_profile_points with the phase of the event's interference term
// taken beforehand and, where grid is given, the psi of the grid points
// from profile_grid (simulation/profile_simd.h) of d.zsw and d.psia.
long add_event_profile_points(const intensity_data& d, float* aint, const EventIntensity& v,
                              const InterferencePhase& phase, float halfw, float psi1,
                              float psi2, long g0, long g1, const float* grid = nullptr);

// The last grid point of the profile: nstep, or less where d.aint ends.
long profile_last_point(const intensity_data& d);

// After the last pass: adds the primary intensity to every point of the
// calculated profile, finds its extremes and, with a measured scan, the
// psi deviation by trial shifts (and, for a doublet, the measured primary
// of both lines).  Reads the grid and the radiation of the deck.
void final_profile(ProfileValues& profile, MeasuredValues& measured, const DeckAsRead& deck);

}  // namespace talvo
