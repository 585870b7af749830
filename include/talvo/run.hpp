// A run of a deck: the settings of a run (where its listing goes, which
// files it writes and where, threads, instruction set, a cancel hook) and
// what it gives as arrays (the listed events, the calculated and measured
// scan, the dynamical psi-scan of a perfect crystal) with the summary the
// run writes as BASE.json.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talvo/deck.hpp"

namespace talvo {

struct CommandLineExtras;   // options of a command line beyond those below

// The most threads a run takes (RunSettings::threads, TALVO_THREADS).
inline constexpr int max_threads = 256;

struct RunSettings {
  // The stream the listing is written to as the run goes; nullptr: the
  // listing is kept in RunResult::listing.  quiet: no listing at all.
  std::FILE* listing = nullptr;
  bool quiet = false;
  // false: no file at all is created (no plot, profile, tables, summary,
  // peak files or lock); the results are the same.
  bool write_files = true;
  std::string directory;   // folder of the output files; "": where the deck names them
  bool tables = false;     // BASE.events.csv, BASE.scan.csv and BASE.json
  bool pdf = false, png = false;   // the plot pages also as PDF, PNG (Ghostscript)
  bool html = false;       // BASE.html, the interactive page of the run
  bool peaks = true;       // index the peaks of a measured scan
  bool refine_wavelength = false, refine_cell = false;   // refinement of the indexed peaks
  // A refinement was asked for (the offset alone included): a run with
  // nothing to refine says so on standard error.
  bool refine_asked = false;
  // The run holds BASE.lock while it writes, and is refused (Error,
  // ExitStatus::usage) while another run holds it.
  bool lock_outputs = false;
  int threads = 0;         // threads of the event search; 0: TALVO_THREADS or every core
  // Instruction set of the vector sums ("avx2", "sse4", "scalar", ...;
  // "" or "auto": the best one the processor has), for this run alone; a
  // name this build does not compile or this processor lacks: Error
  // (ExitStatus::usage).  The results are the same on every one.
  std::string simd;
  // Asked now and then while the run goes (between blocks of the event
  // search, after the peak indexing); true stops it: run throws Error
  // "the run was interrupted", and no summary, profile or plot is kept.
  std::function<bool()> cancel;
  // The stream of the run's lines for the user (warnings, why it ended,
  // the peak indexing's line, each "talvo: ..."); nullptr: none is
  // written, they are kept in RunResult::messages (an Error thrown then
  // carries its message and is not reported).
  std::FILE* messages = stderr;
  // The run's interactive page (as BASE.html, self-contained) also kept in
  // RunResult::html_page, whether or not files are written.
  bool html_text = false;
  // The direction psi is counted from (reciprocal-lattice components; its
  // part normal to the primary is the listing's Reference direction) in
  // place of the program's own; a deck's UB matrix then gives PsiD from it.
  // Error (ExitStatus::usage) for one along the primary.
  std::optional<std::array<double, 3>> azimuthal_reference;
  // The psi-scan of a perfect crystal from the N-beam dynamical theory as
  // well (talvo --dynamical): RunResult::dynamical, and where files are
  // written BASE.dynamical.csv, BASE.dynamical_beams.csv and the page
  // BASE.dynamical.ps.  surface: the entrance surface's plane (none: the
  // primary's, the symmetric Bragg case); thickness_um: a plate of this
  // thickness in micrometres (0: a semi-infinite crystal).  Neither without
  // dynamical; a neutron deck throws Error (ExitStatus::usage).
  bool dynamical = false;
  std::optional<std::array<int, 3>> surface;
  double thickness_um = 0.0;
  // What a command line asked beyond these (read_talvo_command fills it).
  std::shared_ptr<const CommandLineExtras> extras;
};

// One listed event, as the pass listing and BASE.events.csv give it.
struct Event {
  std::array<int, 3> secondary{};   // h, k, l
  float secondary_amplitude = 0, secondary_phase = 0;   // |F|, degrees
  std::array<int, 3> coupling{};
  float coupling_amplitude = 0, coupling_phase = 0;
  float detour_intensity = 0;       // peak detour-excitation intensity (Italvo), counts/s
  float intensity_decrease = 0;     // peak intensity decrease (Iaufhe), counts/s
  float polarisation_factor = 0;    // of the detour path (p12)
  float transmission = 0;           // mean of the secondary and coupling beams (abs*)
  std::string direction;            // "i-o" or "o-i"
  float fwhm = 0, beta = 0, psi = 0;   // degrees
  int pass = 1;                     // 1, or 2 for K-alpha2 of a doublet
  float wavelength = 0;             // of the pass, Angstrom
  float triplet_phase = 0;          // degrees
  float energy_kev = 0;             // photon energy of the pass, keV (NaN for neutrons)

