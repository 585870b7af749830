/*
 * Reads the value lists and reflections that define a sweep, and writes and reads back its
 * manifest. manifest_text and parse_manifest form a pair that must keep the same seven columns in
 * the same order. The list and manifest parsers put a message in error instead of throwing.
 * Energies and wavelengths pass through format_value on writing, so a value read back can differ
 * from the original beyond the eighth digit.
 */
#include "planning/sweep_grid.h"

#include <cmath>
#include <limits>
#include <cstdio>
#include <sstream>

#include "planning/csv_table.h"
#include "util/text.h"

namespace talvo::sweep {

namespace {

bool parse_double(const std::string& text, double& v) {
  const auto x = talvo::parse_real(text);
  if (x) v = *x;
  return x.has_value();
}

bool parse_int(const std::string& text, int& v) {
  const auto n = talvo::parse_integer(text);
  // The range is checked before the cast, so 3000000000 is refused instead of being changed by the
  // narrowing.
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(*n);
  return true;
}

}  // namespace

std::vector<double> parse_value_list(const std::string& text, std::string& error,
                                     std::size_t max_values) {
  std::vector<double> values;
  // One colon anywhere selects the range form, so the two forms cannot be mixed.
  if (text.find(':') != std::string::npos) {
    std::vector<std::string> parts;
    std::stringstream s(text);
    std::string part;
    while (std::getline(s, part, ':')) parts.push_back(part);
    double a = 0, b = 0, step = 0;
    if (parts.size() != 3 || !parse_double(parts[0], a) || !parse_double(parts[1], b) ||
        !parse_double(parts[2], step)) {
      error = "\"" + text + "\" is not START:STOP:STEP";
      return {};
    }
    // Written as a negation so that a NaN step fails as well. START equal to STOP is allowed and
    // gives one value.
    if (!(step > 0) || b < a) {
      error = "\"" + text + "\": the step must be positive and STOP not below START";
      return {};
    }
    // The small addition makes up for rounding: for 0:0.3:0.1 the quotient falls just below 3 and
    // floor alone would give 2, losing 0.3. With it n is 3 and the list has four values.
    const double n = std::floor((b - a) / step + 1e-6);
    // Compared as doubles before n is cast to long, so a huge range is refused without overflow or
    // a long loop.
    if (n + 1 > static_cast<double>(max_values)) {
      error = "\"" + text + "\" gives more than " + std::to_string(max_values) + " values";
      return {};
    }
    // Each value from its index, so that rounding does not add up.
    for (long i = 0; i <= static_cast<long>(n); ++i) values.push_back(a + static_cast<double>(i) * step);
    return values;
  }
  std::stringstream s(text);
  std::string part;
  // getline yields no part after a final comma, so "1,2," reads as two values; an empty text
  // yields none and gets the message after the loop.
  while (std::getline(s, part, ',')) {
    double v = 0;
    if (!parse_double(part, v)) {
      error = "\"" + part + "\" in \"" + text + "\" is not a number";
      return {};
    }
    values.push_back(v);
    if (values.size() > max_values) {
      error = "\"" + text + "\" gives more than " + std::to_string(max_values) + " values";
      return {};
    }
  }
  if (values.empty()) error = "no values in \"" + text + "\"";
  return values;
}

std::optional<Primary> parse_primary(const std::string& text) {
  std::string t = text;
  for (char& c : t) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(t);
  std::string a, b, c, extra;
  // Exactly three words are needed, so a fourth is refused. "1,-1,0" becomes the words 1, -1 and
  // 0.
  if (!(in >> a >> b >> c) || (in >> extra)) return std::nullopt;
  Primary p;
  if (!parse_int(a, p.h) || !parse_int(b, p.k) || !parse_int(c, p.l)) return std::nullopt;
  // 0 0 0 names no reflecting plane.
  if (p.h == 0 && p.k == 0 && p.l == 0) return std::nullopt;
  return p;
}

std::string point_name(int index) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "p%04d", index);
  return buf;
}

std::string format_value(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

std::string manifest_text(const std::vector<SweepPoint>& points) {
  CsvTable t;
  t.header = {"point", "energy", "wavelength", "h", "k", "l", "deck"};
  for (const auto& p : points) {
    t.rows.push_back({std::to_string(p.index), format_value(p.energy), format_value(p.wavelength),
                      std::to_string(p.primary.h), std::to_string(p.primary.k),
                      std::to_string(p.primary.l), p.deck});
  }
  return csv_text(t);
}

std::optional<std::vector<SweepPoint>> parse_manifest(const std::string& text, std::string& error) {
  auto table = parse_csv(text, error);
  if (!table) return std::nullopt;
  const std::vector<std::string> want = {"point", "energy", "wavelength", "h", "k", "l", "deck"};
  // The order counts as well as the names, since the fields below are taken by position.
  if (table->header != want) {
    error = "the header is not point,energy,wavelength,h,k,l,deck";
    return std::nullopt;
  }
  std::vector<SweepPoint> points;
  for (const auto& row : table->rows) {
    SweepPoint p;
    // The index must be one more than the number of points read so far. Gaps, repeats and
    // reordered rows are thus refused, and point i sits at position i - 1 of the result.
    if (!parse_int(row[0], p.index) || !parse_double(row[1], p.energy) ||
        !parse_double(row[2], p.wavelength) || !parse_int(row[3], p.primary.h) ||
        !parse_int(row[4], p.primary.k) || !parse_int(row[5], p.primary.l) || row[6].empty() ||
        p.index != static_cast<int>(points.size()) + 1) {
      error = "bad row for point " + std::to_string(points.size() + 1);
      return std::nullopt;
    }
    p.deck = row[6];
    points.push_back(p);
  }
  return points;
}

std::string wavelength_beyond_range(double energy, double wavelength) {
  const float f = static_cast<float>(wavelength);
  // isnormal turns away zero, infinity, NaN and subnormal values: 1e-40 is not zero as a float,
  // but has lost precision. The second test turns away negative wavelengths.
  if (std::isnormal(f) && f > 0) return {};
  const std::string what = energy > 0 ? "the energy " + format_value(energy) + " keV gives the wavelength " +
                                            format_value(wavelength) + " Angstrom, which"
                                      : "the wavelength " + format_value(wavelength) + " Angstrom";
  return what + " lies beyond the range of the 32-bit reals a deck holds (1.2e-38 to 3.4e38)";
}

}  // namespace talvo::sweep
