// The sweeps of talvo-sweep as calls: a deck run over a grid of energies
// (or wavelengths) and primary reflections into a folder, the merge of a
// folder, the event map of a folder, the points of a sweep run one by one
// (what the engines start), and talvo-sweep's command line read into them.
// The calls write their progress and summary lines on standard output, as
// the program does; each failure throws Error with its one-line message.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace talvo {

// talvo-sweep run: the points of the grid, their decks and their runs.
struct SweepSettings {
  std::string deck;          // the deck file
  std::string folder;        // the sweep folder (--out)
  // The energies (keV) or the wavelengths (Angstrom) of the grid, as
  // "START:STOP:STEP" or "V1,V2,..."; both "": the deck's wavelength alone.
  std::string energies, wavelengths;
  std::vector<std::array<int, 3>> primaries;   // h, k, l; none: the deck's primary
  // The listing threshold of each point's deck: chosen by a quick count of
  // the point's events (as talvo-deck chooses it), the deck's own, or the
  // value given.
  enum class ListingThreshold { counted, deck, given };
  ListingThreshold listing_threshold = ListingThreshold::counted;
  float listing_threshold_value = 0;
  std::string dispersion_file;   // f' and f'' by energy for an X-ray energy sweep; "": tabulated
  bool slurm = false;            // the points as a Slurm array; else on this machine (GNU parallel)
  int jobs = 0;                  // points at a time on this machine; 0: one per core
  int chunk = 1;                 // points per Slurm task
  bool submit = false, wait = false;   // submit the array; wait for it and merge
  std::string talvo_program;     // "": $TALVO_PROGRAM, else beside talvo-sweep, else on PATH
  // The instruction set of the quick counts of the points' thresholds, as
  // RunSettings::simd (the points' runs take TALVO_SIMD from the
  // environment, as talvo does); the thresholds are the same on every one.
  std::string simd;
};

// What the merge of a sweep found: its points, and how many of them ran
// well, failed or left no results; skipped: complete before this run.  A
// Slurm array submitted and not waited for is not merged yet.
struct SweepSummary {
  int points = 0, ok = 0, failed = 0, missing = 0, skipped = 0;
  bool merged = false;
  bool complete() const { return failed + missing == 0; }
};

// talvo-sweep map: the event map of a sweep folder (or the page of a plan
// folder again) with its event-free windows.
struct EventMapSettings {
  std::string folder;
  double threshold = 0;     // events at or below this intensity leave a window free
  double min_width = 0;     // degrees; narrower windows are not given
  double margin = -1;       // degrees either side of an event; below 0: its half width
  bool wavelength_axis = false;   // the map over the wavelength rather than the energy
  // The grey of a plan's map: relative to the primary's intensity, absolute
  // counts per second, or as the plan chose it.
  enum class Scale { automatic, relative, absolute };
  Scale scale = Scale::automatic;
  bool pdf = false, png = false;   // the page also as PDF, PNG (Ghostscript)
  bool html = false;               // a plan's map.html
};

// talvo-sweep point: points of a sweep folder, each run unless complete.
struct SweepPointSettings {
  std::string folder;
  std::vector<std::string> points;   // their numbers, as given (1 to the number of points)
  std::string talvo_program;         // as in SweepSettings
};

// Runs the sweep and merges its points.  Throws Error (status 2) for a
// deck, grid, folder or engine that cannot be used, and after the summary
// when a merged table cannot be written.
SweepSummary run_sweep(const SweepSettings& settings);

// The merge of a sweep folder (a plan folder in parts: its plan joined
// from its parts, the summary then empty).  Throws Error as run_sweep; the
// merge of a plan says on standard error itself why it did not end well,
// and its Error is then reported (Error::reported).
SweepSummary merge_sweep_folder(const std::string& folder);

// Draws the map and writes the windows.  Throws Error: status 1 for a
// sweep whose points are not all complete, 2 otherwise.
void draw_event_map(const EventMapSettings& settings);

// Runs the points named; returns how many of them failed (a point another
// process computes is not counted).  Throws Error (status 2) for a folder
// that holds no sweep, a point it does not hold, no talvo program.
int run_sweep_points(const SweepPointSettings& settings);

// talvo-sweep plan, and one task of a plan in parts (plan-part DIR TASK),
// on their arguments after the command's name, calculated on the
// instruction set simd (as RunSettings::simd): the exit status, having
// said on standard error what went wrong.
int run_plan_command(const std::vector<std::string>& arguments, const std::string& simd = "");
int run_plan_part(const std::vector<std::string>& arguments, const std::string& simd = "");

// talvo-sweep's command line after the program's name: what it asks.
struct SweepCommand {
  enum class Action { run, merge, map, point, plan, plan_part, help, version };
  Action action = Action::help;
  SweepSettings run;
  std::string folder;   // merge
  EventMapSettings map;
  SweepPointSettings point;
  std::vector<std::string> arguments;   // plan and plan-part: theirs
  std::string help;                     // help: the text of --help (the program's or a command's)
};

// Throws Error (status 2) with the program's message for an unknown
// command or option, a missing or wrong value.  --primary takes "H K L"
// as one argument or H K L as three.
SweepCommand read_sweep_command(const std::vector<std::string>& args);

}  // namespace talvo
