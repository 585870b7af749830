#include "driver/deck_traps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvo {

namespace {

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::string four_decimals(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
  return buf;
}

std::string shortest(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
  return buf;
}

std::string line_name(const TypedSymbolLine& t) {
  return "chemical symbol line " + std::to_string(t.line) + " (" + trimmed(t.symbol) + ")";
}

// The number with a point before its exponent (or at its end).
std::string with_point(const std::string& text) {
  const std::size_t e = std::min(text.find_first_of("eEdD"), text.size());
  std::string out(text, 0, e);
  out += '.';
  out.append(text, e, std::string::npos);
  return out;
}

}  // namespace

std::optional<std::string> undotted_number_warning(const TypedSymbolLine& typed, bool tube) {
  if (typed.xray && tube) return std::nullopt;
  struct Field {
    std::size_t from;   // first column, from 1
    const char* name;
    float value;
  };
  const Field xray[] = {{5, "f'", typed.fp}, {15, "f''", typed.fpp}};
  const Field neutron[] = {{5, "the scattering length", typed.fp}};
  const std::size_t n = typed.xray ? 2 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const Field& f = typed.xray ? xray[i] : neutron[i];
    const std::string_view field =
        typed.record.size() < f.from ? std::string_view() : typed.record.substr(f.from - 1, 10);
    const std::string text = trimmed(field);
    // A field without a point gets four implied decimals; only a non-zero
    // value is read otherwise than written.
    if (text.empty() || text.find('.') != std::string::npos || f.value == 0) continue;
    // Appended piece by piece (g++ 12 at -O3 sees overlaps in a long chain of +).
    std::string w = line_name(typed);
    w += ": ";
    w += f.name;
    w += " '";
    w += text;
    w += "' (columns ";
    w += std::to_string(f.from);
    w += " to ";
    w += std::to_string(f.from + 9);
    w += ") has no decimal point and reads as ";
    w += shortest(f.value);
    w += " (four implied decimals); write the point, as in '";
    w += with_point(text);
    w += "'";
    return w;
  }
  return std::nullopt;
}

std::optional<std::string> replaced_dispersion_warning(const TypedSymbolLine& typed, const std::string& anode,
                                                       float table_fp, float table_fpp) {
  if (typed.fp == 0 && typed.fpp == 0) return std::nullopt;
  // Half a unit of the fourth decimal: the table's values written as F10.4
  // read back within it.
  constexpr float kLastDigit = 0.00005f + 1e-6f;
  if (std::fabs(typed.fp - table_fp) <= kLastDigit && std::fabs(typed.fpp - table_fpp) <= kLastDigit)
    return std::nullopt;
  std::string w = line_name(typed);
  w += ": the typed f' ";
  w += four_decimals(typed.fp);
  w += " and f'' ";
  w += four_decimals(typed.fpp);
  w += " are replaced by the ";
  w += anode;
  w += " tube's table values ";
  w += four_decimals(table_fp);
  w += " and ";
  w += four_decimals(table_fpp);
  w += " (typed values count for a monochromated line or a user doublet)";
  return w;
}

}  // namespace talvo
