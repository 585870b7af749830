#include "planning/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "driver/engine.h"
#include "planning/csv_table.h"
#include "planning/plan_map.h"
#include "planning/plan_raster.h"
#include "planning/run_warnings.h"
#include "util/free_memory.h"
#include "util/output_file.h"
#include "util/shortest_decimal.h"
#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace talvo::sweep {

namespace {

std::string number(double v) { return plan_number(v); }

// The listing of the calculations goes nowhere.
struct NullListing {
  std::FILE* f = std::fopen("/dev/null", "w");
  ~NullListing() {
    if (f != nullptr) std::fclose(f);
  }
};

// Where an event of reflection hs stands at an energy: psi = beta + sign
// omega (EventTracks).  omega is monotonic in the energy: between two
// energies the event sweeps the psi between its positions at the two, and
// where it leaves the sphere between them (|cos omega| reaching 1) it
// turns at the tangent position (omega 0 or 180 degrees).
using Track = EventTracks::Track;

double omega_at(const EventTracks& tracks, const Track& t, double energy_kev) {
  return tracks.omega_deg(t, energy_kev / kHcKeVAngstrom);
}

// The distance of x from the interval [a, b] on the circle, degrees.
double circle_distance(double x, double a, double b) {
  double best = 1e30;
  for (int k = -2; k <= 2; ++k) {
    const double y = x + 360.0 * k;
    const double dist = y < a ? a - y : (y > b ? y - b : 0.0);
    best = std::min(best, dist);
  }
  return best;
}

}  // namespace

std::string plan_number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.8g", v);
  return buf;
}

float plan_psi(const PlanResult& r, int j) {
  return j == 0 ? r.psia : static_cast<float>(j) * (1 / r.zsw) + r.psia;
}

namespace {

// The decks of the energies, in order, up to the first energy whose f' and
// f'' are missing: the energies before it are calculated, and an error of
// theirs comes first.
struct EnergyDecks {
  std::vector<std::string> texts;
  std::vector<std::vector<TypeDispersion>> dispersion;   // X-rays: per energy, per type
  bool dispersion_missing = false;
  std::string dispersion_error;
};

EnergyDecks energy_decks(const PlanRequest& request, const DeckTemplate& deck, Primary primary,
                         std::optional<float> drumin) {
  const bool xrays = deck.radiation == Radiation::Monochromated;
  EnergyDecks decks;
  std::size_t count = request.energies.size();
  decks.texts.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    SweepPoint point;
    point.index = static_cast<int>(i) + 1;
    point.energy = request.energies[i];
    point.wavelength = kHcKeVAngstrom / point.energy;
    point.primary = primary;
    std::vector<TypeDispersion> disp;
    if (xrays) {
      for (const std::string& name : deck.type_names) {
        auto v = request.dispersion.at(name, point.energy, decks.dispersion_error);
        if (!v) {
          decks.dispersion_missing = true;
          break;
        }
        disp.push_back({static_cast<float>(v->fp), static_cast<float>(v->fpp)});
      }
      if (decks.dispersion_missing) {
        count = i;
        break;
      }
    }
    decks.texts[i] = point_deck_text(deck, point, true, "plan.ps", "", drumin, xrays ? &disp : nullptr);
    if (xrays) decks.dispersion.push_back(std::move(disp));
  }
  decks.texts.resize(count);
  return decks;
}

// The scattering types whose f' and f'' each energy's deck gives: those of
// the deck for X-rays, none for neutrons.
std::vector<std::string> xray_type_names(const DeckTemplate& deck) {
  return deck.radiation == Radiation::Monochromated ? deck.type_names : std::vector<std::string>{};
}

// The psi an event above the threshold passes through between a grid
// energy where it is listed and the next ones, unwrapped.
struct Blocker {
  double a = 0, b = 0;
  double margin = 0;
  double intensity = 0;
  int hs = 0, ks = 0, ls = 0;
};

// What the calculation of one energy gives the plan.
struct EnergyResult {
  bool ok = false;
  std::string error;
  float fcalc = 0, phase = 0, intensity = 0;
  float psia = 0, psie = 0, zsw = 0;
  int nstep = 0;
  std::vector<float> profile;
  std::string rows;
  std::vector<PlanEvent> events;
  std::vector<talvo::EnergyEvent> kept;             // the events as rows, for a plan that keeps them
  // Made from the above on the threads before the energy is taken.
  std::string map;                                  // its lines of map.csv
  std::vector<Blocker> blockers;                    // of its events above the threshold
  std::vector<std::pair<double, double>> blocked;   // the psi they block in the range
  bool blocks_whole = false;                        // one of them the whole circle
};

PlanEvent plan_event(const ListedEvent& e, std::size_t energy_index) {
  PlanEvent pe;
  pe.energy_index = static_cast<int>(energy_index);
  pe.hs = e.hs;
  pe.ks = e.ks;
  pe.ls = e.ls;
  pe.hc = e.hc;
  pe.kc = e.kc;
  pe.lc = e.lc;
  pe.pass = e.pass;
  pe.in_out = std::string_view(e.direction) == "i-o";
  pe.psi = e.psi;
  pe.fwhm = e.fwhm;
  pe.intensity = std::max(e.italvo, e.iaufhe);
  return pe;
}

// The run's last words in the terms of a plan: the listing's overflow asks
// for a larger drumin "on the seventh input line", which a plan takes from
// the deck (it has no option of its own for it).
std::string in_plan_terms(const std::string& message) {
  if (message.find("increase drumin") == std::string::npos) return message;
  return "more than 600 event positions of a pass reach the listing threshold drumin (the fifth value of "
         "line 6 of the deck): give the deck a larger drumin (talvo-deck chooses one that fits)";
}

// What a plan makes of each energy's events: the lines of events.csv (for
// its file), the rows kept in memory.
struct EventOutputs {
  bool lines = true, rows = false;
};

// The deck of energy i calculated on threads threads with the workspace
// of the calculating thread; tracks, when given, set to its crystal's
// event geometry.
EnergyResult calculate_energy(double energy, std::size_t i, const std::string& text, std::FILE* listing,
                              EventTracks* tracks, Workspace& workspace, EventOutputs outputs, int threads,
                              SimdTarget simd) {
  EnergyResult out;
  DeckCalculation c;
  std::string message;
  if (!calculate_quietly(text, listing, c, message, tracks, &workspace, threads, simd)) {
    out.error = "the calculation at " + number(energy) + " keV ended: " + in_plan_terms(message);
    return out;
  }
  out.fcalc = c.fprim;
  out.phase = 57.2957802f * c.phip;
  out.intensity = c.iprim_sum;
  out.psia = c.psia;
  out.psie = c.psie;
  out.zsw = c.zsw;
  out.nstep = c.nstep;
  const long last = std::min(static_cast<long>(c.nstep), static_cast<long>(c.aint.size()) - 1);
  out.profile.resize(static_cast<std::size_t>(std::max(last + 1, 0L)));
  for (long j = 0; j <= last; ++j)
    out.profile[static_cast<std::size_t>(j)] = std::max(c.aint[static_cast<std::size_t>(j)], 0.0f);
  // Each listed event's record of talvo's events file, led by the energy
  // and the wavelength, one line each.
  const std::string lead = number(energy) + "," + number(kHcKeVAngstrom / energy) + ",";
  if (outputs.lines) out.rows.reserve(c.events.size() * 140);
  out.events.reserve(c.events.size());
  for (const ListedEvent& e : c.events) {
    if (outputs.lines) {
      out.rows += lead;
      append_events_csv_row(out.rows, e);
      out.rows += '\n';
    }
    if (outputs.rows) out.kept.push_back({energy, kHcKeVAngstrom / energy, event_of(e)});
    out.events.push_back(plan_event(e, i));
  }
  out.ok = true;
  return out;
}

