// The listing threshold of a deck as talvo-deck and talvo-sweep choose it:
// a quick count of the events of every wavelength pass, the threshold set
// just above the intensity of the position beyond the listing's room.
#pragma once

#include <string>

#include "talvo/deck.hpp"

namespace talvo {

struct ListingThresholdChoice {
  bool counted = false;          // false: the quick count could not run (note says why)
  double listing_threshold = 1;  // the threshold chosen
  int positions = 0;             // event positions near the psi range, largest pass
  int listed = 0;                // of them at or above the threshold
  std::string note;              // the run's message when it could not count
};

// How the events are counted: quickly (every event's position from its
// geometry, the intensities of those near the psi range alone, the full
// search where a skipped event could end the count), or by the full event
// search of every pass.  Both give the same threshold.
enum class ThresholdCount { quick, full_search };

// The deck's own threshold is not used.  simd: the instruction set of the
// count, as RunSettings::simd (the threshold is the same on every one).  A
// deck that does not run gives counted false; a name of an instruction set
// this build or processor lacks throws Error (ExitStatus::usage).
ListingThresholdChoice choose_listing_threshold(const Deck& deck, ThresholdCount how = ThresholdCount::quick,
                                                const std::string& simd = "");

}  // namespace talvo
