// The time and the work of each phase of a run, as the benchmark prints
// them: deck, crystal report, simulation with its parts (primary
// quantities, event search, structure factors, profile, listing, plot) and
// the order of the space group.
#pragma once

#include <string>

#include "record/intensity_data.h"
#include "simulation/simulate.h"

namespace talvo {

struct PhaseTimes {
  bool ok = false;
  double t_deck = 0, t_crystal_report = 0, t_simulation = 0;   // s
};

// Operators held, times 2 for a centre of symmetry, times the centring copies.
int group_order(const DeckAsRead& d);

std::string work_report(const SimulationWork& w, int group_order, const PhaseTimes& times);

}  // namespace talvo
