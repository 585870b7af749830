#include "driver/work_bound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "util/record_layout.h"

namespace talvo {

namespace {

double shortest_wavelength(const intensity_data& d) {
  return d.radtype == 0 ? std::min(d.lam1, d.lam2) : d.lam1;
}

// The memory the machine can give the run at this moment: the kernel's
// estimate of what is available without swapping (free memory and the
// caches it can drop), or the free memory where it gives none.  Read anew
// each time (some 10 microseconds; a run asks a few times), so that no
// reading is kept from one run to the next.
double available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024.0;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * page : 8.0e9;
}

// The dense box of the structure-factor store (fabs, phase and a flag per
// index triple) is used up to this many triples; beyond it, and outside
// it, reflections go to a table of about this many bytes each, which keeps
// at most kTableMost of them.
constexpr double kBoxMost = 4.0e7;
constexpr double kBoxBytes = 9.0;
constexpr double kTableBytes = 64.0;
constexpr double kTableMost = 5.0e7;
// An event of a block of index planes: its geometry and two references.
constexpr double kEventBytes = 200.0;

}  // namespace

double storage_limit(const RunInput& d, double held) {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGE_SIZE);
  double limit = pages > 0 && page > 0 ? 0.75 * static_cast<double>(pages) * page : 8.0e9;
  limit = std::min(limit, 0.9 * available_memory());
  if (d.array_limit > 0) limit = std::min(limit, d.array_limit - held);
  return limit;
}

double lattice_points(const intensity_data& d) {
  const double reach = 2.0 / shortest_wavelength(d);
  return 4.18879 * reach * reach * reach * d.vcell;
}

double search_terms(const intensity_data& d) {
  const double terms = std::max(1.0, static_cast<double>(d.nat) * std::max(d.ns, 1));
  return lattice_points(d) * terms;
}

double search_bytes(const intensity_data& d) {
  const double reach = 2.0 / shortest_wavelength(d);
  // The index limits of the search and the box around them and the primary.
  const auto side = [&](double cell, int p) { return 2.0 * std::floor(reach * cell) + 1.0 + std::abs(p); };
  const double box = side(d.a_cell, d.hp) * side(d.b_cell, d.kp) * side(d.c_cell, d.lp);
  const double points = lattice_points(d);
  // Secondary and coupling reflections: twice the points at most.
  const double reflections = 2.0 * points;
  double bytes = 0;
  if (box <= kBoxMost) {
    bytes += box * kBoxBytes;
  } else {
    bytes += std::min(reflections, kTableMost) * kTableBytes;
  }
  // The events of 8 index planes of the 2 hmax + 1.
  const double planes = std::max(1.0, 2.0 * std::floor(reach * d.a_cell) + 1.0);
  bytes += 2.0 * points * std::min(1.0, 8.0 / planes) * kEventBytes;
  return bytes;
}

bool search_within_bounds(const intensity_data& d) {
  const double reach = 2.0 / shortest_wavelength(d);
  const double longest = std::max({d.a_cell, d.b_cell, d.c_cell});
  double limit = kMaxSearchTerms;
  if (d.work_limit > 0) limit = std::min(limit, d.work_limit);
  const double terms = search_terms(d);
  if (!(reach * longest < kMaxIndexLimit && terms <= limit)) {
    static const Layout lay{
        "/,/,' The event search is too large:',E10.3,' structure-factor terms',/,"
        "' (reciprocal lattice points within 2/lambda times atoms times operators)',/,"
        "' Please check the lattice constants, the wavelength and the number of atoms!'"};
    write_records(d.out, lay, {static_cast<float>(std::min(terms, 1.0e38))});
    return false;
  }
  const double points = lattice_points(d);
  if (!(points <= kMaxLatticePoints)) {
    static const Layout lay{
        "/,/,' The event search is too large:',E10.3,' reciprocal lattice points within 2/lambda',/,"
        "' (two events each in the 360 degree scan; at most',E10.3,')',/,"
        "' Please check the lattice constants and the wavelength!'"};
    write_records(d.out, lay,
                  {static_cast<float>(std::min(points, 1.0e38)), static_cast<float>(kMaxLatticePoints)});
    return false;
  }
  const double held = 4.0 * static_cast<double>(d.aint.size()) + 4.0 * static_cast<double>(d.aintm.size());
  const double bytes = search_bytes(d);
  if (!(bytes <= storage_limit(d, held))) {
    static const Layout lay{
        "/,/,' The event search needs too much storage:',E10.3,' bytes',/,"
        "' (structure factors and events of',E10.3,' reciprocal lattice points within 2/lambda)',/,"
        "' Please check the lattice constants and the wavelength!'"};
    write_records(d.out, lay,
                  {static_cast<float>(std::min(bytes, 1.0e38)), static_cast<float>(std::min(points, 1.0e38))});
    return false;
  }
  return true;
}

}  // namespace talvo
