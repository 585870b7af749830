// An exclusive lock on the output files of one base name, so that two runs
// in one process or in two never write the same files at once: an flock(2)
// lock on BASE.lock, held for as long as the run writes, its file removed
// when the lock is released.  A lock ends with the process that holds it,
// however it ends.
#pragma once

#include <string>

namespace talvo {

class OutputLock {
 public:
  OutputLock() = default;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock();

  enum class Result { Taken, Busy, Unavailable };
  // Takes the lock on path without waiting.  Busy: another run holds it;
  // Unavailable: the file cannot be made (a read-only folder, say), and the
  // run's own writes will say why.
  Result take(const std::string& path);
  // Removes the lock file and releases the lock.
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace talvo
