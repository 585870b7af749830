/*
 * Deletes temporary files whose writing process has ended from a sweep folder and its points
 * subfolder. remove_stale_temporaries gives up at once if a point's lock is held elsewhere, then
 * picks files by the host and process id in their names.
 */
#include "planning/stale_temporaries.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "planning/folder_lock.h"
#include "util/output_file.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

// Whether process pid of this host has ended.
bool process_gone(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  // Signal 0 delivers nothing and only tests for the process. Failure with another errno, such as
  // EPERM, means that it exists, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether a point of dir is computed now: its lock held by a process.
bool point_running(const fs::path& points) {
  std::error_code ec;
  for (fs::directory_iterator it(points, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".lock" && held_elsewhere(it->path().string())) return true;
  }
  return false;
}

}  // namespace

int remove_stale_temporaries(const std::string& dir) {
  const fs::path folder(dir), points = folder / "points";
  if (point_running(points)) return 0;
  const std::string host = temporary_host();
  // Paths are collected first and removed later, so no folder changes while it is being iterated.
  std::vector<fs::path> stale;
  for (const fs::path& f : {folder, points}) {
    std::error_code ec;
    for (fs::directory_iterator it(f, ec), end; !ec && it != end; it.increment(ec)) {
      const auto owner = temporary_owner(it->path().filename().string());
      if (owner && owner->host == host && process_gone(owner->pid) && it->is_regular_file(ec))
        stale.push_back(it->path());
    }
  }
  int removed = 0;
  for (const fs::path& p : stale) {
    std::error_code ec;
    if (fs::remove(p, ec)) ++removed;
  }
  return removed;
}

}  // namespace talvo::sweep