// The results of the energies gathered into r in their order; false with

// The psi an event listed at grid energy energy_i sweeps towards the grid
// energy energy_j, unwrapped near its listed position, which it includes
// (to its last digit); listed set to that position.
std::pair<double, double> swept_psi(const EventTracks& tracks, const Track& t, const PlanEvent& e,
                                    double energy_i, double energy_j, double& listed) {
  // The sign of omega: the one whose position is the listed one.
  const double w = omega_at(tracks, t, energy_i);
  const double plus = circle_distance(e.psi, t.beta_deg + w, t.beta_deg + w);
  const double minus = circle_distance(e.psi, t.beta_deg - w, t.beta_deg - w);
  const double sign = plus <= minus ? 1.0 : -1.0;
  const double w2 = omega_at(tracks, t, energy_j);
  double a = t.beta_deg + sign * w, b = t.beta_deg + sign * w2;
  if (a > b) std::swap(a, b);
  listed = e.psi + 360.0 * std::round((a - e.psi) / 360.0);
  return {std::min(a, listed), std::max(b, listed)};
}

// The tracks of the reflections met, each found once.
class TrackCache {
 public:
  explicit TrackCache(const EventTracks& tracks) : tracks_(tracks) {}
  const Track& of(const PlanEvent& e) {
    const auto key = std::make_tuple(e.hs, e.ks, e.ls);
    auto it = known_.find(key);
    if (it == known_.end()) it = known_.emplace(key, tracks_.track(e.hs, e.ks, e.ls)).first;
    return it->second;
  }

 private:
  const EventTracks& tracks_;
  std::map<std::tuple<int, int, int>, Track> known_;
};

// Every copy of each blocked interval (360 degrees apart) that meets the
// range [lo_range, hi_range], as a mark of its width.
void blocker_marks(const Blocker* first, const Blocker* last, double lo_range, double hi_range, bool circle,
                   std::vector<MapEvent>& marks) {
  marks.reserve(marks.size() + static_cast<std::size_t>((circle ? 5 : 1) * (last - first)));
  for (const Blocker* bp = first; bp != last; ++bp) {
    const Blocker& bl = *bp;
    for (int k = -2; k <= 2; ++k) {
      const double a = bl.a + 360.0 * k - bl.margin, b = bl.b + 360.0 * k + bl.margin;
      // Off the circle a copy that stays a degree away from the range
      // blocks nothing there (and the windows leave it out): not marked.
      const double reach = circle ? 360.0 : 1.0;
      if (b < lo_range - reach || a > hi_range + reach) continue;
      MapEvent m;
      m.psi = 0.5 * (a + b);
      m.fwhm = b - a;
      m.intensity = bl.intensity;
      marks.push_back(m);
    }
  }
}

// The blockers of all events in the order of the events and their marks
// No copy of [a, b] (360 degrees apart) comes nearer to x than
// min(|x - c|, 360 - |x - c|) - h, with c the middle of the interval and h
// its half width (for |x - c| up to 360 degrees); a blocker farther than
// reach by this bound, with room for the roundings, is not near x.
bool surely_beyond(double x, double c, double h, double reach) {
  const double dx = std::fabs(x - c);
  if (!(dx <= 360.0)) return false;
  return std::min(dx, 360.0 - dx) - h > reach + 1e-6;
}

// The blockers of the events of grid energy i (in their order), two for
// each event above the threshold: the psi it sweeps towards either
// neighbouring grid energy (itself at the ends of the grid).
void energy_blockers(std::span<const PlanEvent> events, const std::vector<double>& energies, std::size_t i,
                     const WindowRequest& wr, const EventTracks& tracks, std::vector<Blocker>& out) {
  TrackCache known(tracks);
  const std::size_t n = energies.size();
  for (const PlanEvent& e : events) {
    if (!(e.intensity > wr.threshold)) continue;
    const Track& t = known.of(e);
    const double margin = wr.margin >= 0 ? wr.margin : 0.5 * std::fabs(e.fwhm);
    for (std::size_t j : {i == 0 ? i : i - 1, std::min(i + 1, n - 1)}) {
      double listed = 0;
      const auto [a, b] = swept_psi(tracks, t, e, energies[i], energies[j], listed);
      out.push_back({a, b, margin, e.intensity, e.hs, e.ks, e.ls});
    }
  }
}

// The window and the strongest event within a degree (and its margin) of
// either edge among the blockers met so far, in their order.
struct WindowEdge {
  PlanWindow pw;
  bool found = false;
  void consider(const Blocker& bl) {
    const PsiWindow& w = pw.window;
    const double reach = 1.0 + bl.margin;
    const double c = 0.5 * (bl.a + bl.b), h = 0.5 * (bl.b - bl.a);
    if (surely_beyond(w.from, c, h, reach) && surely_beyond(w.to, c, h, reach)) return;
    const double left = circle_distance(w.from, bl.a, bl.b);
    const double right = circle_distance(w.to, bl.a, bl.b);
    const double dist = std::min(left, right);
    if (dist > reach) return;
    if (!found || bl.intensity > pw.edge_intensity || (bl.intensity == pw.edge_intensity && dist < pw.edge_distance)) {
      found = true;
      pw.edge_intensity = bl.intensity;
      pw.edge_distance = dist;
      pw.edge_event = std::to_string(bl.hs) + " " + std::to_string(bl.ks) + " " + std::to_string(bl.ls);
    }
  }
};

