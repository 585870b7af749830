// Time of talvo-deck's quick count: reads a deck from standard input,
// chooses its listing threshold as talvo-deck does and prints the threshold,
// the positions counted and the wall and processor time.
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

int main() {
  talvo::use_simd_setting();
  const std::string deck((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto t0 = std::chrono::steady_clock::now();
  const std::clock_t c0 = std::clock();
  const talvo::deck::ThresholdChoice c = talvo::deck::choose_listing_threshold(deck);
  const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!c.counted) {
    std::printf("no count: %s\n", c.note.c_str());
    return 1;
  }
  std::printf("drumin %.9g, positions %d, listed %d\n", c.drumin, c.positions, c.listed);
  std::printf("wall %.3f s, cpu %.3f s, instruction set %s\n", wall, cpu, talvo::simd_target_name().c_str());
  return 0;
}
