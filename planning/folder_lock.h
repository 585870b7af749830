// Locks of a sweep folder, so that two runners never work on one folder at
// once: DIR/sweep.lock, held by the program that writes the folder (run,
// merge, map) for as long as it works, and DIR/points/pNNNN.lock, held by
// the process that computes point NNNN.  The locks are flock(2) locks: they
// end with the process that holds them, however it ends, and are not
// passed on to the programs it starts.
#pragma once

#include <string>

namespace talvo::sweep {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();
  bool held() const { return fd_ >= 0; }

  enum class Result { Taken, Busy, Error };
  // Takes the lock on path (created when needed) without waiting; Busy when
  // another process holds it, Error (with the reason in error) when the
  // file cannot be opened.
  Result take(const std::string& path, std::string& error);
  void release();

 private:
  int fd_ = -1;
};

// The lock files of a folder and of a point.
std::string folder_lock_path(const std::string& dir);
std::string point_lock_path(const std::string& dir, int index);

// Whether another process holds the lock on path now (false when there is
// no such file).
bool held_elsewhere(const std::string& path);

// The one-line message for a folder whose lock another process holds.
std::string folder_busy_message(const std::string& dir);

}  // namespace talvo::sweep
