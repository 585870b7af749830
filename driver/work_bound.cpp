#include "driver/work_bound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "util/record_layout.h"
#include "util/thread_count.h"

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
// at most kTableMost of them.  The system gives the box's pages as they are
// first written, and the reflections met fill the rows of index triples
// within the limiting sphere: about four fifths of the box's pages.
constexpr double kBoxMost = 4.0e7;
constexpr double kBoxBytes = 9.0;
constexpr double kBoxTouched = 0.8;
constexpr double kTableBytes = 64.0;
constexpr double kTableMost = 5.0e7;
// What an event of a block of index planes takes while the block is in
// hand: its geometry, its two structure-factor references, its intensity
// and the requests of its structure factors (the representatives of their
// orbits and the shards they are entered in), with the fragments the heap
// keeps of them; more with two wavelengths, whose second pass makes its
// blocks afresh beside what the first one left.
constexpr double kEventBytesOnePass = 400.0;
constexpr double kEventBytesTwoPasses = 625.0;
// Per thread of the search: its memo of the orbits' representatives (at
// most 65536 of them, some 72 bytes each) and its share of the requests of
// a block, in a heap of its own.
constexpr double kMemoMost = 65536.0;
constexpr double kMemoBytes = 72.0;
constexpr double kThreadEventBytes = 16.0;
// The index planes of a block of the search.
constexpr double kPlanesPerBlock = 8.0;
// The program itself (its code, libraries and tables), the listing's and
// the plot's buffers and the run's own record: what a run of the smallest
// deck takes.
constexpr double kProgramBytes = 8.0 * 1048576;
constexpr double kOutputBytes = 1.0 * 1048576;

// The threads the run's event search takes.
int search_threads(const intensity_data& d) {
  return std::max(1, d.options.threads > 0 ? d.options.threads : run_thread_count());
}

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

double block_events(const intensity_data& d, bool block) {
  // The crystal turns about the primary's scattering vector, so the
  // centre of the Ewald sphere (radius k0) runs on a circle of radius at
  // most k0 about it: the points met lie within k0 of that circle, a torus
  // of volume 2 pi^2 k0^3 at most, whose plane sections are at most the
  // ring of 4 pi k0^2 about the axis.  A block takes 8 index planes h,
  // 1/a apart.
  const double k0 = 1.0 / shortest_wavelength(d);
  const double torus = 2.0 * 9.8696044 * k0 * k0 * k0;
  const double slab = 4.0 * 3.14159265 * k0 * k0 * kPlanesPerBlock / std::max(d.a_cell, 1.0e-6f);
  return (block ? std::min(torus, slab) : torus) * d.vcell;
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
    bytes += kBoxTouched * box * kBoxBytes;
  } else {
    bytes += std::min(reflections, kTableMost) * kTableBytes;
  }
  const double events = block_events(d);
  bytes += events * (d.radtype == 0 ? kEventBytesTwoPasses : kEventBytesOnePass);
  // The memos hold the reflections the threads meet, two an event of the
  // torus at most.
  const double threads = search_threads(d);
  const double met = 2.0 * block_events(d, false);
  bytes += std::min(threads * kMemoMost, met) * kMemoBytes + threads * events * kThreadEventBytes;
  return bytes;
}

double program_bytes() { return kProgramBytes; }

double run_bytes(const intensity_data& d) {
  const double arrays = 4.0 * static_cast<double>(d.aint.size()) + 4.0 * static_cast<double>(d.aintm.size()) +
                        4.0 * static_cast<double>(d.aintm_sig.size());
  return kProgramBytes + kOutputBytes + arrays + search_bytes(d);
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
