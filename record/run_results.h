// What a run gathers for the machine-readable results (--csv): the events
// of the pass listings, the files written and how the run ended.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace talvo {

// One row of a pass listing, in the values it prints (before rounding).
struct ListedEvent {
  int hs = 0, ks = 0, ls = 0;
  float fs = 0, phis = 0;     // |F| and listed phase (degrees) of the secondary reflection
  int hc = 0, kc = 0, lc = 0;
  float fc = 0, phic = 0;     // |F| and listed phase (degrees) of the coupling reflection
  float italvo = 0, iaufhe = 0, p12 = 0, abs = 0;
  const char* direction = "";  // "i-o" or "o-i"
  float fwhm = 0, beta = 0, psi = 0;
  int pass = 1;               // wavelength pass: 1, or 2 for K-alpha2 of a doublet
  float lambda = 0;           // wavelength of the pass, Angstrom
  float energy_kev = 0;       // its photon energy, keV (NaN for neutrons)
  float primary_phase = 0;    // listed phase (degrees) of the primary in the pass
};

// An output file that could not be written, and why (the text of the
// error number, e.g. "No space left on device").
struct UnwrittenFile {
  std::string path;
  std::string cause;
  bool listed = false;   // the listing already names it (where it happened)
  bool told = false;     // standard error already names it
};

// The scan of a run as written to BASE.scan.csv: measured is NaN where
// nothing was measured (empty when no scan was measured).
struct ScanArrays {
  std::vector<float> psi, calculated, measured;
};

// The dynamical psi-scan of a perfect crystal (talvo --dynamical) as
// arrays: one entry per psi of the refined grid (BASE.dynamical.csv), and
// one per secondary beam and psi (BASE.dynamical_beams.csv).  psi empty:
// no dynamical scan was computed.
struct DynamicalArrays {
  std::vector<double> psi;                     // degrees, ascending
  // The primary's integrated reflectivity (microradians) for sigma, pi and
  // the deck's radiation; NaN where the incident beam would enter through
  // the back face (not computed).
  std::vector<double> r_sigma, r_pi, r_beam;
  std::vector<double> peak_sigma, peak_pi;     // the largest point reflectivity
  std::vector<int> beams;                      // the number of beams (0 at a back-face point)
  std::vector<std::array<int, 3>> hkl;         // the strongest secondary beam; 0 0 0: none
  std::vector<std::string> geometry;           // "bragg", "laue" or "back" (" unconverged" may follow)
  // r_beam averaged over the deck's divergence normal to the scattering
  // plane and its wavelength band (microradians), and the standard
  // deviation in psi (degrees) of the spread at each point.
  std::vector<double> r_averaged, spread;
  // Each secondary beam's integrated flux leaving the crystal.
  struct Beam {
    double psi = 0;
    std::array<int, 3> hkl{};
    double r_sigma = 0, r_pi = 0, r_beam = 0;  // microradians
  };
  std::vector<Beam> secondary;
};

struct RunResults {
  std::string title;                 // the deck's title (the plot's may be replaced)
  std::vector<ListedEvent> events;   // every listed row, passes in order
  long long events_found = 0;        // events of the 360-degree scans, all passes
  bool plot_drawn = false;           // the psi-scan page was drawn
  std::vector<std::pair<std::string, std::string>> files;  // (kind, path) of the files written
  std::vector<UnwrittenFile> unwritten;  // requested files that could not be written
  ScanArrays scan;                   // kept when the page or the Python module asks for it
  std::string peaks_table;           // the text of BASE.peaks.csv; empty: no scan was indexed
  std::string ended;                 // the message that ended the run; empty: it ended normally
  std::string peak_indexing;         // JSON object of the peak indexing; empty: none
  std::string dynamical;             // JSON object of the dynamical psi-scan; empty: none
  DynamicalArrays dynamical_scan;    // the dynamical psi-scan's arrays; psi empty: none
  std::string summary;               // the text of BASE.json as the run wrote it; empty: none
  std::string refused;               // why the run did not start writing (its outputs are busy); empty: it did
  bool interrupted = false;          // the caller asked the run to stop, and it stopped
  std::vector<std::string> warnings; // warnings about the deck, one line each (also in the listing)
  std::string html_page;             // the interactive page's text when RunOptions::keep_html
  std::string work_report;           // the time and work of each phase (the benchmark's lines)
};

// Notes the output file path of the given kind among the files written
// (err == 0) or among the files that could not be written (with the text
// of the error number err).
void note_output_file(RunResults& r, const std::string& kind, const std::string& path, int err);

// What became of one output file a writer was asked for: its kind and path
// as note_output_file takes them, and 0 or the error number.
struct OutputOutcome {
  std::string kind, path;
  int err = 0;
};

inline void note_output_file(RunResults& r, const OutputOutcome& o) {
  note_output_file(r, o.kind, o.path, o.err);
}

}  // namespace talvo
