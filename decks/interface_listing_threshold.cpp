// The quick count of the listing threshold for the public interface
// (include/talvo/listing_threshold.hpp).
#include "decks/listing_threshold.h"
#include "driver/engine.h"
#include "talvo/listing_threshold.hpp"

namespace talvo {

ListingThresholdChoice choose_listing_threshold(const Deck& deck, ThresholdCount how, const std::string& simd) {
  const deck::ThresholdChoice c = deck::choose_listing_threshold(
      deck.text, deck::kListedPositions,
      how == ThresholdCount::quick ? deck::ThresholdCount::quick : deck::ThresholdCount::full_search,
      instruction_set_named(simd));
  return {c.counted, c.drumin, c.positions, c.listed, c.note};
}

}  // namespace talvo
