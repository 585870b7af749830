// What talvo's runs of a plan or a sweep warn of, gathered over the
// energies into one line each: a primary whose structure factor is above 2,
// for which talvo's results are provisional ("Only provisional results are
// obtained!") and a calculation without the interference term (nnn = 0) is
// recommended.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvo::sweep {

// The energies (keV) at which the primary's |F| is above 2, of total.
struct ProvisionalEnergies {
  std::size_t count = 0, total = 0;
  double first = 0, last = 0;
  void add(double energy, double fcalc);
};

// The warning of those energies for a deck of that nnn ("" where there are
// none).  what: "energies" or "points".
std::string provisional_warning(const ProvisionalEnergies& p, int nnn, const std::string& what);

// The warnings of the runs of a merged sweep in DIR: from the primary's
// |F| of its points in DIR/points.csv, nnn from the deck of its first
// point (as given in DIR/manifest.csv: deck).
std::vector<std::string> sweep_run_warnings(const std::string& dir, const std::string& first_deck);

// Those warnings into warnings and DIR/warnings.txt (written whole, one a
// line); false with the message where the file cannot be written.
bool write_sweep_warnings(const std::string& dir, const std::string& first_deck, std::vector<std::string>& warnings,
                          std::string& error);

}  // namespace talvo::sweep
