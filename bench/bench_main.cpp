// Benchmark runner: runs one deck from standard input through the deck
// reader, the crystal report and the simulation, writes the listing to
// standard output (or discards it with -q), and reports on standard error
// the time and the work of each phase of the simulation, with the
// instruction set the vector code ran on (TALVO_SIMD chooses it).
#include <cstdio>
#include <cstring>

#include "driver/engine.h"
#include "util/simd_target.h"

int main(int argc, char** argv) {
  talvo::use_simd_setting();
  const bool quiet = argc > 1 && std::strcmp(argv[1], "-q") == 0;
  std::FILE* listing = quiet ? std::fopen("/dev/null", "w") : stdout;
  const talvo::TimedRun r = talvo::run_timed(stdin, listing);
  std::fputs(r.report.c_str(), stderr);
  std::fprintf(stderr, "%-34s %10s\n", "instruction set", talvo::simd_target_name().c_str());
  return 0;
}