// The blockers of a plan kept out of memory, in their order: an unnamed
// scratch file in the plan's folder (gone with the process), or the named
// file of a part of the plan; read back a part at a time when the windows
// are named, from the scratch file or from the files of the parts in
// their order.
class BlockerSpill {
 public:
  // An unnamed file in dir, or (named) the file path; in memory for a
  // plan that writes no file (dir "").
  BlockerSpill(const std::string& dir, bool named) {
    if (!named && dir.empty()) {
      in_memory_ = true;
    } else if (named) {
      file_ = std::fopen(dir.c_str(), "w+b");
    } else {
      const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
      file_ = fd >= 0 ? ::fdopen(fd, "w+b") : std::tmpfile();
      if (file_ == nullptr && fd >= 0) ::close(fd);
    }
    if (file_ == nullptr && !in_memory_) error_ = errno;
  }
  ~BlockerSpill() { close(); }
  BlockerSpill(const BlockerSpill&) = delete;
  BlockerSpill& operator=(const BlockerSpill&) = delete;
  void add(const std::vector<Blocker>& blockers) {
    if (in_memory_) {
      kept_.insert(kept_.end(), blockers.begin(), blockers.end());
      return;
    }
    if (file_ == nullptr || error_ != 0 || blockers.empty()) return;
    if (std::fwrite(blockers.data(), sizeof(Blocker), blockers.size(), file_) != blockers.size()) error_ = errno;
    count_ += blockers.size();
  }
  // Closes the file; false when a write failed.
  bool close() {
    if (file_ != nullptr && std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    return error_ == 0;
  }
  // The blockers are those of these files, in their order (a merge).
  void read_from(std::vector<std::string> paths) { paths_ = std::move(paths); }
  // Each part of the blockers in order; false when they cannot be read back.
  bool for_each_part(const std::function<void(std::span<const Blocker>)>& use) {
    if (in_memory_) {
      if (!kept_.empty()) use(std::span<const Blocker>(kept_.data(), kept_.size()));
      return true;
    }
    if (paths_.empty()) {
      if (file_ == nullptr || error_ != 0 || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
        return failed();
      return read_all(file_, use);
    }
    for (const std::string& path : paths_) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) return failed();
      const bool ok = read_all(f, use);
      std::fclose(f);
      if (!ok) return false;
    }
    return true;
  }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kPart = 1 << 16;
  bool failed() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    return false;
  }
  bool read_all(std::FILE* f, const std::function<void(std::span<const Blocker>)>& use) {
    std::vector<Blocker> part(kPart);
    for (;;) {
      const std::size_t n = std::fread(part.data(), sizeof(Blocker), kPart, f);
      if (n > 0) use(std::span<const Blocker>(part.data(), n));
      if (n < kPart) return std::ferror(f) != 0 ? failed() : true;
    }
  }
  std::FILE* file_ = nullptr;
  bool in_memory_ = false;
  std::vector<Blocker> kept_;
  std::size_t count_ = 0;
  std::vector<std::string> paths_;
  int error_ = 0;
};

// The events of a grid energy with the psi each sweeps towards the grid
// energy energy_j.
void add_moving_events(std::span<const PlanEvent> events, TrackCache& known, const EventTracks& tracks,
                       double energy_i, double energy_j, std::vector<MovingEvent>& out) {
  for (const PlanEvent& e : events) {
    MovingEvent m;
    const auto [a, b] = swept_psi(tracks, known.of(e), e, energy_i, energy_j, m.psi);
    m.from = a;
    m.to = b;
    m.fwhm = std::fabs(e.fwhm);
    m.intensity = e.intensity;
    out.push_back(m);
  }
}
bool wider_first(const PsiWindow& a, const PsiWindow& b) {
  if (a.width() != b.width()) return a.width() > b.width();
  return a.from < b.from;
}

// The parts of the event-free windows within the tolerance at every step,
// at least min_width wide, widest first.
std::vector<PsiWindow> windows_within_bound(const std::vector<PsiWindow>& event_free, const DeviationSummary& dev,
                                            const PsiSteps& steps, double min_width) {
  std::vector<PsiWindow> found;
  for (const PsiWindow& w : event_free) {
    for (const PsiWindow& p : parts_within_bound(w, dev, steps))
      if (p.width() >= min_width && p.width() > 0) found.push_back(p);
  }
  std::stable_sort(found.begin(), found.end(), wider_first);
  return found;
}

// Where no window holds: the event-free windows, least departure first,
// the first few.
std::vector<PsiWindow> nearest_windows(std::vector<PsiWindow> event_free, const DeviationSummary& dev,
                                       const PsiSteps& steps, bool cps) {
  std::vector<std::pair<double, PsiWindow>> ranked;
  for (const PsiWindow& w : event_free) ranked.emplace_back(largest_deviation(w, dev, steps, cps), w);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return wider_first(a.second, b.second);
  });
  constexpr std::size_t kNamed = 5;
  event_free.clear();
  for (std::size_t k = 0; k < ranked.size() && k < kNamed; ++k) event_free.push_back(ranked[k].second);
  return event_free;
}

// The windows: each event above the threshold, followed between the grid
// energies next to each energy where it is listed, leaves the event-free
// windows; their parts where the calculated intensity keeps within the
// tolerance at every energy are the windows.  Each window on its own, on
std::string tolerance_text(const DeviationRequest& q) {
  return plan_number(100.0 * q.tolerance) + " % (" + plan_number(q.abs_tolerance) + " cps where that is less)";
}

// The plan's own warnings and those of talvo's runs, in r.warnings.
void plan_warnings(const PlanRequest& request, PlanResult& r) {
  r.warnings.clear();
  if (r.windows.empty() && r.best_windows.empty()) {
    r.warnings.push_back("no window holds: every psi of the range comes within the margin of an event above the "
                         "threshold at some energy");
  } else if (r.windows.empty()) {
    r.warnings.push_back("no window holds: every event-free psi window departs from the primary's intensity by "
                         "more than " + tolerance_text(request.deviation) +
                         " at some energy; best_windows.csv names the nearest");
  }
  // Where the bound between the grid energies takes a tenth or more of the
  // psi the grid energies keep within the tolerance, a finer grid would
  // give notably more.
  const PsiBetween& b = r.psi_between;
  if (b.lost_between > 0 && b.lost_between >= 0.1 * b.within_at_grid) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "over %.3f of the %.3f degrees", b.lost_between, b.within_at_grid);
    r.warnings.push_back(std::string("the energy grid is too coarse for the bound between its energies ") + buf +
                         " of event-free psi that the grid energies keep within the tolerance: a finer "
                         "--energy step bounds it closer");
  }
  ProvisionalEnergies provisional;
  for (std::size_t i = 0; i < r.fcalc.size(); ++i) provisional.add(r.energies[i], r.fcalc[i]);
  if (std::string w = provisional_warning(provisional, request.deck.nnn, "energies"); !w.empty())
    r.warnings.push_back(std::move(w));
}

}  // namespace

std::string windows_text(const PlanResult& r, const std::vector<PlanWindow>& windows) {
  std::string text =
      "psi_from,psi_to,width,energy_from,energy_to,rank,edge_event,edge_event_intensity,"
      "edge_event_distance,max_deviation,deviation_unit\n";
  int rank = 0;
  for (const PlanWindow& w : windows) {
    // the ends rounded inward to thousandths of a degree
    const double from = std::ceil(w.window.from * 1000.0 - 1e-6) / 1000.0;
    const double to = std::floor(w.window.to * 1000.0 + 1e-6) / 1000.0;
    char buf[200];
    std::snprintf(buf, sizeof buf, "%.3f,%.3f,%.3f,", from, to, to - from);
    text += buf;
    text += number(r.energies.front()) + "," + number(r.energies.back()) + "," + std::to_string(++rank) + ",";
    if (!w.edge_event.empty()) {
      std::snprintf(buf, sizeof buf, "%s,%s,%.3f", w.edge_event.c_str(),
                    shortest_decimal(static_cast<float>(w.edge_intensity)).c_str(), w.edge_distance);
      text += buf;
    } else {
      text += ",,";
    }
    text += ',';
    text += shortest_decimal(static_cast<float>(w.max_deviation));
    text += r.deviation_in_cps ? ",cps\n" : ",relative\n";
  }
  return text;
}

