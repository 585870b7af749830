// The event map of a sweep of one primary over energies (or wavelengths):
// every listed event as a mark of its width at its psi and the point's
// energy, on a PostScript page drawn with the plot routines, and the
// event-free windows read off it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plot/ps_page.h"
#include "planning/event_windows.h"
#include "planning/sweep_grid.h"

namespace talvo::sweep {

struct SweepMap {
  std::vector<SweepPoint> points;
  std::vector<MapEvent> events;     // every listed event of the complete points
  bool by_wavelength = false;       // y is the wavelength instead of the energy
  Primary primary;
  double psi_from = 0, psi_to = 0;  // the psi range of the sweep's decks
  // The points without results in DIR/points.csv (failed or missing, or not
  // in the table): the events hold nothing of them, so no window can be
  // read off the map while there is one.
  std::vector<SweepPoint> incomplete;
  std::vector<std::string> notes;   // the warnings of talvo's runs (DIR/warnings.txt), above the title
  // The listing thresholds drumin of the point decks (counts per second):
  // the least and the largest (those of the decks that can be read).
  float drumin_least = 0, drumin_largest = 0;
};

// The event threshold in effect for a map's windows, one rule for a sweep
// and a plan: the larger of the asked threshold and the largest listing
// threshold drumin of the energies' decks, so that every energy counts the
// same events (an event below some energy's drumin is not listed there).
double threshold_in_effect(double threshold, double largest_drumin);

// The line that says which threshold and drumin the windows used.
std::string threshold_line(double threshold, double least_drumin, double largest_drumin);

// Why a map of an incomplete sweep is refused: the number of points without
// results and their energies (or wavelengths), at most 20 named.
std::string incomplete_message(const std::string& dir, const SweepMap& map);

// Reads DIR/manifest.csv, DIR/points.csv, DIR/events.csv and the psi range
// of the first point's deck.  Nothing, with a message, for a folder without
// merged results or a sweep of more than one primary.
std::optional<SweepMap> load_sweep_map(const std::string& dir, bool by_wavelength,
                                       std::string& error);

// A window with its ends rounded to thousandths of a degree inward, so that
// the rounded window lies inside the one found.
PsiWindow rounded_inward(const PsiWindow& w);

// The table of windows, as printed and as DIR/windows.csv
// (psi_from,psi_to,width; degrees with 3 decimals, rounded inward).
std::string windows_csv(const std::vector<PsiWindow>& windows);
std::string windows_table(const std::vector<PsiWindow>& windows, const WindowRequest& request);

// Of the pages' axes: v with that many decimals; a step of 1, 2 or 5 times
// a power of ten giving about n intervals of span; the decimals a step
// needs.
std::string fixed(double v, int decimals);
double nice_step(double span, int n);
int decimals_of(double step);

// The area of a map on its page, in cm: psi from lo to hi across x0..x1,
// the energy (or wavelength) from ymin to ymax up y0..y1; the defaults are
// those of the event map.
struct MapFrame {
  float x0 = 3.0f, x1 = 26.0f, y0 = 3.5f, y1 = 17.5f;
  double lo = 0, hi = 1, ymin = 0, ymax = 1;
  float px(double psi) const { return static_cast<float>(x0 + (psi - lo) / (hi - lo) * (x1 - x0)); }
  float py(double y) const { return static_cast<float>(y0 + (y - ymin) / (ymax - ymin) * (y1 - y0)); }
};

// The frame of the area in the current pen, ticks with their values (about
// psi_steps intervals of psi, 8 up) and the titles of the axes:
// "psi (degrees)" and y_title.
void draw_map_axes(PsPage& page, const MapFrame& m, int psi_steps, const std::string& y_title);

// Writes the map as one PostScript page, complete under its name or not at
// all; returns 0 or the error number (errno) that kept it from being written.
int write_map_postscript(const std::string& path, const SweepMap& map,
                         const std::vector<PsiWindow>& windows, const WindowRequest& request);

}  // namespace talvo::sweep
