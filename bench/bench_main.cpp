// Benchmark runner: runs one deck from standard input as talvo runs it,
// writes the listing to standard output (or discards it with -q), and
// reports on standard error the time and the work of each phase of the
// run, with the instruction set the vector code ran on (TALVO_SIMD
// chooses it).  The plot and profile files go where the deck names them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"

int main(int argc, char** argv) {
  talvo::RunSettings settings;
  settings.quiet = argc > 1 && std::strcmp(argv[1], "-q") == 0;
  settings.listing = stdout;
  settings.peaks = false;
  std::string warning;
  settings.simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  try {
    const talvo::RunResult r = talvo::run(talvo::read_deck(stdin), settings);
    std::fputs(r.work_report.c_str(), stderr);
    std::fprintf(stderr, "%-34s %10s\n", "instruction set", talvo::instruction_set(settings.simd).c_str());
  } catch (const talvo::Error& e) {
    if (!e.reported) std::fprintf(stderr, "talvo_bench: %s\n", e.message.c_str());
    std::fputs("run ended with an error\n", stderr);
    return e.status;
  }
  return 0;
}
