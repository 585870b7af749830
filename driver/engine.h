// The engine as the programs on top of it see it (talvo-deck, talvo-sweep,
// the benchmark and the Python module): a whole run of a deck, a deck
// prepared as the program reads it with the event search of each
// wavelength pass open to a visitor, and the bounds of that search.  The
// run record behind it stays inside the engine.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "driver/library_run.h"
#include "record/run_options.h"
#include "record/run_results.h"
#include "simulation/event_visitor.h"

namespace talvo {

struct intensity_data;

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
// temporary file.  Not thread-safe; one object per thread.
class PreparedRun {
 public:
  explicit PreparedRun(const std::string& deck);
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

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
  std::string message_;
};

// The benchmark's run: the deck from `deck`, the listing to `listing`, the
// plot and profile files where the deck names them, with the time of each
// phase; report holds the lines that give them with the work of the
// simulation (structure factors, profile points) and the order of the
// space group.
struct TimedRun {
  bool ok = false;
  double t_deck = 0, t_crystal_report = 0, t_simulation = 0;   // s
  std::string report;
};
TimedRun run_timed(std::FILE* deck, std::FILE* listing);

// The triplet phase of a listed event (degrees), as the results file
// lists it.  Pure; safe from any thread.
float listed_triplet_phase(const ListedEvent& e);

}  // namespace talvo
