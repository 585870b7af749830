// A small pool of worker threads for the parallel loops of the simulation.
//
// A loop is cut into parts whose number and bounds the caller fixes from
// the size of the work alone, never from the number of threads; each part
// writes only its own results.  The threads take the parts in any order, so
// that the results, and every sum the caller then forms over them in the
// order of the parts, are the same for one thread and for many.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvo {

class ThreadPool {
 public:
  // threads >= 1: the calling thread and threads - 1 workers.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs work(part, slot) for part = 0 ... parts - 1 and returns when all
  // are done.  slot (0 ... size() - 1) names the thread, for per-thread
  // scratch.  done(parts_done), when given, is called on the calling thread
  // alone, after each part it finished (for a progress display).  The
  // first exception of a part is raised again here once all have stopped.
  void run(std::size_t parts, const std::function<void(std::size_t part, int slot)>& work,
           const std::function<void(std::size_t parts_done)>& done = {});

 private:
  void worker(int slot);
  void take_parts(int slot);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(std::size_t, int)>* work_ = nullptr;
  std::size_t parts_ = 0, next_ = 0, done_ = 0;
  unsigned long generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace talvo
