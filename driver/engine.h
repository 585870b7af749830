// The engine as the deck-making and planning layers see it (talvo-deck's
// library, talvo-sweep): a whole run of a deck, a deck
// prepared as the program reads it with the event search of each
// wavelength pass open to a visitor, and the bounds of that search.  The
// run record behind it stays inside the engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/run_options.h"
#include "record/run_results.h"
#include "simulation/event_visitor.h"

namespace talvo {

struct intensity_data;
struct RunWorkspace;   // simulation/run_workspace.h
class Workspace;       // below

// The instruction set of a name as RunSettings::simd takes it ("avx2",
// "scalar", ...; "" or "auto": the best).  Throws Error (ExitStatus::usage)
// for a name this build does not compile or this processor lacks.
SimdTarget instruction_set_named(const std::string& name);

// Sets the refinement of a --refine list (offset, wavelength, cell,
// separated by commas) in options, as the command line reads it; returns
// the first item that is none of them, or nothing when every item is known.
std::optional<std::string> refine_parameters_of(const std::string& list, RunOptions& options);

// The most structure-factor terms the event search may take: on this kind
// of machine (about 15 ns a term) some two days of work.
inline constexpr double kMaxSearchTerms = 1.0e13;
// The largest index limit of the search (indices of the structure factors
// are held in 21-bit fields, coupling indices reach twice the limit).
inline constexpr double kMaxIndexLimit = 500000.0;
// The most reciprocal-lattice points within 2/lambda: each crosses the
// sphere twice in the 360-degree scan of every wavelength pass, and every
// crossing is an event whose two structure factors and intensity are
// computed (some microseconds each) and whose reflections are kept.  A
// protein crystal of 80 x 80 x 40 Angstrom at 0.7 Angstrom has 2.3e7.
inline constexpr double kMaxLatticePoints = 5.0e7;

// A deck read by the program's own deck reader, with its crystal report
// and the bound of the event search, as a run does before its first pass:
// no file is opened and no measured data read; the listing goes to a
// temporary file.  simd: the instruction set of the vector sums.  Not
// thread-safe; one object per thread.
class PreparedRun {
 public:
  explicit PreparedRun(const std::string& deck, SimdTarget simd = {});
  ~PreparedRun();
  PreparedRun(const PreparedRun&) = delete;
  PreparedRun& operator=(const PreparedRun&) = delete;

  // false: the run would end before its first pass; message() says why
  // (the last line of the listing).
  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

  // The wavelength passes of the deck (two for a K-alpha doublet).
  int passes() const;

  // Pass `pass` (0, then 1) of the run, begun as the run begins it, with
  // its event search, on threads threads (0: the run's own count), handing
  // visit every position near the psi range in the order of the events;
  // nothing is listed and no profile made.  false (message() says why)
  // when the run would end in this pass.
  bool count_pass(int pass, const PositionVisitor& visit, int threads = 0);

  // As count_pass, computing only the events that have a position near the
  // psi range (simulation/near_range_count.h): the same positions with the
  // same intensities, where bounds show that no event left out could end
  // the run.  Otherwise (undecided), or where an event near the range ends
  // it (ended), nothing more is to be counted with this object: count_pass
  // of a new one says what the run does.
  enum class QuickCount { counted, ended, undecided };
  QuickCount count_pass_near_range(int pass, const PositionVisitor& visit, int threads = 0);

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
  std::string message_;
};

// Where the records of a deck text lie, as the program's own deck reader
// reads them (lines 1 to 7, the structure, the primary line, the UB matrix
// and the scan-file line), with the values of the records a program that
// writes decks from a deck (talvo-sweep) writes anew.  Lines are the
// physical lines of the text, counted from 0; ranges are [begin, end).
struct DeckRecords {
  // false: the reader stops in `record` ("sixth line", "chemical symbol
  // lines", ...) with `message` (the last line of its listing);
  // read_error: that record cannot be read at all (rather than holding a
  // value the program refuses).
  bool ok = false;
  std::string record;
  std::string message;
  bool read_error = false;