  friend bool operator==(const Event&, const Event&) = default;
};

// The scan of BASE.scan.csv: measured is NaN where nothing was measured and
// empty without a measured scan.
struct Scan {
  std::vector<float> psi, calculated, measured;
};

// The dynamical psi-scan of a perfect crystal, as BASE.dynamical.csv and
// BASE.dynamical_beams.csv give it: one entry per psi of the refined grid.
struct DynamicalScan {
  std::vector<double> psi;                    // degrees, ascending
  // The primary's integrated reflectivity over the incidence angle
  // (microradians) for sigma, pi and the deck's radiation; NaN where the
  // incident beam would enter through the back face.
  std::vector<double> r_sigma, r_pi, r_beam;
  std::vector<double> peak_sigma, peak_pi;    // the largest point reflectivity
  std::vector<int> beams;                     // the number of beams (0 where not computed)
  std::vector<std::array<int, 3>> hkl;        // the secondary beam of largest flux; 0 0 0: none
  std::vector<std::string> geometry;          // "bragg", "laue" or "back" (" unconverged" may follow)
  // r_beam averaged over the deck's divergence normal to the scattering
  // plane and its wavelength band (microradians), and the standard
  // deviation in psi of that spread at each point (degrees).
  std::vector<double> r_averaged, spread;
  // One row per secondary beam and psi: its integrated flux leaving the
  // crystal (microradians).
  struct Beam {
    double psi = 0;
    std::array<int, 3> hkl{};
    double r_sigma = 0, r_pi = 0, r_beam = 0;
  };
  std::vector<Beam> secondary;
};

struct OutputFileWritten {
  std::string kind;   // "plot", "profile", "events_csv", "json", "peaks_csv", ...
  std::string path;
};

struct RunResult {
  std::string listing;          // when RunSettings::listing was nullptr
  std::vector<Event> events;    // every listed event, passes in order
  long long events_found = 0;   // events of the 360-degree scans, all passes
  Scan scan;
  // The summary as BASE.json carries it (JSON, every field of the run, the
  // peak indexing and refinement among them); made also when no file is
  // written; "" when the deck names no output file.
  std::string summary;
  std::string peaks_table;      // the text of BASE.peaks.csv; "": no scan was indexed
  std::vector<OutputFileWritten> files;
  // The time and the work of each phase (deck, crystal report, simulation:
  // event search, structure factors, profile, listing, plot), one line each.
  std::string work_report;
  // The run's lines for the user when RunSettings::messages was nullptr.
  std::string messages;
  std::string html_page;   // when RunSettings::html_text: the text of BASE.html
  std::optional<DynamicalScan> dynamical;   // when RunSettings::dynamical
};

// Runs the deck.  A run that ends on an error of the deck, writes a file
// incompletely, is refused or is stopped throws Error; the run has then
// said why in its listing and on standard error (Error::reported).
RunResult run(const Deck& deck, const RunSettings& settings);

// The event positions that the event search of each wavelength pass finds
// near the psi range, in the order of the events (what talvo-deck chooses a
// listing threshold by): nothing listed, no file opened.  A run lists those
// at or above the deck's listing threshold within its psi range.  simd: the
// instruction set, as RunSettings::simd.  Throws Error
// (ExitStatus::deck_error; ExitStatus::usage for an instruction set this
// build or processor lacks).
struct CountedEvent {
  int pass = 1;                     // 1, or 2 for K-alpha2 of a doublet
  std::array<int, 3> secondary{};   // h, k, l
  float psi = 0;                    // degrees
  float intensity = 0;              // at the event's peak
};
struct EventCount {
  int passes = 0;
  std::vector<CountedEvent> positions;
};
EventCount count_events(const Deck& deck, int threads = 0, const std::string& simd = "");

// The working memory a run of the deck on threads threads takes, in bytes,
// as the engine estimates it before its event search (an upper bound of
// the run's peak resident memory, as the plans and talvo's own bound of its
// storage use it); nothing when the deck cannot be read as far as its
// crystal report.  Reads the deck only; safe from any thread.
std::optional<double> run_memory_estimate(const Deck& deck, int threads = 1);

// The instruction set a run with RunSettings::simd = simd runs its vector
// sums on ("avx2", "sse4", ...).  Throws Error as run does.
std::string instruction_set(const std::string& simd = "");

// The value of TALVO_SIMD (nullptr: not set), which the programs read, as
// RunSettings::simd: the value, or "" (the best) with the line the program
// writes on standard error in warning ("talvo: TALVO_SIMD=\"X\" is not an
// instruction set of this build (...); using ...") when it names none this
// build and this processor run.
std::string instruction_set_setting(const char* value, std::string& warning);

}  // namespace talvo
