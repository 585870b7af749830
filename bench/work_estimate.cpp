// The engine's estimate of the working memory of a run of each deck named
// on the command line on THREADS threads, in MB, as a plan and talvo's own
// bound of the storage use it; bench/work_estimate.sh sets it beside the
// peak resident memory of talvo runs of the same decks.
// Usage: talvo_work_estimate [-t THREADS] DECK...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/engine.h"

int main(int argc, char** argv) {
  int status = 0;
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-t") == 0) {
    threads = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    std::ifstream file(argv[i]);
    std::stringstream text;
    text << file.rdbuf();
    const auto bytes = file ? talvo::run_work_bytes(text.str(), threads) : std::nullopt;
    if (bytes) {
      std::printf("%s %.1f\n", argv[i], *bytes / 1048576.0);
    } else {
      std::printf("%s -\n", argv[i]);
      status = 1;
    }
  }
  return status;
}
