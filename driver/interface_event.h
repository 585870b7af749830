// A listed event of the engine as the public interface gives it
// (talvo::Event of include/talvo/run.hpp): for a run's results and for the
// events of a plan's energies.
#pragma once

#include "record/run_results.h"
#include "talvo/run.hpp"

namespace talvo {

Event event_of(const ListedEvent& e);

}  // namespace talvo
