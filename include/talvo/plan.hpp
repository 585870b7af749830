// The plan of a deck over an energy range: every energy of a grid
// calculated (f' and f'' of each scattering type at it), the events of all
// energies, the primary over the energy, the calculated intensity over psi
// and energy, and the psi windows that no event above a threshold enters
// at any energy of the range and in which the intensity keeps within a
// tolerance of the primary's own.  The tables come back as rows of values
// (those talvo-sweep plan writes as CSV files); with an output folder the
// files are written as well, without one no file at all.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/run.hpp"

namespace talvo {

// The energies of a plan: start, start + step, ... up to stop (stop
// included within a millionth of a step), keV.
struct EnergyRange {
  double start = 0, stop = 0, step = 0;
};

// How the map greys the intensity: over the primary's at the energy
// (relative), in counts per second from a floor (absolute), or relative
// unless the primary is weak at some energy of the plan (automatic).
enum class PlanScale { automatic, relative, absolute };

struct PlanSettings {
  EnergyRange energies;
  // The energies themselves (increasing), in place of the range when not
  // empty.
  std::vector<double> energy_list;
  std::optional<std::pair<double, double>> psi;   // from, to (degrees); else the deck's
  std::optional<std::array<int, 3>> primary;      // h, k, l; else the deck's
  std::string dispersion_file;   // f', f'' ("energy_keV type f' f''" lines); "": Cromer-Liberman
  double threshold = 0;          // events at or below this intensity (counts/s) block no window
  double min_width = 0;          // narrower windows are not reported (degrees)
  std::optional<double> margin;  // degrees either side of an event; else its half width
  double tolerance = 0.01;       // of the primary's intensity, inside a window
  double abs_tolerance = 0.1;    // counts/s: the bound where tolerance x primary is less
  std::vector<double> at_psi;    // psi (degrees) of the glitch spectra
  PlanScale scale = PlanScale::automatic;
  int threads = 0;               // 0: TALVO_THREADS or every core
  // The folder of the plan's files (events.csv, primary.csv, ..., map.ps);
  // "": no file is written.
  std::string output_folder;
  bool html = false;             // map.html beside map.ps (with a folder)
  // false: the result holds no events, primary, map or glitch rows (a plan
  // of many energies written to its folder, whose memory does not grow
  // with its energies); the windows, warnings and scale are kept.
  bool keep_tables = true;
  // The plan's interactive page (as map.html, self-contained) also kept in
  // PlanResult::html_page, whether or not files are written.
  bool html_text = false;
  // Instruction set of the vector sums, as RunSettings::simd ("" or
  // "auto": the best); the plan is the same on every one.
  std::string simd;
  // Asked between energies; true stops the plan: plan throws Error
  // "the plan was interrupted" (ExitStatus::deck_error), and no table of
  // its folder is kept.
  std::function<bool()> cancel;
};

// An event listed at an energy of the plan (a row of events.csv).
struct EnergyEvent {
  double energy_kev = 0;
  double wavelength = 0;   // Angstrom
  Event event;
};

// f' and f'' of a scattering type at an energy (X-rays).
struct AnomalousScattering {
  std::string type;        // the deck's name of the type
  float fp = 0, fpp = 0;   // electrons
};

// The primary at an energy (a row of primary.csv, with the rows of
// dispersion.csv of that energy).
struct EnergyPrimary {
  double energy_kev = 0;
  double wavelength = 0;        // Angstrom
  float amplitude = 0;          // |F|
  float phase = 0;              // degrees
  float intensity = 0;          // counts/s
  std::vector<AnomalousScattering> dispersion;   // empty for neutrons
};

// A psi window (a row of windows.csv or best_windows.csv): its ends
// rounded inward to thousandths of a degree, and the reasons of its rank.
struct PlanWindow {
  double psi_from = 0, psi_to = 0, width = 0;   // degrees
  double energy_from = 0, energy_to = 0;        // keV: the plan's range
  int rank = 0;                                 // 1: the first
  // The strongest event near either edge (none: no event within a degree).
  std::optional<std::array<int, 3>> edge_event;
  double edge_event_intensity = 0;   // counts/s
  double edge_event_distance = 0;    // degrees from the edge to the event's nearest position
  double max_deviation = -1;         // the largest departure from the primary's intensity inside it
  std::string deviation_unit;        // "relative" or "cps"
};

// The glitch spectrum at one psi: a row per energy.
struct GlitchPoint {
  double energy_kev = 0;
  float intensity = 0;     // the calculated intensity at the psi step nearest psi, counts/s
  std::string events;      // the events above the threshold there, "hs ks ls/hc kc lc;..."
  float deviation = 0;     // from the primary's intensity: relative, or counts/s as the windows give it
};
struct GlitchSpectrum {
  double psi = 0;          // degrees, as asked
  std::vector<GlitchPoint> points;
};

// The calculated intensity over psi and energy: intensity[i * psi.size() + j]
// at energy_kev[i] and psi[j] (counts/s).
struct PlanMap {
  std::vector<float> psi;
  std::vector<double> energy_kev;
  std::vector<float> intensity;
};

// An absorption edge between two neighbouring energies: the free-atom f''
// of a type jumps there.
struct DispersionJump {
  double below = 0, above = 0;   // keV
  std::string type;
};

struct PlanResult {
  std::vector<EnergyEvent> events;
  std::array<int, 3> primary_reflection{};   // h, k, l of the plan's primary
  std::vector<EnergyPrimary> primary;        // one per energy
  std::vector<PlanWindow> windows;           // free of events and within the tolerance, widest first
  // Where no window holds: the event-free windows, least departure first.
  std::vector<PlanWindow> best_windows;
  std::vector<GlitchSpectrum> glitches;      // in the order of at_psi
  PlanMap map;
  std::string scale;                         // "absolute" or "relative"
  std::string scale_reason;                  // why it is absolute, one line ("": relative)
  std::vector<DispersionJump> edges;
  std::string dispersion_source;             // where f' and f'' come from, in words
  double listing_threshold = 0;              // the deck's drumin, at which every energy lists
  std::vector<std::string> warnings;         // one line each
  std::vector<std::string> files;            // the files written, in the output folder
  std::string html_page;                     // when PlanSettings::html_text: the text of map.html
};

// Throws Error: ExitStatus::usage for a setting that does not fit (the
// energies, psi, at_psi, a dispersion file for neutrons, the instruction set) or a plan too
// large for the machine's memory or disk, ExitStatus::deck_error for a
// deck that makes no plan or a calculation that ends, ExitStatus::unwritten
// for a file that cannot be written.
PlanResult plan(const Deck& deck, const PlanSettings& settings);

}  // namespace talvo
