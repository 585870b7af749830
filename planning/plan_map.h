// The page of a plan: the calculated intensity over psi and energy, over
// that of the primary at the energy, on a perceptually uniform grey scale
// (logarithmic, 1/10 to 10) with its scale bar, the event-free windows shaded, and the
// primary's intensity over the energy in a panel beside it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "planning/event_windows.h"
#include "planning/plan_raster.h"
#include "planning/sweep_grid.h"
#include "planning/window_deviation.h"

namespace talvo::sweep {

// How the map greys the intensity: over the primary's at the energy
// (relative), in counts per second from a floor (absolute), or relative
// unless the primary is weak at some energy of the plan (auto).
enum class MapScale { Auto, Relative, Absolute };

// The absolute grey scale: logarithmic from floor (white) to top (near
// black), counts per second, top the power of ten at or above the largest
// calculated intensity, floor kAbsoluteDecades decades below it.
constexpr double kAbsoluteDecades = 4;
struct AbsoluteScale {
  double floor = 1e-4, top = 1;
};

// An absorption edge between two neighbouring energies of a plan: the f''
// of a scattering type jumps there in the values used.
struct EdgeJump {
  double below = 0, above = 0;   // keV
  std::string type;
  double fpp_below = 0, fpp_above = 0;
};

// The edges over the energies: where a type's f'' rises by more than half
// an electron and to more than twice its value from one energy to the
// next.  dispersion: per energy, per type of type_names.
std::vector<EdgeJump> edge_jumps(const std::vector<double>& energies, const std::vector<std::string>& type_names,
                                 const std::vector<std::vector<double>>& fpp);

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
  std::optional<AbsoluteScale> absolute;        // the map in counts per second, else relative
  std::string scale_reason;                     // why the map is absolute, one line
  std::vector<EdgeJump> edges;                  // marked at the primary's panel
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

// Whether a plan's map is drawn absolute: as asked, or for auto when the
// weakest primary of the energies is weak by the windows' own bound.
bool map_is_absolute(MapScale scale, const std::vector<double>& primary, const DeviationRequest& q);

// The absolute scale of a page's calculated intensities.
AbsoluteScale absolute_scale(const PlanPage& page);

// The line that says the map is absolute and why: the weakest primary,
// its energy and the bound it lies under.
std::string absolute_reason(const PlanPage& page, const DeviationRequest& q);

// The level of an intensity on the absolute scale: 0 at or below the
// floor, 1 at the top.
double absolute_level(double intensity, const AbsoluteScale& a);

// The map reduced to cols x rows cells, row by row from the lowest energy
// up, each the level of the value of the psi steps and energies it covers
// that lies furthest from the primary's (a narrow event stays); on the
// absolute scale the strongest of them.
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
