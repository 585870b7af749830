/*
 * Fits an edited title into 80 columns by building the new tail first and making the name give up
 * columns to it. edited_title tries the strict pattern first: on a match only the indices and the
 * radiation are replaced, and other changes leave no mark. Failing that, it appends a bracketed
 * list of the fields that are set. With nothing changed the title comes back as it is, whatever
 * its length.
 */
#include "driver/deck_title.h"

#include <cstdio>
#include <regex>

namespace talvo {

namespace {

constexpr std::size_t kTitleColumns = 80;

std::string format_g(const char* form, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, form, v);
  return buf;
}

std::string hkl_text(const std::array<int, 3>& h) {
  return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

// The radiation as talvo-deck's titles name it.
std::string deck_radiation(const TitleChange& c) {
  // A wavelength wins over an energy, and one of the two must be set, as the caller checks. With
  // hc in keV Angstrom, 9.65 keV gives 1.28481, written "1.285 A".
  const double lambda = c.wavelength ? *c.wavelength : 12.3984198 / *c.energy_kev;
  return c.neutrons ? format_g("neutrons %.4g A", lambda) : format_g("%.4g A", lambda);
}

// talvo-deck's form, rewritten; nothing for another title.
std::optional<std::string> rewritten_deck_title(const std::string& title, const TitleChange& c) {
  // Group 1 ends in a blank: "Ge 2 2 2, Cu K-alpha" splits into "Ge ", "2 2 2" and "Cu K-alpha". A
  // title padded with blanks at its end does not match.
  static const std::regex form(
      R"(^(.* )(-?\d+ -?\d+ -?\d+), ((?:Cu|Mo|Ag) K-alpha|neutrons [0-9.eE+-]+ A|[0-9.eE+-]+ A)(, moved to setting of group \d+)?$)");
  std::smatch m;
  if (!std::regex_match(title, m, form)) return std::nullopt;
  const std::string hkl = c.primary ? hkl_text(*c.primary) : m[2].str();
  const std::string radiation = c.energy_kev || c.wavelength ? deck_radiation(c) : m[3].str();
  std::string tail = " " + hkl + ", " + radiation + m[4].str();
  std::string name = m[1].str();
  name.pop_back();   // the blank before H K L, in tail
  if (name.size() + tail.size() > kTitleColumns) name.resize(kTitleColumns > tail.size() ? kTitleColumns - tail.size() : 0);
  return (name + tail).substr(0, kTitleColumns);
}

}  // namespace

std::string edited_title(const std::string& title, const TitleChange& c) {
  if (!c.any()) return title;
  if (auto rewritten = rewritten_deck_title(title, c)) return *rewritten;
  std::string items;
  const auto add = [&items](const std::string& item) { items += (items.empty() ? "" : ", ") + item; };
  if (c.energy_kev) add(format_g("%g keV", *c.energy_kev));
  if (c.wavelength) add(format_g(c.neutrons ? "neutrons %g A" : "%g A", *c.wavelength));
  if (c.polarization) add(*c.polarization);
  if (c.primary) add(hkl_text(*c.primary));
  if (c.psi) add("psi " + format_g("%g", (*c.psi)[0]) + " to " + format_g("%g", (*c.psi)[1]));
  const std::string tail = " [as run: " + items + "]";
  std::string name = title;
  if (name.size() + tail.size() > kTitleColumns) {
    // Shortened at a blank where one is near enough, not inside a word.
    const std::size_t room = kTitleColumns > tail.size() ? kTitleColumns - tail.size() : 0;
    // With room 50, a blank at index 25 to 50 is taken; one further left would cost too much of
    // the name, so the cut falls at 50.
    const std::size_t blank = name.rfind(' ', room);
    name.resize(blank != std::string::npos && blank >= room / 2 ? blank : room);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Cuts something only when the tail alone passes 80 columns.
  return (name + tail).substr(0, kTitleColumns);
}

}  // namespace talvo