namespace {

std::string warnings_text(const PlanResult& r) {
  std::string text;
  for (const std::string& w : r.warnings) text += w + "\n";
  return text;
}

// The events of energy i above the threshold whose peak covers psi, as
// The glitch spectrum at one psi, gathered energy by energy: the profile
// step nearest it, its value at each energy and the events above the
// threshold whose peak covers it.
struct GlitchSeries {
  double psi = 0;
  std::size_t step = 0;
  std::vector<float> values;
  std::vector<std::string> events;
};

// The events of an energy above the threshold whose peak covers psi, as
// "hs ks ls/hc kc lc" joined by semicolons.
std::string events_at(std::span<const PlanEvent> energy_events, double threshold, double psi, double step) {
  std::string events;
  for (const PlanEvent& e : energy_events) {
    if (!(e.intensity > threshold)) continue;
    if (circle_distance(psi, e.psi, e.psi) > std::max(0.5 * e.fwhm, 0.5 * step)) continue;
    if (!events.empty()) events += ";";
    events += std::to_string(e.hs) + " " + std::to_string(e.ks) + " " + std::to_string(e.ls) + "/" +
              std::to_string(e.hc) + " " + std::to_string(e.kc) + " " + std::to_string(e.lc);
  }
  return events;
}

// A number as a page reads it back from the tables.
double as_written(float v) { return std::strtod(shortest_decimal(v).c_str(), nullptr); }

// What a plan keeps while its energies come, in their order: the tables of
// the energies being written, the union of the psi the events block, the
// blockers spilled to the scratch file, the largest departures per psi
// step, the map reduced to the pages' cells and the glitch spectra.
struct PlanStream {
  // The plan in dir, or (part) the part of it in part_dir.
  // The plan in dir, or (part) the part of it in part_dir; no file at all
  // for a plan without a folder (dir empty).
  PlanStream(const PlanRequest& q, ThreadPool& p, const std::filesystem::path& dir, bool part = false,
             const std::filesystem::path& part_dir = {})
      : request(q), pool(p), folder(dir), is_part(part), files(part || !dir.empty()),
        spill(part ? (part_dir / "blockers.part").string() : dir.string(), part),
        events_file(table_file(part ? part_dir : dir, part ? "events.part" : "events.csv")),
        primary_file(table_file(part ? part_dir : dir, part ? "primary.part" : "primary.csv")),
        map_file(table_file(part ? part_dir : dir, part ? "map.part" : "map.csv")),
        dispersion_file(table_file(part ? part_dir : dir, part ? "dispersion.part" : "dispersion.csv")) {}
  // A table of the plan in dir; one that takes its bytes and keeps none
  // without a folder.
  static OutputFile table_file(const std::filesystem::path& dir, const char* name) {
    if (dir.empty()) return OutputFile(name, OutputFile::Nowhere{});
    return OutputFile((dir / name).string());
  }
  const PlanRequest& request;
  ThreadPool& pool;
  std::filesystem::path folder;
  bool is_part = false;
  bool files = true;   // the plan writes its files
  bool started = false;
  EventTracks tracks;
  std::vector<double> energies;   // those calculated, in order
  PlanResult r;
  WindowRequest wr, as_marks;
  double lo_range = 0, hi_range = 0;
  bool circle = false;
  DeviationRequest deviation;
  PsiSteps steps;
  std::vector<DeviationSummary> part;
  std::vector<std::vector<float>> scratch;
  std::vector<std::string> psi_text;
  BlockedPsi blocked;
  BlockerSpill spill;
  std::optional<MapRasterBuilder> page_raster, html_raster;
  std::vector<GlitchSeries> glitches;
  OutputFile events_file, primary_file, map_file, dispersion_file;
  EnergyResult previous;   // the energy before the batch, for the interval to it
};

// The temporary files of the tables of the energies, with their heads.
bool open_energy_files(PlanStream& s, std::string& error) {
  for (OutputFile* f : {&s.events_file, &s.primary_file, &s.map_file, &s.dispersion_file}) {
    if (!f->open()) {
      error = "cannot write " + f->path() + ": " + std::strerror(f->error());
      return false;
    }
  }
  if (s.is_part) return true;   // the merge writes the heads
  std::fputs("energy,wavelength,", s.events_file.file());
  std::fputs(events_csv_header(), s.events_file.file());
  std::fputc('\n', s.events_file.file());
  std::fputs("energy,wavelength,fcalc,phase,intensity\n", s.primary_file.file());
  std::fputs("psi,energy,intensity\n", s.map_file.file());
  std::fputs("energy,type,fp,fpp\n", s.dispersion_file.file());
  return true;
}

// The psi grid of the profiles and all that follows from it, from the
// first energy.
void start_plan(PlanStream& s, const EnergyResult& first) {
  PlanResult& r = s.r;
  s.started = true;
  r.psia = first.psia;
  r.psie = first.psie;
  r.zsw = first.zsw;
  r.nstep = first.nstep;
  s.wr = s.request.windows;
  s.wr.psi_from = r.psia;
  s.wr.psi_to = r.psie;
  s.circle = full_circle(s.wr);
  s.lo_range = s.wr.psi_from;
  s.hi_range = s.circle ? s.wr.psi_from + 360.0 : s.wr.psi_to;
  s.as_marks = s.wr;
  s.as_marks.margin = -1;   // each mark's width is its blocked interval
  s.deviation = s.request.deviation;
  s.deviation.interference = s.request.deck.nnn != 0;
  s.steps.first = r.psia;
  s.steps.step = r.zsw > 0 ? 1.0 / r.zsw : 1.0;
  s.steps.count = first.profile.size();
  s.steps.circle = s.circle;
  const auto slots = static_cast<std::size_t>(s.pool.size());
  s.part.assign(slots, DeviationSummary(s.steps.count));
  s.scratch.resize(slots);
  const std::size_t ne = s.energies.size(), np = static_cast<std::size_t>(std::max(r.nstep + 1, 0));
  const auto [pc, pr] = page_map_cells(np, ne);
  const auto [hc, hr] = html_map_cells(np, ne);
  s.page_raster.emplace(ne, np, pc, pr);
  s.html_raster.emplace(ne, np, hc, hr);
  const double step = 1.0 / r.zsw;
  for (double psi : s.request.at_psi) {
    GlitchSeries g;
    g.psi = psi;
    g.step = static_cast<std::size_t>(std::clamp(std::lround((psi - r.psia) / step), 0L, static_cast<long>(r.nstep)));
    s.glitches.push_back(std::move(g));
  }
}

// The lines of map.csv of an energy: the psi, the energy and the intensity
// of each step (the shortest decimal of each real).
void map_lines(const std::vector<std::string>& psi_text, double energy_kev, const std::vector<float>& prof,
               std::string& map) {
  std::string energy = ",";
  energy += number(energy_kev);
  energy += ',';
  // Room for every line (the shortest decimal of a float takes at most 15
  // characters), filled through a pointer and cut to size.
  std::size_t room = 0;
  for (std::size_t j = 0; j < prof.size(); ++j) room += psi_text[j].size() + energy.size() + 16;
  map.resize(room);
  char* out = map.data();
  char* const end = out + room;
  for (std::size_t j = 0; j < prof.size(); ++j) {
    out = std::copy(psi_text[j].begin(), psi_text[j].end(), out);
    out = std::copy(energy.begin(), energy.end(), out);
    out = std::to_chars(out, end, prof[j]).ptr;
    *out++ = '\n';
  }
  map.resize(static_cast<std::size_t>(out - map.data()));
}

// What energy i gives the windows and the map's lines, on its thread: its
// blockers and the psi they block, its departures and those of the
// interval from the energy before it.
void reduce_energy(PlanStream& s, EnergyResult& e, const EnergyResult* before, std::size_t i, int slot) {
  if (s.files) map_lines(s.psi_text, s.energies[i], e.profile, e.map);
  energy_blockers(e.events, s.energies, i, s.wr, s.tracks, e.blockers);
  std::vector<MapEvent> marks;
  blocker_marks(e.blockers.data(), e.blockers.data() + e.blockers.size(), s.lo_range, s.hi_range, s.circle, marks);
  std::vector<std::pair<double, double>> blocked;
  e.blocks_whole = !blocked_intervals(marks, s.as_marks, blocked);
  // Those outside the range block nothing there.
  for (const auto& iv : blocked)
    if (!(iv.second < s.lo_range || iv.first > s.hi_range)) e.blocked.push_back(iv);
  DeviationSummary& dev = s.part[static_cast<std::size_t>(slot)];
  add_grid_energy(dev, e.profile, e.intensity, s.deviation);
  if (before == nullptr) return;
  TrackCache known(s.tracks);
  std::vector<MovingEvent> moving;
  moving.reserve(before->events.size() + e.events.size());
  add_moving_events(before->events, known, s.tracks, s.energies[i - 1], s.energies[i], moving);
  add_moving_events(e.events, known, s.tracks, s.energies[i], s.energies[i - 1], moving);
  const EnergyInterval interval{before->profile, e.profile, before->intensity, e.intensity, moving};
  add_between_energies(dev, interval, s.steps, s.deviation, s.scratch[static_cast<std::size_t>(slot)]);
}

// The lines of dispersion.csv of an energy: f' and f'' of each scattering
// type (the shortest decimal of each real).
std::string dispersion_lines(double energy_kev, const std::vector<std::string>& type_names,
                             const std::vector<TypeDispersion>& types) {
  std::string text;
  for (std::size_t t = 0; t < types.size() && t < type_names.size(); ++t) {
    text += number(energy_kev) + "," + type_names[t] + "," + shortest_decimal(types[t].fp) + "," +
            shortest_decimal(types[t].fpp) + "\n";
  }
  return text;
}

// Energy i, final: its lines written (with f' and f'' of its types, X-rays
// alone), its blockers spilled, its blocked psi joined to the union, its
// profile added to the map's cells and the glitch spectra.
void take_energy(PlanStream& s, EnergyResult& e, std::size_t i, const std::vector<TypeDispersion>* types) {
  std::fwrite(e.rows.data(), 1, e.rows.size(), s.events_file.file());
  const double energy = s.energies[i], wavelength = kHcKeVAngstrom / energy;
  const std::string row = number(energy) + "," + number(wavelength) + "," + shortest_decimal(e.fcalc) + "," +
                          shortest_decimal(e.phase) + "," + shortest_decimal(e.intensity) + "\n";
  std::fputs(row.c_str(), s.primary_file.file());
  std::fwrite(e.map.data(), 1, e.map.size(), s.map_file.file());
  if (types != nullptr) {
    std::fputs(dispersion_lines(energy, s.r.type_names, *types).c_str(), s.dispersion_file.file());
    s.r.dispersion.push_back(*types);
  }
  s.spill.add(e.blockers);
  if (e.blocks_whole) s.blocked.block_whole();
  else s.blocked.add(std::move(e.blocked));
  const double primary = as_written(e.intensity);
  s.page_raster->add(i, e.profile, primary);
  s.html_raster->add(i, e.profile, primary);
  const double step = 1.0 / s.r.zsw;
  for (GlitchSeries& g : s.glitches) {
    g.values.push_back(g.step < e.profile.size() ? e.profile[g.step] : 0.0f);
    g.events.push_back(events_at(e.events, s.request.windows.threshold, g.psi, step));
  }
  if (PlanRows* rows = s.request.rows; rows != nullptr) {
    std::move(e.kept.begin(), e.kept.end(), std::back_inserter(rows->events));
    rows->profiles.push_back(e.profile);
  }
  PlanResult& r = s.r;
  r.energies.push_back(energy);
  r.wavelengths.push_back(wavelength);
  r.fcalc.push_back(e.fcalc);
  r.phase.push_back(e.phase);
  r.intensity.push_back(e.intensity);
}
// The energies base ... base + n - 1 calculated into results: spread over
// the threads, each calculation on one thread with the thread's workspace,
// or one after the other with every thread on each (one workspace), up to
// the first that ends on an error.
void calculate_batch(PlanStream& s, const EnergyDecks& decks, std::size_t base, std::size_t n, bool one_at_a_time,
                     std::FILE* listing, std::vector<Workspace>& workspaces, std::vector<EnergyResult>& results,
                     EventOutputs outputs) {
  results.assign(n, EnergyResult{});
  const auto calculate = [&](std::size_t k, int slot, int threads) {
    const std::size_t i = base + k;
    EventTracks* tracks = i == base && !s.started ? &s.tracks : nullptr;
    results[k] = calculate_energy(s.energies[i], i, decks.texts[i], listing, tracks,
                                  workspaces[static_cast<std::size_t>(slot)], outputs, threads, s.request.simd);
  };
  if (one_at_a_time) {
    // An energy that ends on an error ends the plan: none calculated after it.
    for (std::size_t k = 0; k < n; ++k) {
      calculate(k, 0, s.pool.size());
      // What the threads' arenas kept of the run goes back before the next.
      return_free_memory();
      if (!results[k].ok) break;
    }
  } else {
    s.pool.run(n, [&](std::size_t k, int slot) { calculate(k, slot, 1); });
  }
}

// Whether the plan's energies go one at a time, all threads on each: as
// its request says, or when the engine's estimate of the working memory
// of a run of the first energy is large.
bool one_energy_at_a_time(const PlanStream& s, const EnergyDecks& decks, std::size_t first) {
  const int threads = s.pool.size();
  if (s.request.schedule != EnergySchedule::ByRunMemory || threads <= 1 || first >= decks.texts.size())
    return energies_one_at_a_time(s.request.schedule, std::nullopt, threads);
  return energies_one_at_a_time(s.request.schedule, run_work_bytes(decks.texts[first]), threads);
}

// The energies calculated a batch at a time (calculate_batch), then
// reduced on the threads and taken in their order, so that all is the
// same for any number of threads and either schedule; false with the
// first energy's error (or the missing f' and f'').
bool stream_energies(PlanStream& s, const EnergyDecks& decks, std::size_t first, std::size_t last,
                     std::string& error) {
  NullListing null;
  if (null.f == nullptr) {
    error = "cannot open /dev/null for the listings";
    return false;
  }
  // Every energy allocates and frees the same large buffers: kept in the
  // process (neither mapped afresh nor given back each time), they cost no
  // page faults after the first energies.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  const bool one_at_a_time = one_energy_at_a_time(s, decks, first);
  std::vector<Workspace> workspaces(one_at_a_time ? 1 : static_cast<std::size_t>(s.pool.size()));
  const std::size_t count = std::min(last, decks.texts.size());
  const std::size_t batch = 2 * static_cast<std::size_t>(s.pool.size());
  std::vector<EnergyResult> results;
  // A part of the plan begins with the energy before its own, for the
  // interval to it (calculated, not taken).
  std::size_t base = first > 0 && first <= count ? first - 1 : first;
  for (bool before = base < first; base < count; base += before ? 1 : batch, before = false) {
    const std::size_t n = before ? 1 : std::min(batch, count - base);
    if (s.request.cancel && s.request.cancel()) {
      error = kPlanInterrupted;
      return false;
    }
    calculate_batch(s, decks, base, n, one_at_a_time, null.f, workspaces, results,
                    EventOutputs{s.files, !before && s.request.rows != nullptr});
    for (EnergyResult& e : results) {
      if (!e.ok) {
        error = std::move(e.error);
        return false;
      }
    }
    if (!s.started) start_plan(s, results[0]);
    if (before) {
      s.previous = std::move(results[0]);
      continue;
    }
    for (const EnergyResult& e : results) {
      for (std::size_t j = s.psi_text.size(); j < e.profile.size(); ++j)
        s.psi_text.push_back(shortest_decimal(plan_psi(s.r, static_cast<int>(j))));
    }
    s.pool.run(n, [&](std::size_t k, int slot) {
      const std::size_t i = base + k;
      const EnergyResult* previous = k > 0 ? &results[k - 1] : (i > 0 ? &s.previous : nullptr);
      reduce_energy(s, results[k], previous, i, slot);
    });
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = base + k;
      take_energy(s, results[k], i, i < decks.dispersion.size() ? &decks.dispersion[i] : nullptr);
    }
    s.previous = std::move(results.back());
  }
  if (decks.dispersion_missing && last > decks.texts.size()) {
    error = decks.dispersion_error;
    return false;
  }
  return true;
}

