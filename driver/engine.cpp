/*
 * Runs the deck reader, the event search and the whole calculation on a deck held as text, and
 * hands back plain values or visited positions in place of the run record. A step that fails
 * leaves its reason as the last non-blank line of a listing, which is how the message of a
 * prepared run or of located records is obtained. A prepared run reads and checks its deck once,
 * then its passes share one frame, cache and workspace until the first failure closes it.
 * Energy-dependent angles come from tracks that a calculation must have filled beforehand.
 */
#include "driver/engine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "driver/work_bound.h"
#include "kernel/angle_constants.h"
#include "kernel/chuk.h"
#include "record/intensity_data.h"
#include "simulation/event_search.h"
#include "simulation/geometry.h"
#include "simulation/near_range_count.h"
#include "simulation/results_csv.h"
#include "simulation/run_workspace.h"
#include "simulation/simulate.h"
#include "simulation/structure_factor_cache.h"
#include "util/text.h"
#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace talvo {

struct PreparedRun::State {
  std::unique_ptr<intensity_data> d = std::make_unique<intensity_data>();
  std::FILE* listing = nullptr;
  SearchFrame frame;
  bool framed = false;
  // Declared before the cache, so it is destroyed after it: members go in reverse order.
  RunWorkspace workspace;   // the cache refers to its memos
  StructureFactorCache cache;

  // The last non-blank line of the listing, without its leading blanks.
  std::string last_line() const {
    // The stream was last written to, so it must be flushed and repositioned before it may be
    // read. This leaves it at its end, which suits the callers: each asks only once the run has
    // failed.
    std::fflush(listing);
    std::rewind(listing);
    return last_nonblank_line(read_stream(listing));
  }
};

// Leaves ok_ false with a message when the temporary file cannot be made or the deck is refused;
// nothing is thrown for either. The listing must be attached to the record before the deck is
// read, since the reader's complaint is taken from it.
PreparedRun::PreparedRun(const std::string& deck, SimdTarget simd) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.listing = std::tmpfile();
  if (s.listing == nullptr) {
    message_ = std::string("no temporary file for the listing (") + std::strerror(errno) + ")";
    return;
  }
  intensity_data& d = *s.d;
  d.options.simd = simd;
  d.in.load_text(deck);
  d.out = s.listing;
  FileNames names;
  chuk1();
  ok_ = read_and_check_deck(d, names, DeckSteps{});
  if (!ok_) message_ = s.last_line();
}

PreparedRun::~PreparedRun() {
  release_array_groups(*state_->d);
  if (state_->listing != nullptr) std::fclose(state_->listing);
}

int PreparedRun::passes() const { return pass_count(state_->d->radtype); }

bool PreparedRun::count_pass(int pass, const PositionVisitor& visit, int threads) {
  State& s = *state_;
  intensity_data& d = *s.d;
  if (!ok_) return false;
  // The reference direction belongs to the crystal and not to a pass, so it is set up at the first
  // count, by whichever of the two counting methods comes first, and kept for later ones.
  if (!s.framed) {
    reference_direction(d, s.frame);
    s.framed = true;
  }
  ThreadPool pool(threads > 0 ? threads : run_thread_count());
  SimulationWork work;   // not reported
  // The search runs only if the pass could begin. A failure stays in ok_, so later calls return at
  // once and the first message is kept.
  ok_ = begin_pass(d, pass, s.frame) &&
        event_search(d, s.frame, s.cache, s.workspace, work, &pool, nullptr, &visit);
  if (!ok_) message_ = s.last_line();
  return ok_;
}

PreparedRun::QuickCount PreparedRun::count_pass_near_range(int pass, const PositionVisitor& visit,
                                                           int threads) {
  State& s = *state_;
  intensity_data& d = *s.d;
  if (!ok_) return QuickCount::ended;
  if (!s.framed) {
    reference_direction(d, s.frame);
    s.framed = true;
  }
  ThreadPool pool(threads > 0 ? threads : run_thread_count());
  // Only a finished count sets it true again, so ended and undecided both close the object. Unlike
  // count_pass, no message is stored on these paths.
  ok_ = false;   // whatever the count finds, the object counts no further
  if (!begin_pass(d, pass, s.frame)) return QuickCount::ended;
  switch (count_near_range(d, s.frame, d.pass_frame, s.cache, s.workspace, pool, visit)) {
    case NearRangeCount::counted:
      ok_ = true;
      return QuickCount::counted;
    case NearRangeCount::ended:
      return QuickCount::ended;
    case NearRangeCount::undecided:
      break;
  }
  return QuickCount::undecided;
}

