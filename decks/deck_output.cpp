#include "decks/deck_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvo::deck {

namespace {

std::string cannot(const std::string& path, int err) {
  return path + ": cannot be written (" + std::strerror(err) + ")";
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

// The file a path names after following its symbolic links (the last one
// may point at nothing yet: the deck is created there).  false with errno
// set when a link cannot be read or the chain does not end.
bool follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(target.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= buf.size()) {   // the link changed meanwhile
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    target = link.empty() || link[0] == '/' ? link : folder_of(target) + link;
  }
  errno = ELOOP;
  return false;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool output_allowed(const std::string& path, const std::string& structure, std::string& error) {
  struct stat out {};
  if (stat(path.c_str(), &out) != 0) return true;   // made new (or failing later, with the reason)
  if (S_ISDIR(out.st_mode)) {
    error = cannot(path, EISDIR);
    return false;
  }
  if (S_ISSOCK(out.st_mode)) {
    error = path + ": cannot be written (a socket)";
    return false;
  }
  struct stat in {};
  if (stat(structure.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    error = path + ": is the structure file " + structure + " itself; the deck would replace it";
    return false;
  }
  return true;
}

bool write_deck_file(const std::string& path, const std::string& text, std::string& error) {
  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // A device or FIFO (also behind a link such as /dev/stdout) is written
    // as it is: nothing to rename over it.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = cannot(path, errno);
      return false;
    }
    const bool ok = write_all(fd, text);
    const int err = errno;
    if (close(fd) != 0 || !ok) {
      error = cannot(path, ok ? errno : err);
      return false;
    }
    return true;
  }
  // A regular file, or none yet: the file the links lead to is replaced.
  std::string target;
  if (!follow_links(path, target)) {
    error = cannot(path, errno);
    return false;
  }
  exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = cannot(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  std::string tmp = target + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = cannot(path, errno);
    return false;
  }
  // The mode of a new file under the umask, or the mode (and owner, where
  // the user may give it) of the file replaced.
  bool ok = fchmod(fd, exists ? (st.st_mode & 07777) : new_file_mode()) == 0;
  if (ok && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) { /* the user's own ownership stays */ }
  }
  ok = ok && write_all(fd, text);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && std::rename(name.data(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::remove(name.data());
    error = cannot(path, err);
  }
  return ok;
}

}  // namespace talvo::deck
