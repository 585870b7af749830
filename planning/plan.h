// The plan of an energy scan in one process: every energy of a grid
// calculated (the event search, the geometry and the intensities of the
// simulation, f' and f'' of each energy), the events of all energies, the
// primary over energy, the calculated intensity I(psi, E), and the psi
// windows that no event above a threshold enters at any energy of the range,
// between the grid energies included, and in which the calculated intensity
// keeps within a tolerance of the primary's own.  The energies come a batch
// at a time and are reduced as they come: their tables are written in
// their order, and what the windows need of them (the psi their events
// block, the departures per psi step, the map at the pages' cells) is kept
// in summaries that do not grow with the energies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/dispersion_table.h"
#include "talvo/plan.hpp"
#include "planning/event_windows.h"
#include "planning/plan_raster.h"
#include "planning/plan_schedule.h"
#include "planning/point_deck.h"
#include "planning/window_deviation.h"
#include "util/simd_target.h"

namespace talvo::sweep {

// The rows of a plan's tables kept in memory beside its files (or without
// them): the events of every energy, the profile of each (the map) and the
// glitch spectra, in the order of the energies.
struct PlanRows {
  std::vector<talvo::EnergyEvent> events;
  std::vector<std::vector<float>> profiles;
  std::vector<talvo::GlitchSpectrum> glitches;
};

struct PlanRequest {
  DeckTemplate deck;
  std::vector<double> energies;              // keV, increasing
  std::optional<Primary> primary;            // else the deck's
  std::optional<std::pair<float, float>> psi;  // the psi range, else the deck's
  DispersionSource dispersion;
  WindowRequest windows;                     // threshold, min_width, margin
  DeviationRequest deviation;                // tolerance, abs_tolerance (interference: the deck's nnn)
  std::vector<double> at_psi;                // glitch spectra
  int threads = 0;                           // 0: TALVO_THREADS or every core
  PlanRows* rows = nullptr;                  // where given, the rows of the tables kept there too
  EnergySchedule schedule = EnergySchedule::ByRunMemory;   // how the energies share the threads
  SimdTarget simd;                           // the instruction set of the vector sums
  // Asked between energies (on the thread that plans); true stops the plan:
  // it fails with kPlanInterrupted and commits no table.
  std::function<bool()> cancel;
};

// The error of a plan its cancel hook stopped.
inline constexpr const char* kPlanInterrupted = "the plan was interrupted";

// One event of a grid energy, as talvo lists it.
struct PlanEvent {
  int energy_index = 0;
  int hs = 0, ks = 0, ls = 0, hc = 0, kc = 0, lc = 0, pass = 1;
  bool in_out = false;               // direction "i-o"
  double psi = 0, fwhm = 0, intensity = 0;
};

// A window with the reasons of its rank.
struct PlanWindow {
  PsiWindow window;
  std::string edge_event;        // "H K L" of the strongest event near either edge ("" : none)
  double edge_intensity = 0;
  double edge_distance = 0;      // degrees from the window's edge to the event's nearest position
  double max_deviation = -1;     // the largest departure from the primary's intensity inside it
};

struct PlanResult {
  std::vector<double> energies, wavelengths;
  std::vector<float> fcalc, phase, intensity;   // the primary at each energy
  // f' and f'' of each scattering type (X-rays; empty for neutrons), per
  // energy in the order of type_names.
  std::vector<std::string> type_names;
  std::vector<std::vector<TypeDispersion>> dispersion;
  float psia = 0, psie = 0, zsw = 0;            // the psi grid of the profiles
  int nstep = 0;
  std::vector<MapRaster> rasters;               // the map at the cells of map.ps and of map.html
  std::vector<PlanWindow> windows;              // free of events and within the tolerance
  // Where no window holds: the event-free windows, least departure first
  // (not free).
  std::vector<PlanWindow> best_windows;
  bool deviation_in_cps = false;                // the primary weak at some energy
  PsiBetween psi_between;                       // degrees of psi lost to the bound between grid energies
  std::vector<std::string> warnings;            // what the plan and talvo's runs warn of, one line each
};

// The text of windows.csv (or best_windows.csv) of the windows.
std::string windows_text(const PlanResult& r, const std::vector<PlanWindow>& windows);

// An energy or wavelength as the plan's tables give it (8 significant digits).
std::string plan_number(double v);

// The psi of profile step j, as the profile file gives it.
float plan_psi(const PlanResult& r, int j);

// The plan in DIR (none: "", no file written; request.rows then keeps
// what the tables hold): the files of the energies (events.csv, primary.csv,
// dispersion.csv, map.csv) written as the energies come and renamed into place at the
// end, then windows.csv, best_windows.csv, warnings.txt and
// glitches_PSI.csv with its page of each --at-psi, each written whole and
// renamed into place, and, when given, page(result, message) draws the
// page of the plan.  Nothing when the calculation
// ends (calculated false; error names the energy) or a file or the page
// cannot be written (calculated true; error says which, the files of the
// energies first).
std::optional<PlanResult> run_and_write_plan(const PlanRequest& request, const std::string& dir,
                                             const std::function<bool(const PlanResult&, std::string&)>& page,
                                             bool& calculated, std::string& error);

// A part of the plan in DIR: its energies first ... last - 1 (indices of
// request.energies), calculated with the one before them for the interval
// to it, their lines and what the windows and the pages need of them
// written into part_dir (events.part, primary.part, map.part,
// blockers.part, and summary.part last, renamed into place: the part is
// complete when it is there).  false as run_and_write_plan fails.
bool run_plan_part(const PlanRequest& request, const std::string& dir, const std::string& part_dir,
                   std::size_t first, std::size_t last, bool& calculated, std::string& error);

// The plan in DIR from its complete parts (in the order of their energies,
// together every energy), byte for byte as run_and_write_plan writes it.
std::optional<PlanResult> merge_plan_parts(const PlanRequest& request, const std::string& dir,
                                           const std::vector<std::string>& part_dirs,
                                           const std::function<bool(const PlanResult&, std::string&)>& page,
                                           std::string& error);

// The threads of a plan: request.threads, else TALVO_THREADS or every core.
int plan_threads(const PlanRequest& request);

// The request's deck with the plan's psi range (--psi), and the listing
// threshold its scan record is written with where the range is new
// (nothing: the deck's own scan record).
struct RangedDeck {
  DeckTemplate deck;
  std::optional<float> drumin;
};
RangedDeck deck_in_range(const PlanRequest& request);

// The name of the glitch spectrum at psi: "glitches_12.5.csv".
std::string glitch_file_name(double psi);

}  // namespace talvo::sweep
