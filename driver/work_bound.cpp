#include "driver/work_bound.h"

#include <algorithm>
#include <cmath>

#include "util/record_layout.h"

namespace talvo {

namespace {

double shortest_wavelength(const intensity_data& d) {
  return d.radtype == 0 ? std::min(d.lam1, d.lam2) : d.lam1;
}

}  // namespace

double search_terms(const intensity_data& d) {
  const double reach = 2.0 / shortest_wavelength(d);
  const double points = 4.18879 * reach * reach * reach * d.vcell;
  const double terms = std::max(1.0, static_cast<double>(d.nat) * std::max(d.ns, 1));
  return points * terms;
}

bool search_within_bounds(intensity_data& d) {
  const double reach = 2.0 / shortest_wavelength(d);
  const double longest = std::max({d.a_cell, d.b_cell, d.c_cell});
  double limit = kMaxSearchTerms;
  if (d.work_limit > 0) limit = std::min(limit, d.work_limit);
  const double terms = search_terms(d);
  if (reach * longest < kMaxIndexLimit && terms <= limit) return true;
  static const Layout lay{
      "/,/,' The event search is too large:',E10.3,' structure-factor terms',/,"
      "' (reciprocal lattice points within 2/lambda times atoms times operators)',/,"
      "' Please check the lattice constants, the wavelength and the number of atoms!'"};
  write_records(d.out, lay, {static_cast<float>(std::min(terms, 1.0e38))});
  return false;
}

}  // namespace talvo
