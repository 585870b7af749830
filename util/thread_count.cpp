/*
 * Settles how many threads a run uses: the environment setting if it is valid, otherwise the
 * number of cores found.
 */
#include "util/thread_count.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace talvo {

int thread_count_from(const char* value, int cores, std::string& message) {
  message.clear();
  if (value == nullptr) return cores;
  const std::string text(value);
  // The limit of four digits keeps the value within the range of atoi. "0064" counts as 64, while
  // "+8" leaves n at 0 and gives the message.
  bool digits = !text.empty() && text.size() <= 4;
  for (const char c : text) digits = digits && c >= '0' && c <= '9';
  const int n = digits ? std::atoi(text.c_str()) : 0;
  if (n >= 1 && n <= kMaxThreads) return n;
  message = "talvo: TALVO_THREADS=\"" + text + "\" is not a whole number from 1 to " +
            std::to_string(kMaxThreads) + "; using " + std::to_string(cores) +
            (cores == 1 ? " thread" : " threads") + ", one per core";
  return cores;
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  // hardware_concurrency may return 0 when the number is unknown, hence the fallback to 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int run_thread_count() {
  // The static is initialised once even if several threads arrive together.
  static const int count = [] {
    std::string message;
    const int n = thread_count_from(std::getenv("TALVO_THREADS"), usable_cores(), message);
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    return n;
  }();
  return count;
}

}  // namespace talvo
