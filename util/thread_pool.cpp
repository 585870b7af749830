/*
 * Shares the parts of a loop between the calling thread and waiting workers. A run publishes its
 * work under the mutex and raises the generation to wake them; each thread then draws the next
 * part number until none is left or a part has thrown. The run clears this state only after no
 * worker is busy. The state holds one run at a time, so runs must not overlap or nest.
 */
#include "util/thread_pool.h"

#include <algorithm>

namespace talvo {

ThreadPool::ThreadPool(int threads) {
  const int workers = std::max(threads, 1) - 1;
  workers_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this, i] { worker(i + 1); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::take_parts(int slot) {
  for (;;) {
    std::size_t part;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= parts_ || error_) return;
      part = next_++;
    }
    try {
      (*work_)(part, slot);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
  }
}

void ThreadPool::worker(int slot) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The generation stays different until this worker has seen it, so a notification sent while
      // it was busy is not lost.
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      // Raised under the same lock as the wake-up check, so run cannot clear work_ while this
      // worker may still call it.
      ++busy_;
    }
    take_parts(slot);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    finished_.notify_all();
  }
}

void ThreadPool::run(std::size_t parts, const std::function<void(std::size_t, int)>& work,
                     const std::function<void(std::size_t)>& done) {
  if (parts == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    parts_ = parts;
    next_ = 0;
    done_ = 0;
    error_ = nullptr;
    if (!workers_.empty() && parts > 1) ++generation_;
  }
  wake_.notify_all();
  // The calling thread takes parts as well, and reports the progress.
  for (;;) {
    std::size_t part;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= parts_ || error_) break;
      part = next_++;
    }
    try {
      work(part, 0);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    std::size_t now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The count includes parts finished by workers, so successive reports can jump by more than
      // one.
      now = ++done_;
    }
    if (done) done(now);
  }
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every part handed out has finished once no worker is busy and no part
    // is left; a worker woken late finds none and goes back to sleep.
    finished_.wait(lock, [&] { return busy_ == 0 && (next_ >= parts_ || error_); });
    // With parts_ at zero, a worker woken late leaves take_parts before it touches work_.
    work_ = nullptr;
    parts_ = 0;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace talvo
