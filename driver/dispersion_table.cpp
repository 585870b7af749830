/*
 * Reads a user's table of f' and f'' into samples per type, and answers for one type at one energy
 * from that table or, without one, from a Cromer-Liberman calculation. The parser refuses the
 * whole table at its first bad line, so the lookup can rely on each type having samples in
 * strictly rising energy. The lookup then takes a sample that agrees in energy, or interpolates
 * between two neighbours, and never extrapolates. Both report failure as an empty result with the
 * reason in error.
 */
#include "driver/dispersion_table.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "util/text.h"

namespace talvo {

namespace {

std::string trimmed_name(const std::string& s) { return trim_end(s); }

bool real_field(const std::string& text, double& v) {
  const auto x = parse_real(text);
  if (x) v = *x;
  return x.has_value();
}

std::string number(double v) {
  std::ostringstream o;
  o.precision(8);
  o << v;
  return o.str();
}

}  // namespace

std::optional<DispersionTable> parse_dispersion_table(const std::string& text,
                                                      const std::string& file, std::string& error) {
  DispersionTable t;
  t.file = file;
  // A byte-order mark, as some editors write one before UTF-8 text.
  const std::string_view bom = "\xEF\xBB\xBF";
  std::istringstream in(text.starts_with(bom) ? text.substr(bom.size()) : text);
  std::string line;
  int number_of_line = 0;
  while (std::getline(in, line)) {
    ++number_of_line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The fields are split first, so a # after leading blanks also marks a comment. One after the
    // data does not: it adds a field, and the line fails the count of four below.
    if (f.empty() || f[0][0] == '#') continue;
    const std::string where = file + ", line " + std::to_string(number_of_line) + ": ";
    DispersionTable::Sample s;
    if (f.size() != 4 || !real_field(f[0], s.energy) || !real_field(f[2], s.fp) ||
        !real_field(f[3], s.fpp)) {
      error = where + "not \"energy_keV type f' f''\"";
      return std::nullopt;
    }
    // Written as a negation so that a NaN is refused too.
    if (!(s.energy > 0)) {
      error = where + "the energy must be positive";
      return std::nullopt;
    }
    if (s.fpp < 0) {
      error = where + "f'' is " + f[3] + ": f'' is the absorption term and is never negative";
      return std::nullopt;
    }
    if (f[1].size() > 4) {
      error = where + "the type " + f[1] + " is longer than the 4 characters of a deck's type";
      return std::nullopt;
    }
    // Order is checked per type, so lines of different types may be interleaved. An entry made
    // here either gets a sample or the table is refused, which lets at() take front() and back()
    // of a type it finds.
    auto& samples = t.types[f[1]];
    // An equal energy is refused as well, which keeps the divisor of the interpolation in at()
    // above zero.
    if (!samples.empty() && !(s.energy > samples.back().energy)) {
      error = where + "the energies of " + f[1] + " must increase";
      return std::nullopt;
    }
    samples.push_back(s);
  }
  if (t.types.empty()) {
    error = file + " holds no line \"energy_keV type f' f''\"";
    return std::nullopt;
  }
  return t;
}

std::optional<Dispersion> DispersionSource::at(const std::string& deck_name, double energy_kev,
                                               std::string& error) const {
  const std::string name = trimmed_name(deck_name);
  if (table == nullptr) {
    const int z = xray_type_z(name);
    if (z < 1 || z > 92) {
      error = "the type " + name + " of the deck is not an element of the X-ray table: "
              "give its f' and f'' with --dispersion FILE";
      return std::nullopt;
    }
    // The energy is passed in eV: 9.65 keV goes in as 9650.
    return cromer_liberman_dispersion(z, energy_kev * 1000.0);
  }
  const auto it = table->types.find(name);
  if (it == table->types.end()) {
    error = "the dispersion table " + table->file + " has no lines of the type " + name + " of the deck";
    return std::nullopt;
  }
  const auto& s = it->second;
  // An energy of the grid computed from its index may miss a tabulated one
  // by rounding: a relative 1e-9 counts as the same energy.
  const double tol = 1e-9 * energy_kev;
  if (energy_kev < s.front().energy - tol || energy_kev > s.back().energy + tol) {
    error = "the dispersion table " + table->file + " covers " + name + " from " +
            number(s.front().energy) + " to " + number(s.back().energy) + " keV; " +
            number(energy_kev) + " keV is outside it";
    return std::nullopt;
  }
  // This also settles a type with a single sample, since the range check lets through only its own
  // energy. Past this loop there are at least two samples, so index 1 exists.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(energy_kev - s[i].energy) <= tol) return Dispersion{s[i].fp, s[i].fpp};
  }
  std::size_t i = 1;
  while (i + 1 < s.size() && s[i].energy < energy_kev) ++i;
  // Between samples at 9 and 10 keV with f' of -4 and -2, an energy of 9.25 keV gives w = 0.25 and
  // f' = -3.5.
  const double w = (energy_kev - s[i - 1].energy) / (s[i].energy - s[i - 1].energy);
  return Dispersion{s[i - 1].fp + w * (s[i].fp - s[i - 1].fp),
                    s[i - 1].fpp + w * (s[i].fpp - s[i - 1].fpp)};
}

std::string DispersionSource::describe() const {
  return table == nullptr ? std::string("Cromer-Liberman (gemmi)") : "the table " + table->file;
}

}  // namespace talvo