namespace {

// The values of the records the reader has read, and where they lie.
void copy_records(const intensity_data& d, const DeckMarks& m, DeckRecords& r) {
  // Called only after every record was read. The strings are copied out, so the result outlives
  // the run record.
  r.radiation_line = m.line4;
  r.radtype = d.radtype;
  r.anode = d.anode;
  if (d.radtype > 0) {   // the values on the line (lam1 of a doublet may be swapped)
    r.lam1 = d.lam1;
    r.amono = d.amono;
    r.hmono = d.hmono;
    r.kmono = d.kmono;
    r.lmono = d.lmono;
    r.fmono = d.fmono;
  }
  if (d.radtype == 3) r.dlam1 = d.dlam1;
  r.scan_begin = m.line6_begin;
  r.scan_end = m.line6_end;
  r.psia = d.psia;
  r.psie = d.psie;
  r.zsw = d.zsw_in;
  r.nnn = d.nnn;
  r.drumin = d.drumin;
  r.pltmax = d.pltmax;
  r.type_lines = m.type_lines;
  for (const std::size_t line : m.type_lines) {
    const std::string_view rec = d.in.record(line);
    r.type_names.push_back(trim(rec.substr(0, std::min<std::size_t>(4, rec.size()))));
  }
  r.primary_begin = m.primary_begin;
  r.primary_end = m.primary_end;
  r.hp = d.hp;
  r.kp = d.kp;
  r.lp = d.lp;
  r.fprim = d.fprim;
  r.phideg = d.phideg;
  r.psi_ip1 = d.psi_ip1;
  r.psi_ip2 = d.psi_ip2;
  r.cell = {d.a_cell, d.b_cell, d.c_cell, d.alpha_cell, d.beta_cell, d.gamma_cell};
  r.has_ub = d.hasub != 0;
  if (m.scanfile_line) {
    // The name is looked for in the first 72 columns; a blank one leaves both scan-file members
    // unset, as if the deck had no such line.
    const std::string name = trim(d.in.record(*m.scanfile_line).substr(0, 72));
    if (!name.empty()) {
      r.scanfile_line = m.scanfile_line;
      r.scanfile = name;
    }
  }
}

}  // namespace

DeckRecords locate_deck_records(const std::string& text) {
  DeckRecords r;
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* listing = open_memstream(&buf, &len);
  if (listing == nullptr) {
    r.record = "first line";
    r.message = std::string("no memory for the listing (") + std::strerror(errno) + ")";
    return r;
  }
  auto d = std::make_unique<intensity_data>();
  d->out = listing;
  d->options.quiet = true;
  d->in.load_text(text);
  FileNames names;
  DeckMarks marks;
  // The chain stops at the first reader that fails, with marks.record naming the place. The plot
  // name's reader is given no marks, so the comma expression sets the name just before it runs.
  r.ok = read_title(*d, *d) && (marks.record = "second line", read_plot_name(*d, names)) &&
         read_lines_3_to_7(*d, *d, &marks) && read_deck_body(*d, names, &marks);
  // A memory stream's buffer and length are final only once it is flushed or closed, and the
  // buffer is then the caller's to free.
  std::fclose(listing);
  const std::string written(buf, len);
  std::free(buf);
  d->out = nullptr;
  if (r.ok) {
    copy_records(*d, marks, r);
  } else {
    r.record = marks.record;
    r.message = last_nonblank_line(written);
    if (r.message.empty()) r.message = "the deck cannot be read";
    // The reader's read errors (end of the text included) say so.
    r.read_error = d->ios != 0 && r.message.rfind("read-error", 0) == 0;
  }
  release_array_groups(*d);
  return r;
}

float listed_triplet_phase(const ListedEvent& e) { return triplet_phase(e); }

struct EventTracks::State {
  std::unique_ptr<intensity_data> d;
  SearchFrame frame;
};

EventTracks::EventTracks() = default;
EventTracks::~EventTracks() = default;

