// Helpers of the simulation tests: a run record for a given cell and primary
// reflection, the reference fixtures of psi positions, and runs of whole
// decks through the deck reader, the crystal report and the simulation.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver/crystal_report.h"
#include "record/intensity_data.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "simulation/geometry.h"
#include "simulation/simulate.h"
#include "tests/run_deck.h"

namespace talvo::testing {

// A case of the psi-position fixture.
struct PsiCase {
  std::string name;
  std::array<float, 6> cell{};   // a b c alpha beta gamma
  std::array<int, 3> hp{};
  float lam = 0;
  // (h, k, l) -> psi of the i-o and of the o-i crossing
  std::map<std::tuple<int, int, int>, std::pair<double, double>> events;
};

inline std::vector<PsiCase> load_psi_cases() {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/psi_positions.txt");
  std::vector<PsiCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "case") {
      cases.emplace_back();
      s >> cases.back().name;
    } else if (word == "cell") {
      for (float& v : cases.back().cell) s >> v;
    } else if (word == "hp") {
      for (int& v : cases.back().hp) s >> v;
    } else if (word == "lam") {
      s >> cases.back().lam;
    } else if (word == "events") {
    } else {
      const int h = std::stoi(word);
      int k, l;
      double io, oi;
      s >> k >> l >> io >> oi;
      cases.back().events[{h, k, l}] = {io, oi};
    }
  }
  return cases;
}

// A run record with the cell, the primary reflection and the beam of a
// case, as the crystal report leaves it for the simulation (no atoms).
inline void geometry_record(intensity_data& d, const PsiCase& c) {
  d.a_cell = c.cell[0];
  d.b_cell = c.cell[1];
  d.c_cell = c.cell[2];
  d.alpha_cell = c.cell[3];
  d.beta_cell = c.cell[4];
  d.gamma_cell = c.cell[5];
  d.hp = c.hp[0];
  d.kp = c.hp[1];
  d.lp = c.hp[2];
  d.lam = d.lam1 = c.lam;
  d.dlam = 0.0003f;
  d.radtype = 0;
  d.psia = -180;
  d.psie = 180;
  d.rblock = 5;
  d.tbar = 1.0e-4f * (5 * 1.33333337f);
  d.mosaic = 0.005f;
  d.div_par = d.div_norm = 0.05f;
  d.rcrys = 0.015f;
}

// Every triple of the index box that crosses the sphere, with its angles.
inline std::vector<EventGeometry> all_crossings(const SearchFrame& f, const PassFrame& p) {
  std::vector<EventGeometry> out;
  // Beyond the search's box: the limiting sphere in index space.
  auto lim = [&](int i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double det = f.g[0][0] * (f.g[1][1] * f.g[2][2] - f.g[1][2] * f.g[2][1]) -
                       f.g[0][1] * (f.g[1][0] * f.g[2][2] - f.g[1][2] * f.g[2][0]) +
                       f.g[0][2] * (f.g[1][0] * f.g[2][1] - f.g[1][1] * f.g[2][0]);
    const double inv = (f.g[j][j] * f.g[k][k] - f.g[j][k] * f.g[k][j]) / det;
    return static_cast<int>(2 * p.k0 * std::sqrt(inv)) + 1;
  };
  const int hmax = lim(0), kmax = lim(1), lmax = lim(2);
  EventGeometry e;
  for (int h = -hmax; h <= hmax; ++h) {
    for (int k = -kmax; k <= kmax; ++k) {
      for (int l = -lmax; l <= lmax; ++l) {
        if (!crosses_sphere(f, p, h, k, l, e)) continue;
        event_angles(f, p, e);
        out.push_back(e);
      }
    }
  }
  return out;
}

// Runs a deck as the driver does up to the end of the simulation; the
// listing with the clock lines masked.  What simulate handed on goes to
// `result` where given.
inline std::string simulate_deck(intensity_data& d, const std::string& deck, FileNames& names,
                                 SimulationResult* result = nullptr) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  d.in.load_text(deck);
  d.out = out;
  chuk1();
  bool ok = read_title(d, d) && read_plot_name(d, names) && open_plot_file(d, names) &&
            read_lines_3_to_7(d, d) && read_deck_body(d, names);
  ok = ok && crystal_report(d);
  if (ok) {
    SimulationResult simulation = simulate(d, names);
    if (result != nullptr) *result = std::move(simulation);
  }
  std::fclose(out);
  std::string listing(buf, len);
  std::free(buf);
  settle_plot_file(d);
  for (std::FILE** f : {&d.plot, &d.calout}) {
    if (*f != nullptr) {
      std::fclose(*f);
      *f = nullptr;
    }
  }
  d.out = nullptr;
  return mask_clock(listing);
}

// The part of a listing from the first line that contains `from`.
inline std::string listing_from(const std::string& listing, const std::string& from) {
  const auto p = listing.find(from);
  if (p == std::string::npos) return {};
  return listing.substr(listing.rfind('\n', p) + 1);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace talvo::testing