// The windows from what the energies left: the event-free windows between
// the blocked psi, their parts within the tolerance at every step, each
// named by the strongest event near its edges (the spilled blockers read
// back once for all windows).  false when the blockers cannot be read back.
bool find_windows(PlanStream& s, std::string& error) {
  PlanResult& r = s.r;
  const std::vector<PsiWindow> event_free =
      s.blocked.whole() ? std::vector<PsiWindow>{} : windows_between(s.blocked.intervals(), s.as_marks);
  // Maxima: the same in any order, for any number of threads.
  DeviationSummary dev = std::move(s.part[0]);
  for (std::size_t k = 1; k < s.part.size(); ++k) dev.merge(s.part[k]);
  r.deviation_in_cps = dev.weak;
  r.psi_between = psi_lost_between(event_free, dev, s.steps);
  const std::vector<PsiWindow> found = windows_within_bound(event_free, dev, s.steps, s.wr.min_width);
  const std::vector<PsiWindow> nearest =
      found.empty() ? nearest_windows(event_free, dev, s.steps, dev.weak) : std::vector<PsiWindow>{};
  std::vector<WindowEdge> edges;
  for (const auto* from : {&found, &nearest}) {
    for (const PsiWindow& w : *from) edges.push_back(WindowEdge{PlanWindow{w, "", 0, 0, -1}, false});
  }
  const bool read = s.spill.for_each_part([&](std::span<const Blocker> part) {
    s.pool.run(edges.size(), [&](std::size_t k, int) {
      for (const Blocker& bl : part) edges[k].consider(bl);
    });
  });
  if (!read) {
    error = "cannot keep the events of the plan in a scratch file in " + s.folder.string() + ": " +
            std::strerror(s.spill.error());
    return false;
  }
  for (std::size_t k = 0; k < edges.size(); ++k) {
    PlanWindow& pw = edges[k].pw;
    pw.max_deviation = largest_deviation(pw.window, dev, s.steps, dev.weak);
    (k < found.size() ? r.windows : r.best_windows).push_back(std::move(pw));
  }
  return true;
}

