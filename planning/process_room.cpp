/*
 * Asks the kernel how much the process may still take, through /proc, the cgroup file system,
 * getrlimit, statvfs and stat, and reports it in bytes. process_room gathers the bounds: the small
 * texts are read by small_file and handed to the pure parsers meminfo_bytes and
 * cgroup_limit_bytes. A source that is absent or unreadable leaves its bound empty instead of
 * failing the call. Memory has two sources, and memory_bound must change together with memory so
 * that messages name the one that won.
 */
#include "planning/process_room.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "planning/csv_table.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

std::string small_file(const std::string& path) { return read_file_at_most(path, 1 << 20).value_or(""); }

// The room under the memory limit of the cgroup at path (below root) and
// of every cgroup above it, the least of them; nothing where none is set.
std::optional<double> cgroup_room(const fs::path& root, const std::string& path, const char* limit_file,
                                  const char* usage_file) {
  std::optional<double> room;
  // relative_path drops the leading "/" of the cgroup's path; joined with it, the path would
  // replace root instead of extending it.
  for (fs::path p = root / fs::path(path).relative_path();; p = p.parent_path()) {
    const auto limit = cgroup_limit_bytes(small_file((p / limit_file).string()));
    if (limit) {
      const auto used = parse_real(trim(small_file((p / usage_file).string()), " \n"));
      // Usage above the limit counts as no room, and usage that cannot be read counts as zero,
      // which leaves the whole limit.
      const double left = std::max(0.0, *limit - used.value_or(0.0));
      room = room ? std::min(*room, left) : left;
    }
    // The test comes after the reading, so root's own limit is counted too; the other two
    // conditions end the walk if it never meets root.
    if (p == root || !p.has_relative_path() || p == p.parent_path()) break;
  }
  return room;
}

// The room under the cgroups of the process: memory.max (cgroup v2), or
// memory.limit_in_bytes of the memory controller (cgroup v1).
std::optional<double> cgroup_room() {
  std::istringstream lines(small_file("/proc/self/cgroup"));
  std::optional<double> room;
  for (std::string line; std::getline(lines, line);) {
    std::optional<double> r;
    // A v2 line such as "0::/a/b" gives "/a/b". Where v1 and v2 lines both give a room, the
    // smaller one is kept below.
    if (line.starts_with("0::")) {
      r = cgroup_room("/sys/fs/cgroup", line.substr(3), "memory.max", "memory.current");
    } else if (const std::size_t at = line.find(":memory:"); at != std::string::npos) {
      r = cgroup_room("/sys/fs/cgroup/memory", line.substr(at + 8), "memory.limit_in_bytes",
                      "memory.usage_in_bytes");
    }
    if (r && (!room || *r < *room)) room = r;
  }
  return room;
}

// The process's address space now (VmSize of /proc/self/status).
double address_space_used() {
  // Without the entry the use counts as zero, so the full RLIMIT_AS is taken as room.
  return meminfo_bytes(small_file("/proc/self/status"), "VmSize").value_or(0.0);
}

// The nearest folder of dir that exists.
fs::path existing_folder(const std::string& dir) {
  // With only /data present, /data/a/b gives /data; the walk stops at the top, whose parent is
  // itself.
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec);
  while (!p.empty() && !fs::is_directory(p, ec) && p != p.parent_path()) p = p.parent_path();
  return p;
}

}  // namespace

std::optional<double> meminfo_bytes(const std::string& meminfo, const std::string& entry) {
  std::istringstream lines(meminfo);
  for (std::string line; std::getline(lines, line);) {
    // The colon is part of the match, so a longer name with the same beginning is passed over.
    if (!line.starts_with(entry + ":")) continue;
    std::istringstream fields(line.substr(entry.size() + 1));
    double value = 0;
    std::string unit;
    if (!(fields >> value)) return std::nullopt;
    fields >> unit;
    // "123 kB" gives 123 * 1024 = 125952; with another unit or none the number is returned as it
    // stands.
    return unit == "kB" ? value * 1024 : value;
  }
  return std::nullopt;
}

std::optional<double> cgroup_limit_bytes(const std::string& memory_max) {
  const std::string text = trim(memory_max, " \t\r\n");
  if (text.empty() || text == "max") return std::nullopt;
  const auto v = parse_integer(text);
  // cgroup v1 gives no limit as the largest multiple of the page size.
  if (!v || *v < 0 || *v >= (1LL << 62)) return std::nullopt;
  return static_cast<double>(*v);
}

ProcessRoom process_room(const std::string& dir) {
  ProcessRoom room;
  if (auto available = meminfo_bytes(small_file("/proc/meminfo"), "MemAvailable")) {
    room.memory = *available;
    room.memory_bound = "the available memory";
  }
  // The cgroup's room replaces the system's only when it is smaller, or when MemAvailable could
  // not be read.
  if (auto cgroup = cgroup_room(); cgroup && (!room.memory || *cgroup < *room.memory)) {
    room.memory = *cgroup;
    room.memory_bound = "the room left under the cgroup's memory limit (memory.max)";
  }
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    room.address_space = std::max(0.0, static_cast<double>(lim.rlim_cur) - address_space_used());
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    room.file_size = static_cast<double>(lim.rlim_cur);
  const fs::path folder = existing_folder(dir);
  if (struct statvfs v {}; ::statvfs(folder.c_str(), &v) == 0)
    room.disk = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
  if (struct stat st {}; ::stat(folder.c_str(), &st) == 0 && st.st_blksize > 0)
    room.block = static_cast<double>(st.st_blksize);
  return room;
}

// 5000 bytes in blocks of 4096 give 8192, and 0 bytes give 0. The block must be above 0.
double in_blocks(double bytes, double block) { return std::ceil(bytes / block) * block; }

std::string megabytes(double bytes) {
  return std::to_string(static_cast<long long>(std::ceil(bytes / 1048576.0))) + " MB";
}

}  // namespace talvo::sweep
