// The engine's estimate of the working memory of a run of each deck named
// on the command line on THREADS threads, in MB, as a plan and talvo's own
// bound of the storage use it; bench/work_estimate.sh sets it beside the
// peak resident memory of talvo runs of the same decks.
// Usage: talvo_work_estimate [-t THREADS] DECK...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"

int main(int argc, char** argv) {
  int status = 0;
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    threads = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    std::optional<double> bytes;
    try {
      bytes = talvo::run_memory_estimate(talvo::read_deck(std::string(argv[i])), threads);
    } catch (const talvo::Error& e) {
      std::fprintf(stderr, "%s\n", e.message.c_str());
    }
    if (bytes) {
      std::printf("%s %.1f\n", argv[i], *bytes / 1048576.0);
    } else {
      std::printf("%s -\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