  // Deck line 4: radtype 0 (a tube's K-alpha doublet, anode "Cu", "Mo" or
  // "Ag", or a doublet given on the line), 1 or 2 (a monochromated line) or
  // 3 (neutrons); anode "dl" for all but a tube.  For a monochromated or neutron
  // line the values written on it: the wavelength lam1, the monochromator
  // (amono, hmono kmono lmono, fmono) or the relative width dlam1.
  std::size_t radiation_line = 0;
  int radtype = 0;
  std::string anode;
  float lam1 = 0, dlam1 = 0, amono = 0, fmono = 0;
  int hmono = 0, kmono = 0, lmono = 0;
  // Deck line 6, the scan record, as written.
  std::size_t scan_begin = 0, scan_end = 0;
  float psia = 0, psie = 0, zsw = 0, drumin = 0, pltmax = 0;
  int nnn = 0;
  // The chemical symbol lines: the line of each scattering type and its
  // name (columns 1 to 4, blanks removed).
  std::vector<std::size_t> type_lines;
  std::vector<std::string> type_names;
  // The primary-reflection record, as written.
  std::size_t primary_begin = 0, primary_end = 0;
  int hp = 0, kp = 0, lp = 0;
  float fprim = 0, phideg = 0, psi_ip1 = 0, psi_ip2 = 0;
  // Deck line 3 (a, b, c in Angstrom, alpha, beta, gamma in degrees) and
  // whether UB-matrix lines follow the primary record.
  std::array<float, 6> cell{};
  bool has_ub = false;
  // The scan-file line, when the deck has one with a name (blanks removed).
  std::optional<std::size_t> scanfile_line;
  std::string scanfile;
};

// The records of a deck text, read by the program's own deck reader up to
// the scan-file line (no file is opened, no measured data read, no crystal
// report made; the listing goes to a temporary file).  Safe from any
// thread.
DeckRecords locate_deck_records(const std::string& text);

// A deck (its text) calculated as the sweep's plan takes each energy: on
// one thread, quiet, the listing to `listing`, no file written.  The
// primary's |F|, phase (radians) and intensity, the psi range and grid,
// the calculated profile (0 ... nstep) and the listed events of the passes.
struct DeckCalculation {
  float fprim = 0, phip = 0, iprim_sum = 0;
  float psia = 0, psie = 0, zsw = 0;   // degrees, steps a degree
  int nstep = 0;
  std::vector<float> aint;
  std::vector<ListedEvent> events;
};

// Where the events of one reflection stand as the energy changes, in the
// crystal of one calculated deck: psi = beta + sign omega, with
// cos(omega) = (perp^2 + a^2 - |Hp|^2 / 4) / (2 rho s) and
// rho = k0 cos(theta_p) = sqrt(k0^2 - |Hp|^2 / 4).  The numerator does not
// depend on the energy and rho grows with it, so omega is monotonic in the
// wavenumber.  Read-only after calculate_quietly has set it: safe from any
// thread then.
class EventTracks {
 public:
  struct Track {
    double beta_deg = 0;   // beta + the psi offset, degrees
    double numerator = 0, s = 0;
  };
  EventTracks();
  ~EventTracks();
  EventTracks(const EventTracks&) = delete;
  EventTracks& operator=(const EventTracks&) = delete;

  // The track of the secondary reflection (hs, ks, ls).
  Track track(int hs, int ks, int ls) const;
  // omega (degrees, clamped to [0, 180]) of a track at the wavenumber
  // k0 = 1 / lambda (1/Angstrom); 0 where the primary is not reached.
  double omega_deg(const Track& t, double k0) const;

 private:
  friend bool calculate_quietly(const std::string& deck, std::FILE* listing,
                                DeckCalculation& out, std::string& message,
                                EventTracks* tracks, Workspace* workspace, int threads,
                                SimdTarget simd);
  struct State;
  std::unique_ptr<State> state_;
};

// What the calculations on one thread keep for the next: the storage of
// the event search and the memos of the crystal's orbits, which pay when
// the next deck is of the same crystal (a plan's energies).  The caller
// owns it, one per thread; it changes no result, and a calculation given
// none makes its own.  One calculation at a time uses it.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  RunWorkspace& parts() { return *parts_; }

 private:
  std::unique_ptr<RunWorkspace> parts_;
};

// false with message (the run's last words) where the calculation ends.
// tracks, when given, is set to the event geometry of the deck's crystal.
// The calculation runs on threads threads (its event search and profile
// on a pool of its own; 0: the run's own count), with the same results
// for any count; simd: the instruction set of the vector sums.  Safe from
// any thread with its own out, tracks and workspace.
bool calculate_quietly(const std::string& deck, std::FILE* listing, DeckCalculation& out,
                       std::string& message, EventTracks* tracks = nullptr,
                       Workspace* workspace = nullptr, int threads = 1, SimdTarget simd = {});

// The working memory one calculation of the deck takes on threads threads,
// in bytes: an upper bound of the peak resident memory of a talvo run of
// it (the program, the structure factors the event search keeps, the
// events of its largest block of index planes, each thread's memos, the
// profile's arrays, the listing and the plot), as the run's own bound of
// its storage estimates it before the search; nothing when the deck cannot
// be read as far as its crystal report.  Reads the deck only (no search);
// safe from any thread.
std::optional<double> run_work_bytes(const std::string& deck, int threads = 1);

// The memory of the program itself (its code, libraries and tables), in
// bytes: counted once in run_work_bytes, and shared by every calculation
// of one process.
double program_bytes();

// The header of the events file (BASE.events.csv) and one record of it
// (without its line end) appended to out.
const char* events_csv_header();
void append_events_csv_row(std::string& out, const ListedEvent& e);

// The triplet phase of a listed event (degrees), as the results file
// lists it.  Pure; safe from any thread.
float listed_triplet_phase(const ListedEvent& e);

// A listed event as the public interface gives it (talvo::Event of
// include/talvo/run.hpp; driver/interface_event.cpp).
struct Event;
Event event_of(const ListedEvent& e);

}  // namespace talvo