// The tables of the energies renamed into place; false with the first
// that could not be written.
bool commit_energy_files(PlanStream& s, std::string& error) {
  for (OutputFile* f : {&s.events_file, &s.primary_file, &s.map_file, &s.dispersion_file}) {
    if (f->error() != 0 || !f->commit()) {
      error = "cannot write " + f->path() + ": " + std::strerror(f->error());
      return false;
    }
  }
  return true;
}

}  // namespace

std::string glitch_file_name(double psi) { return "glitches_" + number(psi) + ".csv"; }

RangedDeck deck_in_range(const PlanRequest& request) {
  RangedDeck r{request.deck, std::nullopt};
  if (request.psi) {
    r.deck.psia = request.psi->first;
    r.deck.psie = request.psi->second;
    r.drumin = r.deck.drumin;   // the scan record written with the new range
  }
  return r;
}

int plan_threads(const PlanRequest& request) {
  return request.threads > 0 ? request.threads : run_thread_count();
}

namespace {

// The rows of a glitch spectrum, energy by energy.
talvo::GlitchSpectrum glitch_spectrum(const PlanResult& r, const GlitchSeries& g) {
  talvo::GlitchSpectrum out;
  out.psi = g.psi;
  for (std::size_t i = 0; i < r.energies.size(); ++i) {
    const float v = g.values[i];
    // The departure from the primary's intensity, signed: over it, or in
    // counts per second as the windows give it.
    const double primary = r.intensity[i];
    const double departure = static_cast<double>(v) - primary;
    const double deviation = r.deviation_in_cps || !(primary > 0) ? departure : departure / primary;
    out.points.push_back({r.energies[i], v, g.events[i], static_cast<float>(deviation)});
  }
  return out;
}

// The glitch spectrum as a CSV table and a page.
bool write_glitch_files(const std::filesystem::path& folder, const PlanResult& r, const GlitchSeries& g,
                        std::string& error) {
  std::string text = "energy,intensity,events,deviation\n";
  std::vector<bool> marked;
  for (const talvo::GlitchPoint& p : glitch_spectrum(r, g).points) {
    text += number(p.energy_kev) + "," + shortest_decimal(p.intensity) + "," + p.events + "," +
            shortest_decimal(p.deviation) + "\n";
    marked.push_back(!p.events.empty());
  }
  if (!write_file_atomically((folder / glitch_file_name(g.psi)).string(), text, &error)) return false;
  std::string page = glitch_file_name(g.psi);
  page.replace(page.size() - 4, 4, ".ps");
  const std::string page_path = (folder / page).string();
  if (const int err = write_glitch_page(page_path, g.psi, r.energies, g.values, marked); err != 0) {
    error = "cannot write " + page_path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

// The files of the windows: windows.csv, best_windows.csv, warnings.txt
// and the glitch spectra.
bool write_window_files(const PlanStream& s, std::string& error) {
  const PlanResult& r = s.r;
  const std::filesystem::path& folder = s.folder;
  if (!write_file_atomically((folder / "windows.csv").string(), windows_text(r, r.windows), &error)) return false;
  if (!write_file_atomically((folder / "best_windows.csv").string(), windows_text(r, r.best_windows), &error))
    return false;
  if (!write_file_atomically((folder / "warnings.txt").string(), warnings_text(r), &error)) return false;
  for (const GlitchSeries& g : s.glitches) {
    if (!write_glitch_files(folder, r, g, error)) return false;
  }
  return true;
}

// The end of a plan whose energies are all in, calculated here or joined
// from parts: the files of the energies renamed into place, the windows
// found, the warnings, the rasters of the pages, the window files and
// glitch spectra, then the page.
std::optional<PlanResult> finish_plan(PlanStream& s, const PlanRequest& request,
                                      const std::function<bool(const PlanResult&, std::string&)>& page,
                                      std::string& error) {
  if (!commit_energy_files(s, error) || !find_windows(s, error)) return std::nullopt;
  plan_warnings(request, s.r);
  s.r.rasters = {s.page_raster->raster(), s.html_raster->raster()};
  if (request.rows != nullptr) {
    for (const GlitchSeries& g : s.glitches) request.rows->glitches.push_back(glitch_spectrum(s.r, g));
  }
  if (s.files && !write_window_files(s, error)) return std::nullopt;
  if (page && !page(s.r, error)) return std::nullopt;
  return std::move(s.r);
}

}  // namespace

std::optional<PlanResult> run_and_write_plan(const PlanRequest& request, const std::string& dir,
                                             const std::function<bool(const PlanResult&, std::string&)>& page,
                                             bool& calculated, std::string& error) {
  ThreadPool pool(plan_threads(request));
  PlanStream s(request, pool, std::filesystem::path(dir));
  const auto [deck, drumin] = deck_in_range(request);
  const EnergyDecks decks = energy_decks(request, deck, request.primary.value_or(deck.primary), drumin);
  s.r.type_names = xray_type_names(deck);
  s.energies.assign(request.energies.begin(), request.energies.begin() + static_cast<long>(decks.texts.size()));
  calculated = true;
  if (!open_energy_files(s, error)) return std::nullopt;
  if (!stream_energies(s, decks, 0, request.energies.size(), error)) {
    calculated = false;
    return std::nullopt;
  }
  return finish_plan(s, request, page, error);
}

namespace {

// The binary summary of a part of a plan: what its energies leave for the
// windows and the pages, in the order the merge reads it back.
template <class T>
void put_values(std::FILE* f, const std::vector<T>& v) {
  const std::uint64_t n = v.size();
  std::fwrite(&n, sizeof n, 1, f);
  if (n > 0) std::fwrite(v.data(), sizeof(T), v.size(), f);
}

template <class T>
bool get_values(std::FILE* f, std::vector<T>& v) {
  std::uint64_t n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1 || n > (std::uint64_t{1} << 34) / sizeof(T)) return false;
  v.resize(static_cast<std::size_t>(n));
  return n == 0 || std::fread(v.data(), sizeof(T), v.size(), f) == v.size();
}

void put_texts(std::FILE* f, const std::vector<std::string>& texts) {
  std::vector<std::uint32_t> sizes;
  std::string all;
  for (const std::string& t : texts) {
    sizes.push_back(static_cast<std::uint32_t>(t.size()));
    all += t;
  }
  put_values(f, sizes);
  put_values(f, std::vector<char>(all.begin(), all.end()));
}

bool get_texts(std::FILE* f, std::vector<std::string>& texts) {
  std::vector<std::uint32_t> sizes;
  std::vector<char> all;
  if (!get_values(f, sizes) || !get_values(f, all)) return false;
  std::size_t at = 0;
  for (std::uint32_t n : sizes) {
    if (at + n > all.size()) return false;
    texts.emplace_back(all.data() + at, n);
    at += n;
  }
  return true;
}

constexpr char kPartMagic[] = "talvo plan part 2\n";

// The summary of the part s has calculated, into its open file.
void put_summary(std::FILE* f, PlanStream& s) {
  std::fwrite(kPartMagic, 1, sizeof kPartMagic - 1, f);
  const PlanResult& r = s.r;
  put_values(f, std::vector<float>{r.psia, r.psie, r.zsw});
  put_values(f, std::vector<std::int64_t>{r.nstep, static_cast<std::int64_t>(s.steps.count), s.blocked.whole() ? 1 : 0});
  put_values(f, s.blocked.intervals());
  DeviationSummary dev = std::move(s.part[0]);
  for (std::size_t k = 1; k < s.part.size(); ++k) dev.merge(s.part[k]);
  for (const auto* v : {&dev.ratio, &dev.grid_ratio, &dev.relative, &dev.cps}) put_values(f, *v);
  put_values(f, std::vector<char>{dev.weak ? '\1' : '\0'});
  for (const auto* b : {&*s.page_raster, &*s.html_raster}) {
    put_values(f, b->raster().cells);
    put_values(f, b->distances());
    put_values(f, b->raster().largest);
  }
  for (const GlitchSeries& g : s.glitches) {
    put_values(f, g.values);
    put_texts(f, g.events);
  }
}

// A part's summary added to the merge s (the parts in their order); false
// when it is not the summary of a part of this plan.
bool take_summary(std::FILE* f, PlanStream& s) {
  char magic[sizeof kPartMagic - 1];
  std::vector<float> grid;
  std::vector<std::int64_t> counts;
  if (std::fread(magic, 1, sizeof magic, f) != sizeof magic || std::memcmp(magic, kPartMagic, sizeof magic) != 0 ||
      !get_values(f, grid) || grid.size() != 3 || !get_values(f, counts) || counts.size() != 3)
    return false;
  if (!s.started) {
    EnergyResult first;
    first.psia = grid[0];
    first.psie = grid[1];
    first.zsw = grid[2];
    first.nstep = static_cast<int>(counts[0]);
    first.profile.resize(static_cast<std::size_t>(counts[1]));
    start_plan(s, first);
  }
  std::vector<std::pair<double, double>> blocked;
  if (!get_values(f, blocked)) return false;
  if (counts[2] != 0) s.blocked.block_whole();
  else s.blocked.add(std::move(blocked));
  DeviationSummary dev;
  std::vector<char> weak;
  for (auto* v : {&dev.ratio, &dev.grid_ratio, &dev.relative, &dev.cps})
    if (!get_values(f, *v) || v->size() != s.steps.count) return false;
  if (!get_values(f, weak) || weak.size() != 1) return false;
  dev.weak = weak[0] != 0;
  s.part[0].merge(dev);
  for (auto* b : {&*s.page_raster, &*s.html_raster}) {
    std::vector<double> cells, far, largest;
    if (!get_values(f, cells) || !get_values(f, far) || !get_values(f, largest)) return false;
    b->join(cells, far, largest);
  }
  for (GlitchSeries& g : s.glitches) {
    std::vector<float> values;
    if (!get_values(f, values) || !get_texts(f, g.events)) return false;
    g.values.insert(g.values.end(), values.begin(), values.end());
  }
  return true;
}

// The lines of a part's table appended to the table of the plan.
bool append_part_file(const std::filesystem::path& part, OutputFile& to, std::string* text) {
  std::FILE* f = std::fopen(part.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<char> buf(std::size_t{1} << 20);
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) {
    std::fwrite(buf.data(), 1, n, to.file());
    if (text != nullptr) text->append(buf.data(), n);
  }
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The primary of each energy of a part from its lines (energy, wavelength,
// |F|, phase, intensity; the reals as their shortest decimals give them).
bool take_primary_lines(PlanStream& s, const std::string& text) {
  PlanResult& r = s.r;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    float v[3];
    std::size_t from = line.find(',', line.find(',') + 1);
    for (float& x : v) {
      if (from == std::string::npos) return false;
      x = std::strtof(line.c_str() + from + 1, nullptr);
      from = line.find(',', from + 1);
    }
    const std::size_t i = r.energies.size();
    if (i >= s.energies.size()) return false;
    r.energies.push_back(s.energies[i]);
    r.wavelengths.push_back(kHcKeVAngstrom / s.energies[i]);
    r.fcalc.push_back(v[0]);
    r.phase.push_back(v[1]);
    r.intensity.push_back(v[2]);
  }
  return true;
}

// f' and f'' of each energy of a part from its lines of dispersion.csv
// (energy, type, fp, fpp; a line per type of the energy, in their order),
// after its primary's lines; false where they are not those of its energies.
bool take_dispersion_lines(PlanStream& s, const std::string& text) {
  PlanResult& r = s.r;
  const std::size_t types = r.type_names.size();
  if (types == 0) return text.empty();   // neutrons
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return false;
    const std::string line = text.substr(at, nl - at);
    at = nl + 1;
    const std::size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos || c3 == std::string::npos) return false;
    if (r.dispersion.empty() || r.dispersion.back().size() == types) r.dispersion.emplace_back();
    const std::size_t t = r.dispersion.back().size();
    if (line.compare(c1 + 1, c2 - c1 - 1, r.type_names[t]) != 0) return false;
    r.dispersion.back().push_back(
        {std::strtof(line.c_str() + c2 + 1, nullptr), std::strtof(line.c_str() + c3 + 1, nullptr)});
  }
  return r.dispersion.size() == r.energies.size() && (r.dispersion.empty() || r.dispersion.back().size() == types);
}

// One part of the plan joined to the merge s.
bool take_part(PlanStream& s, const std::filesystem::path& part, std::string& error) {
  std::FILE* f = std::fopen((part / "summary.part").c_str(), "rb");
  bool ok = f != nullptr && take_summary(f, s);
  if (f != nullptr) std::fclose(f);
  std::string primary;
  ok = ok && append_part_file(part / "events.part", s.events_file, nullptr) &&
       append_part_file(part / "primary.part", s.primary_file, &primary) &&
       append_part_file(part / "map.part", s.map_file, nullptr) && take_primary_lines(s, primary);
  std::string dispersion;
  ok = ok && append_part_file(part / "dispersion.part", s.dispersion_file, &dispersion) &&
       take_dispersion_lines(s, dispersion);
  if (!ok) error = "cannot read the part of the plan in " + part.string() + ": it is damaged; run its task again";
  return ok;
}

}  // namespace

