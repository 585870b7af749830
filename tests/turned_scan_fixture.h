// A measured scan whose psi scale lies far beyond the offsets the indexing
// can search, made in the test from the synchrotron example: the fixture of
// a refinement that runs off, and of a peak page with strong features no
// event explains.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/text_support.h"

namespace talvo::testing {

// A scan of GaAs 1 1 3 whose psi scale lies 120 degrees off the calculated
// one, far beyond the +-6 degrees its 12-degree range lets the search try:
// the profile of the example's crystal calculated over -110 to -98
// degrees, times 1.3 on a background of 0.5 cps, with the normal scatter
// of 10-second counts (a fixed seed), listed at psi + 120 as the
// synchrotron reader's free-format list.  Written into dir as
// gaas113.deck and gaas113.obs (with calc.deck and its files beside);
// returns the deck's base name.  One feature is matched, two strong ones
// are left unexplained, and a profile fit of the cell runs off to an
// offset near -82 degrees and a cell three times the deck's, from 8 points.
inline std::string write_turned_gaas113_scan(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  const auto write = [&dir](const std::string& name, const std::string& text) {
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
  };
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  };
  std::vector<std::string> deck = lines_of(slurp_file(examples / "gaas200_sync_scan.deck"));
  deck.resize(15);   // up to the measured-data file
  deck.at(0) = "Gallium arsenide 1 1 3, 1.0 Angstrom: a scan 120 degrees off its calculation";
  deck.at(1) = "calc.ps";
  deck.at(5) = "-111 -97 50. 1 0.5 0.";
  deck.at(11) = "1 1 3 0. 0. -109 -108";
  write("calc.deck", joined(deck));
  const auto calc = run_program(TALVO_BINARY, {"calc.deck"}, dir);
  EXPECT_EQ(calc.status, 0) << calc.err;
  std::mt19937 random(6);
  const auto uniform = [&random] { return (static_cast<double>(random()) + 0.5) / 4294967296.0; };
  std::string list;
  int rows = 0;
  std::istringstream cal(slurp_file(dir / "calc.cal"));
  for (double psi = 0, value = 0; cal >> psi >> value;) {
    cal.ignore(1000, '\n');
    if (psi < -110 - 1e-6 || psi > -98 + 1e-6) continue;
    const double counts = (1.3 * value + 0.5) * 10;
    const double u1 = uniform();
    const double u2 = uniform();
    const double normal = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    char row[96];
    std::snprintf(row, sizeof row, "1 1 3 16.000 %.3f %.2f 0.9\n", psi + 120,
                  (counts + normal * std::sqrt(counts + 1)) / 10);
    list += row;
    ++rows;
  }
  EXPECT_EQ(rows, 601);
  write("gaas113.obs", list);
  deck.at(1) = "gaas113.ps";
  deck.at(5) = "9 23 50. 1 0.5 0.";
  deck.at(11) = "1 1 3 0. 0. 11 12";
  deck.push_back("gaas113.obs");
  write("gaas113.deck", joined(deck));
  return "gaas113";
}

}  // namespace talvo::testing
