/*
 * Turns the text of a radiation option into a RadiationChoice, and a choice into the radiation
 * line of the deck. Parsing resets the result, then tries the tube names, the neutron prefix and
 * last a bare wavelength. The result is filled before its range is checked, so it means something
 * only when the parser returned true.
 */
#include "decks/radiation_choice.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/shortest_decimal.h"
#include "util/text.h"

namespace talvo::deck {

namespace {

// The monochromator of a single-line beam: silicon 1 1 1 (a, h k l, |F|).
constexpr double kMonoA = 5.4309;
constexpr double kMonoF = 59.0;

bool parse_positive(const std::string& s, double& v) {
  const auto x = parse_real(s);
  // The negated comparison also refuses NaN; v keeps its old value on failure.
  if (!x || !(*x > 0)) return false;
  v = *x;
  return true;
}

}  // namespace

std::string RadiationChoice::deck_line() const {
  // Values are narrowed to float before they are written, so the line carries single-precision
  // numbers.
  const auto real = [](double v) { return deck_real(static_cast<float>(v)); };
  switch (kind) {
    case Kind::Tube: return tube;
    case Kind::Monochromated:
      return std::string("1 ").append(real(lambda)).append(" ").append(real(kMonoA)).append(" 1 1 1 ").append(real(kMonoF));
    case Kind::Neutron:
      return std::string("3 ").append(real(lambda)).append(" ").append(real(bandwidth));
  }
  return tube;
}

bool monochromated_wavelength(double lambda, RadiationChoice& r) {
  r = RadiationChoice{};
  r.kind = RadiationChoice::Kind::Monochromated;
  r.lambda = lambda;
  // Both ends are accepted: 6.2 passes, 6.21 does not.
  return std::isfinite(lambda) && lambda >= kShortestWavelength && lambda <= kLongestMonochromated;
}

int RadiationChoice::tube_column() const {
  if (kind != Kind::Tube) return -1;
  return tube == "Cu" ? 0 : (tube == "Mo" ? 1 : 2);
}

bool parse_radiation(const std::string& text, RadiationChoice& r) {
  r = RadiationChoice{};
  std::string t = text;
  for (const char* tube : {"Cu", "Mo", "Ag"}) {
    std::string lower = tube;
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    std::string upper = tube;
    upper[1] = static_cast<char>(upper[1] - 'a' + 'A');
    // "Cu", "cu" and "CU" match, "cU" does not.
    if (t == tube || t == lower || t == upper) {
      r.kind = RadiationChoice::Kind::Tube;
      r.tube = tube;
      r.lambda = r.tube == "Cu" ? 1.540598 : (r.tube == "Mo" ? 0.7093 : 0.55942);
      return true;
    }
  }
  if (t.rfind("neutron:", 0) == 0) {
    r.kind = RadiationChoice::Kind::Neutron;
    // 8 is the length of "neutron:".
    return parse_positive(t.substr(8), r.lambda) && r.lambda >= kShortestWavelength &&
           r.lambda <= kLongestNeutron;
  }
  double lambda = 0;
  return parse_positive(t, lambda) && monochromated_wavelength(lambda, r);
}

}  // namespace talvo::deck
