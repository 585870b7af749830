/*
 * Writes output through a stdio stream whose bytes pass by write_cookie to a raw descriptor, so
 * that the errno of the first failed write is kept. open() asks kind_of what the name is now and
 * then opens either a temporary file beside the target or the device itself. commit() flushes,
 * closes and renames, in that order, while discard() closes and unlinks. An empty temp_ tells both
 * that there is nothing to rename or remove. move_into_place makes the same choice for a file
 * already written, and temporary_owner reads back the names that temporary_name_beside builds.
 */
#include "util/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvo {

namespace {

// A number drawn afresh from the kernel's random source for each
// temporary name (as mkstemp draws its letters), so that no count is kept
// between calls; a name taken after all is passed over by the O_EXCL of
// the writer.
unsigned long long random_number() {
  unsigned long long n = 0;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&n);
  while (got < sizeof n) {
    // A short draw is kept and the rest filled from offset got; a draw interrupted by a signal
    // (EINTR) is asked for again.
    const ssize_t r = getrandom(bytes + got, sizeof n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      // No random source: the clock's nanoseconds and the stack's address.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      return static_cast<unsigned long long>(now) ^ reinterpret_cast<std::uintptr_t>(&n);
    }
  }
  return n;
}

// "a" gives ".", "/a" gives "/" and "d/a" gives "d". The temporary file must lie in the target's
// folder because rename cannot cross file systems.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What the name is now.
enum class Kind { absent, regular, in_place, folder, failed };

// For a link, st ends up describing the target, whose mode the callers copy. err is set only with
// Kind::failed.
Kind kind_of(const std::string& path, struct stat& st, int& err) {
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Kind::absent;
    err = errno;
    return Kind::failed;
  }
  if (S_ISLNK(st.st_mode)) {
    // The link's target is what the user names; a dangling link is replaced.
    if (stat(path.c_str(), &st) != 0) return Kind::absent;
  }
  if (S_ISREG(st.st_mode)) return Kind::regular;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return Kind::in_place;
}

// The file a rename replaces: the path, or the target of the link it is.
std::string replaced_file(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Given nullptr, realpath allocates the result, which is freed here. For a dangling link it
    // fails, and the path itself is returned, so the rename replaces the link.
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

// write may take fewer bytes than asked: of 10 bytes with 4 taken, the loop goes on with the
// remaining 6.
bool write_all(int fd, const char* buf, std::size_t size, int& err) {
  while (size > 0) {
    const ssize_t n = ::write(fd, buf, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) {
      err = EIO;
      return false;
    }
    buf += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string error_text(int err) { return std::strerror(err); }

std::string temporary_host() {
  char name[256] = {};
  // The last byte of the zeroed buffer is held back, so the name is terminated even if cut short.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  std::string host = name;
  for (char& c : host) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!keep) c = '_';
  }
  return host;
}

std::string temporary_name_beside(const std::string& path, const std::string& suffix) {
  static const std::string host = temporary_host();
  return folder_of(replaced_file(path)) + "/.talvo-" + host + "-" + std::to_string(getpid()) + "-" +
         std::to_string(random_number()) + suffix;
}

// ".talvo-node_1-4211-98.tmp" gives host "node_1" and pid 4211. The first '-' after the prefix
// ends the host, which works because temporary_host leaves none in it. Of N only the first digit
// is checked, so any suffix passes.
std::optional<TemporaryOwner> temporary_owner(std::string_view name) {
  constexpr std::string_view prefix = ".talvo-";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  TemporaryOwner owner;
  owner.host = std::string(name.substr(0, dash));
  name.remove_prefix(dash + 1);
  // PID "-" N, both of digits.
  std::size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 12) owner.pid = owner.pid * 10 + (name[i++] - '0');
  // At most 12 digits are read; a 13th stands where the '-' must be, and the name is refused.
  if (i == 0 || i >= name.size() || name[i] != '-') return std::nullopt;
  if (i + 1 >= name.size() || name[i + 1] < '0' || name[i + 1] > '9') return std::nullopt;
  return owner;
}

