// Time of talvo-deck's quick count: reads a deck from standard input,
// chooses its listing threshold as talvo-deck does and prints the threshold,
// the positions counted and the wall and processor time; then the same
// from the full event search of every pass, beside it, and whether the two
// agree.
// Run by hand:
//   TALVO_THREADS=2 build/talvo_threshold_rate < bench/trigonal_1p5M.deck
#include <chrono>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "decks/listing_threshold.h"
#include "util/simd_target.h"

namespace {

struct Timed {
  talvo::deck::ThresholdChoice choice;
  double wall = 0, cpu = 0;
};

Timed timed(const std::string& deck, talvo::deck::ThresholdCount how) {
  Timed t;
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  t.choice = talvo::deck::choose_listing_threshold(deck, talvo::deck::kListedPositions, how);
  t.cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return t;
}

void print(const char* what, const Timed& t) {
  std::printf("%-12s drumin %.9g, positions %d, listed %d; wall %.3f s, cpu %.3f s\n", what, t.choice.drumin,
              t.choice.positions, t.choice.listed, t.wall, t.cpu);
}

}  // namespace

int main() {
  talvo::use_simd_setting();
  const std::string deck((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const Timed quick = timed(deck, talvo::deck::ThresholdCount::quick);
  if (!quick.choice.counted) {
    std::printf("no count: %s\n", quick.choice.note.c_str());
    return 1;
  }
  print("quick count", quick);
  const Timed full = timed(deck, talvo::deck::ThresholdCount::full_search);
  print("full search", full);
  const bool same = full.choice.counted && full.choice.drumin == quick.choice.drumin &&
                    full.choice.positions == quick.choice.positions && full.choice.listed == quick.choice.listed;
  std::printf("instruction set %s; full / quick %.2f (wall); %s\n", talvo::simd_target_name().c_str(),
              full.wall / quick.wall, same ? "the same threshold" : "THRESHOLDS DIFFER");
  return same ? 0 : 1;
}
