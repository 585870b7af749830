// The listing threshold drumin of a deck, chosen by a quick count: the deck
// is read by the program's own deck reader, the events of every wavelength
// pass near its psi range are found by its own search with their
// intensities, and the threshold is set just above the intensity of the
// position beyond the listing's room.  The quick count computes only the
// events with a position near the psi range, and runs the full search
// where bounds cannot show that no other event ends the run (a temperature
// factor above 1, a structure factor or intensities beyond the range of
// the reals): either way it sees the positions of the full search.
#pragma once

#include <string>

#include "util/simd_target.h"

namespace talvo::deck {

// Event positions the chosen threshold leaves in the listing of a pass at
// most (the listing's table holds 600).
inline constexpr int kListedPositions = 500;

struct ThresholdChoice {
  bool counted = false;    // false: the quick count could not run (note says why)
  double drumin = 1;       // the threshold
  int positions = 0;       // event positions near the psi range, largest pass
  int listed = 0;          // of them at or above drumin
  std::string note;        // the run's message when it could not count
};

// How the positions are counted: the events near the psi range where the
// bounds allow it (quick), or every event of the full search.
enum class ThresholdCount { quick, full_search };

// deck: a complete deck (its drumin is not used); simd: the instruction set
// of the vector sums (the choice is the same on every one).
ThresholdChoice choose_listing_threshold(const std::string& deck, int room = kListedPositions,
                                         ThresholdCount how = ThresholdCount::quick, SimdTarget simd = {});

// Why talvo refuses the deck (the last line of its listing), read by the
// program's own deck reader with its crystal report and the bound of the
// event search; empty when the deck is read.
std::string deck_refusal(const std::string& deck);

// The positions the listing's table of a pass holds; a run whose pass lists
// more ends there.
inline constexpr int kListingTable = 600;

// Why talvo refuses the deck with its own threshold drumin: the deck read
// back as deck_refusal reads it, and then the event search of every pass
// with its structure factors and intensities (a U-ij tensor that is not
// positive definite ends it there), and no pass listing more than
// kListingTable positions at or above drumin.  Empty when the deck runs.
std::string threshold_refusal(const std::string& deck, double drumin, SimdTarget simd = {});

// x rounded up (down) to two significant digits.
double round_up_2(double x);
double round_down_2(double x);

}  // namespace talvo::deck
