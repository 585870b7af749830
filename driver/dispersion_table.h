// f' and f'' of each scattering type at a photon energy: the
// Cromer-Liberman values of the free atoms (gemmi), or a table of the
// user's own (--dispersion FILE), linearly interpolated in energy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/engine_tables.h"

namespace talvo {

// A table of lines "energy_keV type f' f''" (blanks or tabs between the
// fields; empty lines and lines starting with # are skipped).  Each type
// needs its energies in increasing order, at least one.
struct DispersionTable {
  std::string file;   // for messages
  struct Sample {
    double energy = 0;
    double fp = 0, fpp = 0;
  };
  std::map<std::string, std::vector<Sample>> types;
};

// Nothing, with a one-line message naming the file and the line, for a
// table that cannot be used.
std::optional<DispersionTable> parse_dispersion_table(const std::string& text,
                                                      const std::string& file, std::string& error);

// The source of f' and f'' of a run or a sweep: the table when given, else
// Cromer-Liberman.
struct DispersionSource {
  const DispersionTable* table = nullptr;
  // f' and f'' of type name (the deck's name, blanks after it ignored) at
  // energy_kev.  Nothing, with a one-line message, for a type the table
  // does not hold, an energy outside its range, or (Cromer-Liberman) a name
  // the X-ray table does not know.
  std::optional<Dispersion> at(const std::string& name, double energy_kev, std::string& error) const;
  // "Cromer-Liberman (gemmi)" or "the table FILE".
  std::string describe() const;
};

}  // namespace talvo
