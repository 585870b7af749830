#include "util/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace talvo {

namespace {

int lock_now(int fd) {
  int r = 0;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r;
}

// The descriptor still names the file at path: no holder has removed it
// between our open and our lock.
bool still_there(int fd, const std::string& path) {
  struct stat open_file {}, named {};
  if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

OutputLock::~OutputLock() { release(); }

void OutputLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a run that opens the name after this makes a
  // new file, and one that opened the old file sees it is gone.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

OutputLock::Result OutputLock::take(const std::string& path) {
  release();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Result::Unavailable;
    if (lock_now(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? Result::Busy : Result::Unavailable;
    }
    if (still_there(fd, path)) {
      fd_ = fd;
      path_ = path;
      return Result::Taken;
    }
    ::close(fd);   // the holder released it meanwhile: try the new file
  }
  return Result::Busy;
}

}  // namespace talvo