bool run_plan_part(const PlanRequest& request, const std::string& dir, const std::string& part_dir,
                   std::size_t first, std::size_t last, bool& calculated, std::string& error) {
  ThreadPool pool(plan_threads(request));
  PlanStream s(request, pool, std::filesystem::path(dir), true, std::filesystem::path(part_dir));
  const auto [deck, drumin] = deck_in_range(request);
  const EnergyDecks decks = energy_decks(request, deck, request.primary.value_or(deck.primary), drumin);
  s.r.type_names = xray_type_names(deck);
  s.energies.assign(request.energies.begin(), request.energies.begin() + static_cast<long>(decks.texts.size()));
  calculated = true;
  if (!open_energy_files(s, error)) return false;
  if (!stream_energies(s, decks, first, last, error)) {
    calculated = false;
    return false;
  }
  if (!commit_energy_files(s, error)) return false;
  if (!s.spill.close()) {
    error = "cannot write " + part_dir + "/blockers.part: " + std::strerror(s.spill.error());
    return false;
  }
  OutputFile summary((std::filesystem::path(part_dir) / "summary.part").string());
  if (summary.open()) put_summary(summary.file(), s);
  if (summary.error() != 0 || !summary.commit()) {
    error = "cannot write " + summary.path() + ": " + std::strerror(summary.error());
    return false;
  }
  return true;
}

std::optional<PlanResult> merge_plan_parts(const PlanRequest& request, const std::string& dir,
                                           const std::vector<std::string>& part_dirs,
                                           const std::function<bool(const PlanResult&, std::string&)>& page,
                                           std::string& error) {
  ThreadPool pool(plan_threads(request));
  PlanStream s(request, pool, std::filesystem::path(dir));
  s.energies = request.energies;
  s.r.type_names = xray_type_names(request.deck);
  if (!open_energy_files(s, error)) return std::nullopt;
  std::vector<std::string> blockers;
  for (const std::string& part : part_dirs) {
    if (!take_part(s, part, error)) return std::nullopt;
    blockers.push_back((std::filesystem::path(part) / "blockers.part").string());
  }
  if (!s.started || s.r.energies.size() != s.energies.size()) {
    error = "the parts in " + dir + " do not hold every energy of the plan";
    return std::nullopt;
  }
  s.spill.read_from(std::move(blockers));
  return finish_plan(s, request, page, error);
}

}  // namespace talvo::sweep
