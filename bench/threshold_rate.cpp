// Time of talvo-deck's quick count: reads a deck from standard input,
// chooses its listing threshold as talvo-deck does and prints the threshold,
// the positions counted and the wall and processor time; then the same
// from the full event search of every pass, beside it, and whether the two
// agree.  The count runs on the instruction set TALVO_SIMD names (else the
// best one the processor has), as talvo-deck's does.
// Run by hand:
//   TALVO_THREADS=2 build/talvo_threshold_rate < bench/trigonal_1p5M.deck
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/listing_threshold.hpp"
#include "talvo/run.hpp"

namespace {

struct Timed {
  talvo::ListingThresholdChoice choice;
  double wall = 0, cpu = 0;
};

Timed timed(const talvo::Deck& deck, talvo::ThresholdCount how, const std::string& simd) {
  Timed t;
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  t.choice = talvo::choose_listing_threshold(deck, how, simd);
  t.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return t;
}

void print(const char* what, const Timed& t) {
  std::printf("%-12s drumin %.9g, positions %d, listed %d; wall %.3f s, cpu %.3f s\n", what,
              t.choice.listing_threshold, t.choice.positions, t.choice.listed, t.wall, t.cpu);
}

}  // namespace

int main() {
  try {
    std::string warning;
    const std::string simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    const talvo::Deck deck = talvo::read_deck(stdin);
    const Timed quick = timed(deck, talvo::ThresholdCount::quick, simd);
    if (!quick.choice.counted) {
      std::printf("no count: %s\n", quick.choice.note.c_str());
      return 1;
    }
    print("quick count", quick);
    const Timed full = timed(deck, talvo::ThresholdCount::full_search, simd);
    print("full search", full);
    const bool same = full.choice.counted && full.choice.listing_threshold == quick.choice.listing_threshold &&
                      full.choice.positions == quick.choice.positions && full.choice.listed == quick.choice.listed;
    std::printf("instruction set %s; full / quick %.2f (wall); %s\n", talvo::instruction_set(simd).c_str(),
                full.wall / quick.wall, same ? "the same threshold" : "THRESHOLDS DIFFER");
    return same ? 0 : 1;
  } catch (const talvo::Error& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
    return e.status;
  }
}
