/*
 * Estimates the disk space that the points of a sweep will take and words the message when it
 * exceeds what is free. least_point_bytes gives a floor from the deck's size alone, while
 * complete_point_bytes measures finished points; either figure can serve as point_bytes of
 * results_beyond_room.
 */
#include "planning/sweep_room.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "planning/point_runner.h"
#include "planning/process_room.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

// The files a complete point holds beside its deck: outcome, talvo.log,
// the profile (.cal), the plot (.ps), the events, the scan and the
// summary (.json).
constexpr double kPointFiles = 7;

double blocks_of(const fs::path& p) {
  struct stat st {};
  // st_blocks counts units of 512 bytes whatever the file system's block size. lstat measures a
  // link itself, not its target, and an entry that cannot be read counts as 0.
  return ::lstat(p.c_str(), &st) == 0 ? 512.0 * static_cast<double>(st.st_blocks) : 0.0;
}

}  // namespace

double point_blocks(const std::string& dir, int index) {
  const fs::path folder = point_folder(dir, index);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  double bytes = blocks_of(folder);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) bytes += blocks_of(it->path());
  return bytes;
}

double least_point_bytes(double deck_bytes, double block) {
  // The 1 stands for the folder. A deck of 5000 bytes with blocks of 4096 gives 8192 + 8 * 4096 =
  // 40960.
  return in_blocks(deck_bytes, block) + (1 + kPointFiles) * block;
}

double complete_point_bytes(const std::string& dir, const std::vector<int>& indices) {
  double most = 0;
  int found = 0;
  for (int i : indices) {
    if (read_point_outcome(dir, i).state != PointState::Ok) continue;
    most = std::max(most, point_blocks(dir, i));
    if (++found == 3) break;
  }
  return most;
}

std::string results_beyond_room(std::size_t points, double point_bytes, double free, const std::string& dir,
                                const std::string& what) {
  const double need = static_cast<double>(points) * point_bytes;
  // An exact fit is accepted.
  if (need <= free) return {};
  const std::string each = std::to_string(static_cast<long long>(std::ceil(point_bytes / 1024))) + " kB";
  return "the " + std::to_string(points) + " points to run would take about " + megabytes(need) + " (" + what + " " +
         each + " a point, in whole blocks), more than the " + megabytes(free) + " free in " + dir +
         ": fewer points, or a folder on a larger disk";
}

}  // namespace talvo::sweep
