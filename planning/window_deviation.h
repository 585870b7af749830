// How far a plan's calculated intensity departs from the primary's own,
// psi step by psi step: at each grid energy, and bounded between two grid
// energies by the larger of the two neighbours' departures plus what the
// events could add by coming nearer to the step over the psi they sweep
// there.  Each energy and each interval adds to a running maximum per psi
// step, so that nothing of an energy is needed once it has been added.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "planning/event_windows.h"

namespace talvo::sweep {

struct DeviationRequest {
  double tolerance = 0.01;      // relative to the primary's intensity
  double abs_tolerance = 0.1;   // counts per second: the bound where tolerance x primary is below it
  bool interference = false;    // the deck's nnn != 0: an event's reach includes its interference term
};

// The largest |I - I0| allowed at the primary's intensity I0.
double deviation_bound(const DeviationRequest& q, double primary);

// Whether the bound at I0 is the absolute one (the primary weak there).
bool primary_is_weak(const DeviationRequest& q, double primary);

// An event listed at a grid energy: its listed position and the psi it
// sweeps from there to the next grid energy on one side ([from, to], the
// listed position one of its ends), all unwrapped alike.
struct MovingEvent {
  double psi = 0, from = 0, to = 0;   // degrees
  double fwhm = 0, intensity = 0;
};

// The largest departures over the energies added so far, per psi step.
struct DeviationSummary {
  std::vector<float> ratio;        // departure over its bound, grid energies and between them
  std::vector<float> grid_ratio;   // the same at the grid energies alone
  std::vector<float> relative;     // |I - I0| / I0
  std::vector<float> cps;          // |I - I0|
  bool weak = false;               // the primary weak at some energy
  explicit DeviationSummary(std::size_t steps = 0);
  void merge(const DeviationSummary& other);
};

// The psi steps of the profiles: psi of step j, and whether they cover the
// full circle (the last step then the first again, 360 degrees on).
struct PsiSteps {
  double first = 0, step = 1;
  std::size_t count = 0;
  bool circle = false;
};

// A grid energy's profile against its primary intensity.
void add_grid_energy(DeviationSummary& s, std::span<const float> profile, double primary,
                     const DeviationRequest& q);

// The profiles of two neighbouring grid energies with their primary
// intensities, and the events of both with the psi each sweeps towards the
// other energy.  scratch: storage of the caller, reused.
struct EnergyInterval {
  std::span<const float> low, high;
  double primary_low = 0, primary_high = 0;
  std::span<const MovingEvent> events;
};
void add_between_energies(DeviationSummary& s, const EnergyInterval& interval, const PsiSteps& steps,
                          const DeviationRequest& q, std::vector<float>& scratch);

// The parts of a window (the event-free psi of window) whose every psi step
// keeps within the bound, each from its first such step to its last.
std::vector<PsiWindow> parts_within_bound(const PsiWindow& window, const DeviationSummary& s,
                                          const PsiSteps& steps);

// The largest departure over the psi steps in window, relative or in
// counts per second (as cps says); -1 where no step lies in it.
double largest_deviation(const PsiWindow& window, const DeviationSummary& s, const PsiSteps& steps,
                         bool cps);

// The psi (degrees of psi steps) inside windows that the grid energies
// keep within the bound, and the part of it that the bound between them
// takes beyond it by more than a tenth of the bound.
struct PsiBetween {
  double within_at_grid = 0, lost_between = 0;
};
PsiBetween psi_lost_between(const std::vector<PsiWindow>& windows, const DeviationSummary& s,
                            const PsiSteps& steps);

}  // namespace talvo::sweep
