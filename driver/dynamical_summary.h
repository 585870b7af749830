// What talvo --dynamical shows beside its two tables: the page of the
// dynamical psi-scan (BASE.dynamical.ps, with --pdf and --png also as PDF
// and PNG) and the dynamical part of BASE.json.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "record/intensity_data.h"
#include "record/output_paths.h"

namespace talvo {

// The computed scan, one entry per psi of the refined grid.
struct DynamicalTable {
  std::vector<double> psi;                       // degrees, ascending
  std::vector<double> r_sigma, r_pi, r_beam;     // microradians; NaN: the beam enters through the back face
  std::vector<double> r_averaged;                // r_beam averaged over the deck's divergence and band
  std::vector<std::string> strongest;            // "h k l" of the strongest secondary, "" where none
  std::vector<char> geometry;                    // 'b' Bragg, 'l' Laue, 'x' back face
  bool surface_given = false;
  std::array<int, 3> surface{};                  // the entrance surface's plane
  double thickness_um = 0.0;                     // 0: semi-infinite
  std::vector<std::pair<std::string, std::string>> files;   // (kind, path) written by the scan
};

// Draws the page (and converts it where asked), noting each file in
// d.results, and sets d.results.dynamical to the JSON object of the scan.
void write_dynamical_summary(intensity_data& d, const FileNames& names, DynamicalTable table);

// The JSON object of the scan: surface, thickness, geometry, the number of
// psi points, the largest r_beam and its psi, and the files written.
std::string dynamical_json(const intensity_data& d, const DynamicalTable& table);

}  // namespace talvo
