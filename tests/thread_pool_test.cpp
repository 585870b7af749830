// The worker pool of the parallel loops and the thread count of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace talvo {
namespace {

// Every part runs exactly once, on a slot of the pool, for pools of one to
// four threads and loops of no part to many.
TEST(ThreadPool, EveryPartRunsOnceOnASlotOfThePool) {
  for (int threads : {1, 2, 4}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (std::size_t parts : {0u, 1u, 7u, 1000u}) {
      std::vector<std::atomic<int>> runs(parts);
      std::atomic<int> bad_slot{0};
      pool.run(parts, [&](std::size_t part, int slot) {
        runs[part].fetch_add(1);
        if (slot < 0 || slot >= threads) bad_slot.fetch_add(1);
      });
      for (std::size_t i = 0; i < parts; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " " << i;
      EXPECT_EQ(bad_slot.load(), 0);
    }
  }
}

// Loops one after the other on the same pool, each seeing the results of
// the one before (no part of a loop runs after its run() returned).
TEST(ThreadPool, SuccessiveLoopsSeeEachOthersResults) {
  ThreadPool pool(3);
  std::vector<long> v(64, 0);
  for (int round = 1; round <= 300; ++round) {
    pool.run(v.size(), [&](std::size_t i, int) { v[i] += round; });
  }
  for (long x : v) EXPECT_EQ(x, 300L * 301L / 2);
}

// Per-slot scratch: two parts running at once never share a slot.
TEST(ThreadPool, SlotsAreNeverSharedAtOnce) {
  ThreadPool pool(4);
  std::vector<std::atomic<int>> in_use(4);
  std::atomic<int> clashes{0};
  pool.run(400, [&](std::size_t, int slot) {
    if (in_use[static_cast<std::size_t>(slot)].fetch_add(1) != 0) clashes.fetch_add(1);
    std::this_thread::yield();
    in_use[static_cast<std::size_t>(slot)].fetch_sub(1);
  });
  EXPECT_EQ(clashes.load(), 0);
}

// The progress callback runs on the calling thread, with counts that grow
// and never pass the number of parts.
TEST(ThreadPool, ProgressOnTheCallingThread) {
  ThreadPool pool(3);
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> seen;
  bool other_thread = false;
  pool.run(
      50, [](std::size_t, int) { std::this_thread::yield(); },
      [&](std::size_t done) {
        if (std::this_thread::get_id() != caller) other_thread = true;
        seen.push_back(done);
      });
  EXPECT_FALSE(other_thread);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_LE(seen.back(), 50u);
}

// An exception of a part comes back to the caller once the loop has
// stopped; the pool serves the next loop.
TEST(ThreadPool, ExceptionOfAPartReachesTheCaller) {
  ThreadPool pool(2);
  EXPECT_THROW(pool.run(100,
                        [](std::size_t part, int) {
                          if (part == 37) throw std::runtime_error("part 37");
                        }),
               std::runtime_error);
  std::atomic<int> n{0};
  pool.run(10, [&](std::size_t, int) { n.fetch_add(1); });
  EXPECT_EQ(n.load(), 10);
}

// TALVO_THREADS: whole numbers from 1 to 256 are taken, anything else gives
// the cores with a one-line message; unset gives the cores silently.
TEST(ThreadCount, ValuesOfTheEnvironmentVariable) {
  struct Case {
    const char* value;
    int count;
    bool message;
  };
  const Case cases[] = {
      {nullptr, 6, false}, {"1", 1, false},   {"2", 2, false},    {"12", 12, false},
      {"256", 256, false}, {"0", 6, true},    {"-1", 6, true},    {"257", 6, true},
      {"", 6, true},       {"two", 6, true},  {"2.5", 6, true},   {" 2", 6, true},
      {"2x", 6, true},     {"99999999999", 6, true},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(thread_count_from(c.value, 6, message), c.count) << (c.value ? c.value : "unset");
    EXPECT_EQ(!message.empty(), c.message) << (c.value ? c.value : "unset");
    if (c.message) {
      EXPECT_EQ(message, std::string("talvo: TALVO_THREADS=\"") + c.value +
                             "\" is not a whole number from 1 to 256; using 6 threads, one per core");
    }
  }
  std::string message;
  EXPECT_EQ(thread_count_from("x", 1, message), 1);
  EXPECT_EQ(message, "talvo: TALVO_THREADS=\"x\" is not a whole number from 1 to 256; using 1 thread, one per core");
  EXPECT_GE(usable_cores(), 1);
}

}  // namespace
}  // namespace talvo
