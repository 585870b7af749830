// The number of threads of a run: the environment variable TALVO_THREADS,
// or else every core the process may run on.
#pragma once

#include <string>

namespace talvo {

// Largest count TALVO_THREADS may ask for.
constexpr int kMaxThreads = 256;

// The count for the value of TALVO_THREADS (nullptr: not set) on a
// process that may use `cores` cores.  A value that is not a whole number
// from 1 to kMaxThreads gives `cores` and a one-line message in `message`
// (empty otherwise).
int thread_count_from(const char* value, int cores, std::string& message);

// The cores the process may run on (its affinity mask), at least 1.
int usable_cores();

// thread_count_from(getenv("TALVO_THREADS"), usable_cores()), read once per
// process; its message, if any, goes to standard error once.
int run_thread_count();

}  // namespace talvo
