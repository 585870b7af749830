/*
 * Takes and probes advisory locks on files, without ever waiting for one. A FileLock owns the
 * descriptor that carries its lock, so closing that descriptor, by release or the destructor, ends
 * the lock. The lock file itself stays in place.
 */
#include "planning/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "planning/sweep_grid.h"

namespace talvo::sweep {

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileLock::Result FileLock::take(const std::string& path, std::string& error) {
  // An object holds one lock at most: the earlier one is given up even when the new one cannot be
  // had.
  release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return Result::Error;
  }
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::Busy;
    error = "cannot lock " + path + ": " + std::strerror(err);
    return Result::Error;
  }
  fd_ = fd;
  return Result::Taken;
}

std::string folder_lock_path(const std::string& dir) {
  return (std::filesystem::path(dir) / "sweep.lock").string();
}

std::string point_lock_path(const std::string& dir, int index) {
  return (std::filesystem::path(dir) / "points" / (point_name(index) + ".lock")).string();
}

bool held_elsewhere(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int r = 0;
  do {
    // A shared request fails against the exclusive lock of take but not against another probe, and
    // without O_CREAT the probe leaves no new file.
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  const bool busy = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);   // releases the probe's own lock
  return busy;
}

std::string folder_busy_message(const std::string& dir) {
  return dir + " is in use by another talvo-sweep (a run, merge or map of this folder): "
               "wait until it has ended; two runners on one folder would spoil each other's points";
}

}  // namespace talvo::sweep
