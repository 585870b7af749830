// How much the running process may take: memory (the least of the
// system's available memory and the room left under the memory limit of
// its cgroup and of each cgroup above it: memory.max of cgroup v2,
// memory.limit_in_bytes of v1), address space (the room left under
// RLIMIT_AS), the size of one file (RLIMIT_FSIZE) and the free blocks of
// a folder's file system.  A bound that is not set is left empty.
#pragma once

#include <optional>
#include <string>

namespace talvo::sweep {

struct ProcessRoom {
  std::optional<double> memory;        // bytes
  std::string memory_bound;            // which bound it is, for messages
  std::optional<double> address_space; // bytes left under RLIMIT_AS
  std::optional<double> file_size;     // bytes one file may hold
  std::optional<double> disk;          // free bytes for this process in the folder's file system
  double block = 4096;                 // the file system's block (st_blksize)
};

// The room now, with the disk of dir (or of its nearest folder that
// exists, for a folder yet to be made).
ProcessRoom process_room(const std::string& dir);

// Bytes read from text: "MemAvailable:  123 kB" of /proc/meminfo (the
// named entry), and a cgroup's memory limit ("max", or v1's largest
// value: none).  Pure.
std::optional<double> meminfo_bytes(const std::string& meminfo, const std::string& entry);
std::optional<double> cgroup_limit_bytes(const std::string& memory_max);

// bytes rounded up to whole blocks.
double in_blocks(double bytes, double block);

// "1234 MB" (whole megabytes, rounded up).
std::string megabytes(double bytes);

}  // namespace talvo::sweep
