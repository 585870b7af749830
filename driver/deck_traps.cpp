#include "driver/deck_traps.h"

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
std::string with_point(std::string text) {
  const auto e = text.find_first_of("eEdD");
  text.insert(e == std::string::npos ? text.size() : e, ".");
  return text;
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
    const std::string columns = std::to_string(f.from) + " to " + std::to_string(f.from + 9);
    return line_name(typed) + ": " + f.name + " '" + text + "' (columns " + columns +
           ") has no decimal point and reads as " + shortest(f.value) +
           " (four implied decimals); write the point, as in '" + with_point(text) + "'";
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
  return line_name(typed) + ": the typed f' " + four_decimals(typed.fp) + " and f'' " + four_decimals(typed.fpp) +
         " are replaced by the " + anode + " tube's table values " + four_decimals(table_fp) + " and " +
         four_decimals(table_fpp) + " (typed values count for a monochromated line or a user doublet)";
}

}  // namespace talvo