// Needs state_, which is null until calculate_quietly has filled this object. The numerator
// reduces to hs2 - hp_len * proj: with hp_len 0.4, proj 0.1 and hs2 0.05, perp2 is 0.04 and half
// is 0.1, giving 0.04 + 0.01 - 0.04 = 0.01.
EventTracks::Track EventTracks::track(int hs, int ks, int ls) const {
  const SearchFrame& f = state_->frame;
  EventGeometry e;
  e.hs = hs;
  e.ks = ks;
  e.ls = ls;
  const double h = hs, k = ks, l = ls;
  const double proj = (h * f.gh[0] + k * f.gh[1] + l * f.gh[2]) * f.dprim;
  const double hs2 = metric_len2(f, h, k, l);
  // The floor keeps s above zero for a reflection parallel to the primary, where rounding could
  // even turn the difference negative; omega_deg divides by s.
  const double perp2 = std::max(hs2 - proj * proj, 1e-30);
  const double half = 0.5 * f.hp_len - proj;
  Track t;
  t.s = std::sqrt(perp2);
  t.numerator = perp2 + half * half - 0.25 * f.hp_len * f.hp_len;
  // beta as event_angles computes it
  PassFrame p;
  // Only beta is taken from the result, so a default pass frame and a zero cosw serve here.
  e.cosw = 0;
  event_angles(f, p, e);
  t.beta_deg = e.beta * kRadToDeg + f.psid;
  return t;
}

double EventTracks::omega_deg(const Track& t, double k0) const {
  const SearchFrame& f = state_->frame;
  const double rho2 = k0 * k0 - 0.25 * f.hp_len * f.hp_len;
  // Written as a negation so that a NaN returns 0 too.
  if (!(rho2 > 0)) return 0;
  const double c = t.numerator / (2.0 * std::sqrt(rho2) * t.s);
  // A cosine beyond 1 in size means there is no crossing at this wavenumber; the clamp turns it
  // into 0 or 180 degrees instead of a NaN.
  return std::acos(std::clamp(c, -1.0, 1.0)) * kRadToDeg;
}

Workspace::Workspace() : parts_(std::make_unique<RunWorkspace>()) {}
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

// On failure only message is written; out and tracks keep what they held.
bool calculate_quietly(const std::string& deck, std::FILE* listing, DeckCalculation& out,
                       std::string& message, EventTracks* tracks, Workspace* workspace, int threads,
                       SimdTarget simd) {
  CalculatedDeck c =
      calculate_deck(deck, listing, threads, workspace != nullptr ? &workspace->parts() : nullptr, simd);
  if (!c.ok) {
    message = c.message;
    return false;
  }
  std::unique_ptr<intensity_data> d = std::move(c.d);
  out.fprim = d->fprim;
  out.phip = d->phip;
  out.iprim_sum = d->iprim_sum;
  out.psia = d->psia;
  out.psie = d->psie;
  out.zsw = d->zsw;
  out.nstep = d->nstep;
  // The profile and the events are moved, not copied, so the record that tracks may keep no longer
  // holds them.
  out.aint = std::move(d->aint);
  out.events = std::move(d->results.events);
  if (tracks != nullptr) {
    tracks->state_ = std::make_unique<EventTracks::State>();
    // The frame is computed while d still owns the record; the move on the next line leaves d
    // null.
    reference_direction(*d, tracks->state_->frame);
    tracks->state_->d = std::move(d);
  }
  return true;
}

std::optional<double> run_work_bytes(const std::string& deck, int threads) {
  std::FILE* listing = std::fopen("/dev/null", "w");
  if (listing == nullptr) return std::nullopt;
  auto d = std::make_unique<intensity_data>();
  d->out = listing;
  d->options.quiet = true;
  d->options.threads = std::max(threads, 1);
  d->in.load_text(deck);
  FileNames names;
  bool reported = false;
  chuk1();
  // The bound of the search itself may refuse the deck: its estimate is
  // what the run would take all the same.
  read_and_check_deck(*d, names, DeckSteps{},
                      [&](std::string_view step) { reported = reported || step == "search bound"; });
  // Stays empty if that step was never reached. The estimate reads the record, so it comes before
  // the arrays are released.
  std::optional<double> bytes;
  if (reported)
    bytes = run_bytes(*d);
  release_array_groups(*d);
  std::fclose(listing);
  return bytes;
}

const char* events_csv_header() { return kEventsCsvHeader; }

void append_events_csv_row(std::string& out, const ListedEvent& e) { append_event_csv_row(out, e); }

}  // namespace talvo
