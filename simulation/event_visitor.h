// A look at the event search from outside: every position of an event
// within 5 degrees of the psi range, in the order the search finds them.
#pragma once

#include <functional>

namespace talvo {

// One position of an event near the psi range.
struct EventPosition {
  int h = 0, k = 0, l = 0;   // the secondary reflection
  float psi = 0;             // where the event lies (degrees)
  float intensity = 0;       // |ipk|, the intensity at its peak
};

// Called on the searching thread, one position after the other in the
// order of the events (the same for any number of threads).
using PositionVisitor = std::function<void(const EventPosition&)>;

}  // namespace talvo
