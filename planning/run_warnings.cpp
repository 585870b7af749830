/*
 * Condenses the points table of a merged sweep into at most one warning line and stores it in
 * warnings.txt. write_sweep_warnings calls sweep_run_warnings, which feeds the usable rows to
 * ProvisionalEnergies::add and passes the tally, with the deck's nnn, to provisional_warning. A
 * points table that is missing or lacks a needed column gives no warning rather than an error;
 * false comes back only from the writing of the file.
 */
#include "planning/run_warnings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "planning/csv_table.h"
#include "planning/point_deck.h"

namespace talvo::sweep {

void ProvisionalEnergies::add(double energy, double fcalc) {
  ++total;
  // The point is already in total here. The negated comparison also turns away a NaN, which "fcalc
  // <= 2" would let through.
  if (!(fcalc > 2)) return;
  // first and last follow the order of the calls, not the size of the energies.
  if (count++ == 0) first = energy;
  last = energy;
}

namespace {

bool number_of(const std::string& text, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "1.5x" and an empty field are refused.
  return !text.empty() && end == text.c_str() + text.size();
}

std::string energy_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

}  // namespace

std::string provisional_warning(const ProvisionalEnergies& p, int nnn, const std::string& what) {
  if (p.count == 0) return {};
  std::string w = "talvo: only provisional results at " + std::to_string(p.count) + " of " +
                  std::to_string(p.total) + " " + what + " (" + energy_text(p.first) + " to " +
                  energy_text(p.last) + " keV), |F| of the primary above 2: ";
  if (nnn != 0) {
    w += "a calculation without the interference term (nnn = 0) is recommended (the deck has nnn = " +
         std::to_string(nnn) + ")";
  } else {
    w += "calculated without the interference term (nnn = 0), as recommended";
  }
  return w;
}

std::vector<std::string> sweep_run_warnings(const std::string& dir, const std::string& first_deck) {
  const std::filesystem::path folder(dir);
  std::string error;
  const auto text = read_file((folder / "points.csv").string());
  std::optional<CsvTable> points;
  if (text) points = parse_csv(*text, error);
  if (!points) return {};
  const int status = points->column("status"), energy = points->column("energy");
  const int fcalc = points->column("primary_fcalc");
  if (status < 0 || energy < 0 || fcalc < 0) return {};
  ProvisionalEnergies p;
  for (const auto& row : points->rows) {
    // Rows left out here or below count neither in count nor in total, so the "of" figure covers
    // usable points only.
    if (row[static_cast<std::size_t>(status)] != "ok") continue;
    double e = 0, f = 0;
    if (!number_of(row[static_cast<std::size_t>(energy)], e) || !number_of(row[static_cast<std::size_t>(fcalc)], f))
      continue;
    p.add(e, f);
  }
  int nnn = 0;
  if (const auto deck_text = read_file((folder / first_deck).string())) {
    if (const auto deck = read_deck_template(*deck_text, error)) nnn = deck->nnn;
  }
  std::vector<std::string> warnings;
  if (std::string w = provisional_warning(p, nnn, "points"); !w.empty()) warnings.push_back(std::move(w));
  return warnings;
}

bool write_sweep_warnings(const std::string& dir, const std::string& first_deck, std::vector<std::string>& warnings,
                          std::string& error) {
  warnings = first_deck.empty() ? std::vector<std::string>{} : sweep_run_warnings(dir, first_deck);
  std::string text;
  for (const std::string& w : warnings) text += w + "\n";
  // The file is written even with no warnings, so that an empty text replaces the lines of an
  // earlier merge.
  return write_file_atomically((std::filesystem::path(dir) / "warnings.txt").string(), text, &error);
}

}  // namespace talvo::sweep
