// Time of talvo-deck's quick count: reads a deck from standard input,
// chooses its listing threshold as talvo-deck does and prints the threshold,
// the positions counted and the wall and processor time.  The count runs
// on the best instruction set the processor has, as talvo-deck's does.
// Run by hand:
//   TALVO_THREADS=2 build/talvo_threshold_rate < bench/trigonal_1p5M.deck
#include <chrono>
#include <cstdio>
#include <ctime>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/listing_threshold.hpp"
#include "talvo/run.hpp"

int main() {
  try {
    const talvo::Deck deck = talvo::read_deck(stdin);
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    const talvo::ListingThresholdChoice c = talvo::choose_listing_threshold(deck);
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!c.counted) {
      std::printf("no count: %s\n", c.note.c_str());
      return 1;
    }
    std::printf("drumin %.9g, positions %d, listed %d\n", c.listing_threshold, c.positions, c.listed);
    std::printf("wall %.3f s, cpu %.3f s, instruction set %s\n", wall, cpu, talvo::instruction_set().c_str());
  } catch (const talvo::Error& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
    return e.status;
  }
  return 0;
}