int move_into_place(const std::string& from, const std::string& to) {
  struct stat st{};
  int err = 0;
  const Kind kind = kind_of(to, st, err);
  if (kind == Kind::failed) {
    unlink(from.c_str());
    return err;
  }
  if (kind == Kind::folder) {
    unlink(from.c_str());
    return EISDIR;
  }
  if (kind == Kind::in_place) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // Tried only when the source opened, so errno still belongs to the open that failed.
    const int out = in < 0 ? -1 : ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0) err = errno;
    char buf[65536];
    while (err == 0) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      // A failure sets err, which ends the loop.
      write_all(out, buf, static_cast<std::size_t>(n), err);
    }
    if (out >= 0 && ::close(out) != 0 && err == 0) err = errno;
    if (in >= 0) ::close(in);
    unlink(from.c_str());
    return err;
  }
  // The mode is set before the rename, so the new file takes the name with the old file's
  // permissions.
  if (kind == Kind::regular) chmod(from.c_str(), st.st_mode & 07777);
  if (std::rename(from.c_str(), replaced_file(to).c_str()) != 0) {
    err = errno;
    unlink(from.c_str());
  }
  return err;
}

OutputFile::~OutputFile() {
  if (!committed_) discard();
}

ssize_t OutputFile::write_cookie(void* cookie, const char* buf, std::size_t size) {
  auto* self = static_cast<OutputFile*>(cookie);
  int err = 0;
  if (!write_all(self->fd_, buf, size, err)) {
    // Later failures must not replace the first; commit() finds it here and does not fall back to
    // EIO.
    if (self->error_ == 0) self->error_ = err;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

bool OutputFile::open() {
  // fd_ stays -1 and temp_ empty, so commit() has nothing to close or rename beyond the stream.
  if (nowhere_) {
    cookie_io_functions_t io{};
    io.write = [](void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); };
    file_ = fopencookie(this, "w", io);
    if (file_ == nullptr) error_ = errno != 0 ? errno : ENOMEM;
    return file_ != nullptr;
  }
  struct stat st{};
  int err = 0;
  const Kind kind = path_.empty() ? Kind::failed : kind_of(path_, st, err);
  if (path_.empty()) err = ENOENT;
  if (kind == Kind::folder) err = EISDIR;
  if (kind == Kind::failed || kind == Kind::folder) {
    error_ = err;
    return false;
  }
  if (kind == Kind::in_place) {
    target_ = path_;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    target_ = replaced_file(path_);
    // A name of this process that no other file has (O_EXCL): a file left
    // by an earlier process of the same id is passed over.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      temp_ = temporary_name_beside(target_, ".tmp");
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      // Only a name already taken is worth another draw; any other error, such as a missing
      // folder, would come again.
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    // A file replaced keeps its mode, as when it is written over.
    if (fd_ >= 0 && kind == Kind::regular) fchmod(fd_, st.st_mode & 07777);
  }
  if (fd_ < 0) {
    error_ = errno;
    // The last name tried was not created here and may be another's file, so discard() must not
    // unlink it.
    temp_.clear();
    return false;
  }
  cookie_io_functions_t io{};
  io.write = &OutputFile::write_cookie;
  file_ = fopencookie(this, "w", io);
  if (file_ == nullptr) {
    // Saved before discard(), whose close and unlink may change errno.
    error_ = errno != 0 ? errno : ENOMEM;
    discard();
    return false;
  }
  return true;
}

// After a failure error_ stays set, so a second call returns false again, and the destructor's
// discard() finds nothing left to do.
bool OutputFile::commit() {
  if (committed_) return true;
  if (file_ != nullptr) {
    if (std::fflush(file_) != 0 && error_ == 0) error_ = EIO;
    if (std::ferror(file_) != 0 && error_ == 0) error_ = EIO;
    // The cookie has no close function, so this leaves fd_ open for the close below.
    std::fclose(file_);
    file_ = nullptr;
  } else if (fd_ < 0 && error_ == 0 && !nowhere_) {
    error_ = EBADF;   // never opened
  }
  if (fd_ >= 0) {
    // close can report a write error that came late, so it has to precede the rename.
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
  }
  if (error_ == 0 && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
  }
  if (error_ != 0) {
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  committed_ = true;
  return true;
}

void OutputFile::discard() {
  // fclose may still push buffered bytes through write_cookie, so the stream goes before the
  // descriptor. Each field is reset, which makes a second call harmless.
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

int write_whole_file(const std::string& path, std::string_view text) {
  OutputFile f(path);
  if (!f.open()) return f.error();
  // The result needs no check here: a failed write is kept in error_, and commit() flushes what is
  // still buffered before error() is read.
  std::fwrite(text.data(), 1, text.size(), f.file());
  f.commit();
  return f.error();
}

}  // namespace talvo
