// The page of a plan: the calculated intensity over psi and energy, over
// that of the primary at the energy, on a perceptually uniform grey scale
// (logarithmic, 1/10 to 10) with its scale bar, the event-free windows shaded, and the
// primary's intensity over the energy in a panel beside it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "programs/talvo_sweep/event_windows.h"
#include "programs/talvo_sweep/plan_raster.h"
#include "programs/talvo_sweep/sweep_grid.h"

namespace talvo::sweep {

struct PlanPage {
  std::optional<Primary> primary;               // in the title when known
  std::vector<double> energies;                 // keV, increasing
  std::vector<double> psi;                      // the psi of the profile steps
  std::vector<std::vector<float>> intensity;    // per energy, per psi step
  // The map already reduced to the cells the pages draw (a plan that kept
  // no whole map); map_cells takes a raster of the size asked from here.
  std::vector<MapRaster> rasters;
  std::vector<double> primary_intensity;        // per energy
  std::vector<PsiWindow> windows;
  std::vector<std::string> notes;               // warnings, one line each, above the title
  double psi_from = 0, psi_to = 0;
};

// The grey of t in [0, 1] (0: the weakest, white; 1: the strongest, near
// black), equal steps of t equal steps of CIE lightness L* (from 97 to 10),
// as an sRGB value in [0, 1].
double grey_of(double t);

// The level of an intensity relative to the primary's at its energy on the
// map's logarithmic scale: 0 at 1/10 of it, 1/2 at it, 1 at 10 times it
// (below 0 and above 1 beyond; 0 where the intensity is not positive).
double map_level(double intensity, double primary);

// The map reduced to cols x rows cells, row by row from the lowest energy
// up, each the level of the value of the psi steps and energies it covers
// that lies furthest from the primary's (a narrow event stays).
std::vector<double> map_cells(const PlanPage& page, int cols, int rows);

// The cells of the map on map.ps and on map.html, cols x rows.
std::pair<int, int> page_map_cells(std::size_t psi_steps, std::size_t energies);
std::pair<int, int> html_map_cells(std::size_t psi_steps, std::size_t energies);

// Writes the page, complete under its name or not at all; 0 or the error
// number.
int write_plan_page(const std::string& path, const PlanPage& page);

// The page of a finished plan in DIR, from its primary.csv, map.csv,
// windows.csv and warnings.txt (where it has one); nothing, with a one-line message, when they cannot be read.
std::optional<PlanPage> read_plan_page(const std::string& dir, std::string& error);

// The page of a glitch spectrum: the primary's calculated intensity at psi
// over the energy, the energies where an event changes it marked above the
// curve.  0 or the error number.
int write_glitch_page(const std::string& path, double psi, const std::vector<double>& energies,
                      const std::vector<float>& intensity, const std::vector<bool>& event_at);

// Whether DIR holds a plan (primary.csv and map.csv, no manifest.csv).
bool is_plan_folder(const std::string& dir);

}  // namespace talvo::sweep
