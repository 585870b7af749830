#include "programs/talvo_sweep/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <malloc.h>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <tuple>

#include "driver/engine.h"
#include "programs/talvo_sweep/csv_table.h"
#include "programs/talvo_sweep/plan_map.h"
#include "programs/talvo_sweep/run_warnings.h"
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

// The deck of energy i calculated on this thread with the thread's
// workspace; tracks, when given, set to its crystal's event geometry.
EnergyResult calculate_energy(double energy, std::size_t i, const std::string& text, std::FILE* listing,
                              EventTracks* tracks, Workspace& workspace) {
  EnergyResult out;
  DeckCalculation c;
  std::string message;
  if (!calculate_quietly(text, listing, c, message, tracks, &workspace)) {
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
  out.rows.reserve(c.events.size() * 140);
  out.events.reserve(c.events.size());
  for (const ListedEvent& e : c.events) {
    out.rows += lead;
    append_events_csv_row(out.rows, e);
    out.rows += '\n';
    out.events.push_back(plan_event(e, i));
  }
  out.ok = true;
  return out;
}

// The results of the energies gathered into r in their order; false with
// the first energy's error.
bool gather_energies(const PlanRequest& request, std::vector<EnergyResult>& results, PlanResult& r,
                     std::string& error) {
  const std::size_t count = results.size();
  std::size_t listed = 0;
  for (const EnergyResult& e : results) listed += e.events.size();
  r.events.reserve(listed);
  r.event_rows.reserve(count);
  r.profile.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    EnergyResult& e = results[i];
    if (!e.ok) {
      error = std::move(e.error);
      return false;
    }
    r.energies.push_back(request.energies[i]);
    r.wavelengths.push_back(kHcKeVAngstrom / request.energies[i]);
    r.fcalc.push_back(e.fcalc);
    r.phase.push_back(e.phase);
    r.intensity.push_back(e.intensity);
    if (i == 0) {
      r.psia = e.psia;
      r.psie = e.psie;
      r.zsw = e.zsw;
      r.nstep = e.nstep;
    }
    r.profile.push_back(std::move(e.profile));
    r.event_rows.push_back(std::move(e.rows));
    std::move(e.events.begin(), e.events.end(), std::back_inserter(r.events));
    std::vector<PlanEvent>().swap(e.events);
  }
  return true;
}

// The psi an event above the threshold passes through between a grid
// energy where it is listed and the next ones, unwrapped.
struct Blocker {
  double a = 0, b = 0;
  double margin = 0;
  double intensity = 0;
  int hs = 0, ks = 0, ls = 0;
};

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

// The blockers of the events first ... last - 1 of r above the threshold,
// two for each, in their order from out on.
void event_blockers(const PlanResult& r, const WindowRequest& wr, const EventTracks& tracks,
                    std::size_t first, std::size_t last, Blocker* out) {
  TrackCache known(tracks);
  const std::size_t n = r.energies.size();
  for (std::size_t k = first; k < last; ++k) {
    const PlanEvent& e = r.events[k];
    if (!(e.intensity > wr.threshold)) continue;
    const Track& t = known.of(e);
    const auto i = static_cast<std::size_t>(e.energy_index);
    const double margin = wr.margin >= 0 ? wr.margin : 0.5 * std::fabs(e.fwhm);
    for (std::size_t j : {i == 0 ? i : i - 1, std::min(i + 1, n - 1)}) {
      double listed = 0;
      const auto [a, b] = swept_psi(tracks, t, e, r.energies[i], r.energies[j], listed);
      *out++ = {a, b, margin, e.intensity, e.hs, e.ks, e.ls};
    }
  }
}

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
// in the same order: the events cut into parts of a fixed size, each part
// on its own thread, the parts joined in their order.
void blockers_and_marks(const PlanResult& r, const WindowRequest& wr, const EventTracks& tracks,
                        double lo_range, double hi_range, bool circle, ThreadPool& pool,
                        std::vector<Blocker>& blockers, std::vector<MapEvent>& marks) {
  constexpr std::size_t kEventsPerPart = 8192;
  const std::size_t parts = (r.events.size() + kEventsPerPart - 1) / kEventsPerPart;
  auto part_range = [&](std::size_t part) {
    const std::size_t first = part * kEventsPerPart;
    return std::make_pair(first, std::min(r.events.size(), first + kEventsPerPart));
  };
  // Where the blockers of each part begin: two for each event above the
  // threshold.
  std::vector<std::size_t> start(parts + 1, 0);
  pool.run(parts, [&](std::size_t part, int) {
    const auto [first, last] = part_range(part);
    std::size_t above = 0;
    for (std::size_t k = first; k < last; ++k) above += r.events[k].intensity > wr.threshold ? 1 : 0;
    start[part + 1] = 2 * above;
  });
  for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
  blockers.resize(start[parts]);
  std::vector<std::vector<MapEvent>> part_marks(parts);
  pool.run(parts, [&](std::size_t part, int) {
    const auto [first, last] = part_range(part);
    Blocker* const out = blockers.data() + start[part];
    event_blockers(r, wr, tracks, first, last, out);
    blocker_marks(out, blockers.data() + start[part + 1], lo_range, hi_range, circle, part_marks[part]);
  });
  std::size_t nm = 0;
  for (const auto& m : part_marks) nm += m.size();
  marks.reserve(nm);
  for (auto& m : part_marks) {
    marks.insert(marks.end(), m.begin(), m.end());
    std::vector<MapEvent>().swap(m);
  }
}

// No copy of [a, b] (360 degrees apart) comes nearer to x than
// min(|x - c|, 360 - |x - c|) - h, with c the middle of the interval and h
// its half width (for |x - c| up to 360 degrees); a blocker farther than
// reach by this bound, with room for the roundings, is not near x.
bool surely_beyond(double x, double c, double h, double reach) {
  const double dx = std::fabs(x - c);
  if (!(dx <= 360.0)) return false;
  return std::min(dx, 360.0 - dx) - h > reach + 1e-6;
}

// The window w with the strongest event within a degree of either edge.
PlanWindow plan_window(const PsiWindow& w, const std::vector<Blocker>& blockers) {
  PlanWindow pw;
  pw.window = w;
  const Blocker* edge = nullptr;
  for (const Blocker& bl : blockers) {
    const double reach = 1.0 + bl.margin;
    const double c = 0.5 * (bl.a + bl.b), h = 0.5 * (bl.b - bl.a);
    if (surely_beyond(w.from, c, h, reach) && surely_beyond(w.to, c, h, reach)) continue;
    const double left = circle_distance(w.from, bl.a, bl.b);
    const double right = circle_distance(w.to, bl.a, bl.b);
    const double dist = std::min(left, right);
    if (dist > reach) continue;
    if (edge == nullptr || bl.intensity > pw.edge_intensity ||
        (bl.intensity == pw.edge_intensity && dist < pw.edge_distance)) {
      edge = &bl;
      pw.edge_intensity = bl.intensity;
      pw.edge_distance = dist;
    }
  }
  if (edge != nullptr) {
    pw.edge_event = std::to_string(edge->hs) + " " + std::to_string(edge->ks) + " " + std::to_string(edge->ls);
  }
  return pw;
}

// The events of grid energy i (those of r.events from first[i] on) with
// the psi each sweeps towards grid energy j.
void add_moving_events(const PlanResult& r, TrackCache& known, const EventTracks& tracks,
                       const std::vector<std::size_t>& first, std::size_t i, std::size_t j,
                       std::vector<MovingEvent>& out) {
  for (std::size_t k = first[i]; k < first[i + 1]; ++k) {
    const PlanEvent& e = r.events[k];
    MovingEvent m;
    const auto [a, b] = swept_psi(tracks, known.of(e), e, r.energies[i], r.energies[j], m.psi);
    m.from = a;
    m.to = b;
    m.fwhm = std::fabs(e.fwhm);
    m.intensity = e.intensity;
    out.push_back(m);
  }
}

// The psi steps of the profiles.
PsiSteps plan_steps(const PlanResult& r, const WindowRequest& wr) {
  PsiSteps st;
  st.first = r.psia;
  st.step = r.zsw > 0 ? 1.0 / r.zsw : 1.0;
  for (const auto& prof : r.profile) st.count = std::max(st.count, prof.size());
  st.circle = full_circle(wr);
  return st;
}

// The departures of the calculated intensity from the primary's at the
// grid energies and bounded between them, each energy and the interval to
// the next one on the threads, reduced to their maxima per psi step.
DeviationSummary plan_deviation(const PlanRequest& request, const EventTracks& tracks, ThreadPool& pool,
                                const PlanResult& r, const PsiSteps& steps) {
  const std::size_t n = r.energies.size();
  std::vector<std::size_t> first(n + 1, 0);
  for (const PlanEvent& e : r.events) ++first[static_cast<std::size_t>(e.energy_index) + 1];
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  DeviationRequest q = request.deviation;
  q.interference = request.deck.nnn != 0;
  const auto slots = static_cast<std::size_t>(pool.size());
  std::vector<DeviationSummary> part(slots, DeviationSummary(steps.count));
  std::vector<std::vector<float>> scratch(slots);
  pool.run(n, [&](std::size_t i, int slot) {
    DeviationSummary& s = part[static_cast<std::size_t>(slot)];
    add_grid_energy(s, r.profile[i], r.intensity[i], q);
    if (i + 1 >= n) return;
    TrackCache known(tracks);
    std::vector<MovingEvent> moving;
    moving.reserve(first[i + 2] - first[i]);
    add_moving_events(r, known, tracks, first, i, i + 1, moving);
    add_moving_events(r, known, tracks, first, i + 1, i, moving);
    const EnergyInterval interval{r.profile[i], r.profile[i + 1], r.intensity[i], r.intensity[i + 1], moving};
    add_between_energies(s, interval, steps, q, scratch[static_cast<std::size_t>(slot)]);
  });
  // Maxima: the same in any order, for any number of threads.
  for (std::size_t k = 1; k < slots; ++k) part[0].merge(part[k]);
  return std::move(part[0]);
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
// the threads.
void find_windows(const PlanRequest& request, const EventTracks& tracks, ThreadPool& pool, PlanResult& r) {
  WindowRequest wr = request.windows;
  wr.psi_from = r.psia;
  wr.psi_to = r.psie;
  const double lo_range = wr.psi_from;
  const bool circle = full_circle(wr);
  const double hi_range = circle ? wr.psi_from + 360.0 : wr.psi_to;
  std::vector<Blocker> blockers;
  std::vector<MapEvent> marks;
  blockers_and_marks(r, wr, tracks, lo_range, hi_range, circle, pool, blockers, marks);
  WindowRequest as_marks = wr;
  as_marks.margin = -1;   // each mark's width is its blocked interval
  const std::vector<PsiWindow> event_free = event_free_windows(marks, as_marks);
  const PsiSteps steps = plan_steps(r, wr);
  const DeviationSummary dev = plan_deviation(request, tracks, pool, r, steps);
  r.deviation_in_cps = dev.weak;
  r.psi_between = psi_lost_between(event_free, dev, steps);
  const std::vector<PsiWindow> found = windows_within_bound(event_free, dev, steps, wr.min_width);
  const std::vector<PsiWindow> nearest =
      found.empty() ? nearest_windows(event_free, dev, steps, dev.weak) : std::vector<PsiWindow>{};
  auto describe = [&](const std::vector<PsiWindow>& from, std::vector<PlanWindow>& to) {
    to.resize(from.size());
    pool.run(from.size(), [&](std::size_t k, int) {
      to[k] = plan_window(from[k], blockers);
      to[k].max_deviation = largest_deviation(from[k], dev, steps, dev.weak);
    });
  };
  describe(found, r.windows);
  describe(nearest, r.best_windows);
}

// The tolerance as the messages give it: "1 %", "0.1 cps".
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

namespace {

// The energies of the plan calculated and gathered in r, tracks set to the
// event geometry of the first energy's crystal; false with the message.
bool calculate_plan(const PlanRequest& request, ThreadPool& pool, EventTracks& tracks, PlanResult& r,
                    std::string& error) {
  DeckTemplate deck = request.deck;
  std::optional<float> drumin;
  if (request.psi) {
    deck.psia = request.psi->first;
    deck.psie = request.psi->second;
    drumin = deck.drumin;   // the scan record written with the new range
  }
  NullListing null;
  if (null.f == nullptr) {
    error = "cannot open /dev/null for the listings";
    return false;
  }
  const EnergyDecks decks = energy_decks(request, deck, request.primary.value_or(deck.primary), drumin);
  const std::size_t count = decks.texts.size();

  // Each energy on its own, the energies spread over the threads, each
  // calculation on one thread; the results gathered in the order of the
  // energies, so that they are the same for any number of threads.
  std::vector<EnergyResult> results(count);
  // Every energy allocates and frees the same large buffers: kept in the
  // process (neither mapped afresh nor given back each time), they cost no
  // page faults after the first energies.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  // Each thread keeps its own workspace from energy to energy.
  std::vector<Workspace> workspaces(static_cast<std::size_t>(pool.size()));
  pool.run(count, [&](std::size_t i, int slot) {
    results[i] = calculate_energy(request.energies[i], i, decks.texts[i], null.f, i == 0 ? &tracks : nullptr,
                                  workspaces[static_cast<std::size_t>(slot)]);
  });
  if (!gather_energies(request, results, r, error)) return false;
  if (!decks.dispersion.empty()) r.type_names = deck.type_names;
  r.dispersion = decks.dispersion;
  r.dispersion.resize(std::min(r.dispersion.size(), r.energies.size()));
  if (decks.dispersion_missing) {
    error = decks.dispersion_error;
    return false;
  }
  return true;
}

}  // namespace

std::optional<PlanResult> run_plan(const PlanRequest& request, std::string& error) {
  PlanResult r;
  EventTracks tracks;
  ThreadPool pool(run_thread_count());
  if (!calculate_plan(request, pool, tracks, r, error)) return std::nullopt;
  find_windows(request, tracks, pool, r);
  plan_warnings(request, r);
  return r;
}

std::string glitch_file_name(double psi) { return "glitches_" + number(psi) + ".csv"; }

namespace {

bool write_events_file(const std::filesystem::path& folder, const PlanResult& r, std::string& error) {
  std::string text = "energy,wavelength,";
  text += events_csv_header();
  text += '\n';
  std::vector<std::string_view> pieces{text};
  for (const std::string& rows : r.event_rows) pieces.emplace_back(rows);
  return write_file_atomically((folder / "events.csv").string(), pieces, &error);
}

std::string primary_text(const PlanResult& r) {
  std::string text = "energy,wavelength,fcalc,phase,intensity\n";
  for (std::size_t i = 0; i < r.energies.size(); ++i) {
    text += number(r.energies[i]) + "," + number(r.wavelengths[i]) + "," + shortest_decimal(r.fcalc[i]) +
            "," + shortest_decimal(r.phase[i]) + "," + shortest_decimal(r.intensity[i]) + "\n";
  }
  return text;
}

}  // namespace

std::string dispersion_text(const PlanResult& r) {
  std::string text = "energy,type,fp,fpp\n";
  for (std::size_t i = 0; i < r.dispersion.size() && i < r.energies.size(); ++i) {
    for (std::size_t t = 0; t < r.dispersion[i].size() && t < r.type_names.size(); ++t) {
      const TypeDispersion& d = r.dispersion[i][t];
      text += number(r.energies[i]) + "," + r.type_names[t] + "," + shortest_decimal(d.fp) + "," +
              shortest_decimal(d.fpp) + "\n";
    }
  }
  return text;
}

namespace {

// The psi of the steps once; the lines of a batch of energies made on the
// threads into buffers used again for the next batch, each line from the
// psi, the energy and the intensity (the shortest decimal of each real).
bool write_map_file(const std::filesystem::path& folder, const PlanResult& r, std::string& error) {
  const std::size_t n = r.energies.size();
  std::vector<std::string> psi_text;
  std::size_t steps = 0;
  for (const auto& prof : r.profile) steps = std::max(steps, prof.size());
  for (std::size_t j = 0; j < steps; ++j) psi_text.push_back(shortest_decimal(plan_psi(r, static_cast<int>(j))));
  ThreadPool pool(run_thread_count());
  constexpr std::size_t kBatch = 16;
  std::vector<std::string> buffers(kBatch);
  const std::string head = "psi,energy,intensity\n";
  std::size_t next = 0;
  bool started = false;
  return write_file_atomically(
      (folder / "map.csv").string(),
      [&](std::vector<std::string_view>& pieces) {
        if (!started) {
          started = true;
          pieces.emplace_back(head);
          return true;
        }
        if (next >= n) return false;
        const std::size_t batch = std::min(kBatch, n - next);
        pool.run(batch, [&](std::size_t k, int) {
          const std::size_t i = next + k;
          std::string& map = buffers[k];
          std::string energy = ",";
          energy += number(r.energies[i]);
          energy += ',';
          // Room for every line (the shortest decimal of a float takes at
          // most 15 characters), filled through a pointer and cut to size.
          const std::vector<float>& prof = r.profile[i];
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
        });
        for (std::size_t k = 0; k < batch; ++k) pieces.emplace_back(buffers[k]);
        next += batch;
        return true;
      },
      &error);
}

// The rows of windows.csv (or best_windows.csv) of the windows given.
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

std::string warnings_text(const PlanResult& r) {
  std::string text;
  for (const std::string& w : r.warnings) text += w + "\n";
  return text;
}

// The events of energy i above the threshold whose peak covers psi, as
// "hs ks ls/hc kc lc" joined by semicolons.
std::string events_at(const PlanRequest& request, const PlanResult& r, std::size_t i, double psi, double step) {
  std::string events;
  for (const PlanEvent& e : r.events) {
    if (static_cast<std::size_t>(e.energy_index) != i || !(e.intensity > request.windows.threshold)) continue;
    if (circle_distance(psi, e.psi, e.psi) > std::max(0.5 * e.fwhm, 0.5 * step)) continue;
    if (!events.empty()) events += ";";
    events += std::to_string(e.hs) + " " + std::to_string(e.ks) + " " + std::to_string(e.ls) + "/" +
              std::to_string(e.hc) + " " + std::to_string(e.kc) + " " + std::to_string(e.lc);
  }
  return events;
}

// The glitch spectrum at psi (the profile step nearest it over the
// energies) as a CSV table and a page.
bool write_glitch_files(const std::filesystem::path& folder, const PlanRequest& request, const PlanResult& r,
                        double psi, std::string& error) {
  const double step = 1.0 / r.zsw;
  const long j = std::clamp(std::lround((psi - r.psia) / step), 0L, static_cast<long>(r.nstep));
  std::string text = "energy,intensity,events,deviation\n";
  std::vector<float> values;
  std::vector<bool> marked;
  for (std::size_t i = 0; i < r.energies.size(); ++i) {
    const std::string events = events_at(request, r, i, psi, step);
    const auto& prof = r.profile[i];
    const float v = static_cast<std::size_t>(j) < prof.size() ? prof[static_cast<std::size_t>(j)] : 0.0f;
    // The departure from the primary's intensity, signed: over it, or in
    // counts per second as the windows give it.
    const double primary = r.intensity[i];
    const double departure = static_cast<double>(v) - primary;
    const double deviation = r.deviation_in_cps || !(primary > 0) ? departure : departure / primary;
    text += number(r.energies[i]) + "," + shortest_decimal(v) + "," + events + "," +
            shortest_decimal(static_cast<float>(deviation)) + "\n";
    values.push_back(v);
    marked.push_back(!events.empty());
  }
  if (!write_file_atomically((folder / glitch_file_name(psi)).string(), text, &error)) return false;
  std::string page = glitch_file_name(psi);
  page.replace(page.size() - 4, 4, ".ps");
  const std::string page_path = (folder / page).string();
  if (const int err = write_glitch_page(page_path, psi, r.energies, values, marked); err != 0) {
    error = "cannot write " + page_path + ": " + std::strerror(err);
    return false;
  }
  return true;
}

// The files of the energies: events.csv, primary.csv, dispersion.csv and map.csv.
bool write_energy_files(const std::filesystem::path& folder, const PlanResult& r, std::string& error) {
  if (!write_events_file(folder, r, error)) return false;
  if (!write_file_atomically((folder / "primary.csv").string(), primary_text(r), &error)) return false;
  if (!write_file_atomically((folder / "dispersion.csv").string(), dispersion_text(r), &error)) return false;
  return write_map_file(folder, r, error);
}

// The files of the windows: windows.csv and the glitch spectra.
bool write_window_files(const std::filesystem::path& folder, const PlanRequest& request, const PlanResult& r,
                        std::string& error) {
  if (!write_file_atomically((folder / "windows.csv").string(), windows_text(r, r.windows), &error)) return false;
  if (!write_file_atomically((folder / "best_windows.csv").string(), windows_text(r, r.best_windows), &error))
    return false;
  if (!write_file_atomically((folder / "warnings.txt").string(), warnings_text(r), &error)) return false;
  for (double psi : request.at_psi) {
    if (!write_glitch_files(folder, request, r, psi, error)) return false;
  }
  return true;
}

}  // namespace

bool write_plan_files(const std::string& dir, const PlanRequest& request, const PlanResult& r,
                      std::string& error) {
  const std::filesystem::path folder(dir);
  return write_energy_files(folder, r, error) && write_window_files(folder, request, r, error);
}

std::optional<PlanResult> run_and_write_plan(const PlanRequest& request, const std::string& dir,
                                             const std::function<bool(const PlanResult&, std::string&)>& page,
                                             bool& calculated, std::string& error) {
  PlanResult r;
  EventTracks tracks;
  ThreadPool pool(run_thread_count());
  calculated = calculate_plan(request, pool, tracks, r, error);
  if (!calculated) return std::nullopt;
  const std::filesystem::path folder(dir);
  // The files of the energies on a thread of their own, which reads only
  // what the windows leave alone (the events, their lines, the primary and
  // the profiles); the windows meanwhile on the pool, then the page.
  bool files_ok = false, page_ok = true;
  std::string files_error, page_error;
  {
    std::jthread writer([&] { files_ok = write_energy_files(folder, r, files_error); });
    find_windows(request, tracks, pool, r);
    plan_warnings(request, r);
    if (page) page_ok = page(r, page_error);
  }
  if (!files_ok) {
    error = std::move(files_error);
    return std::nullopt;
  }
  if (!write_window_files(folder, request, r, error)) return std::nullopt;
  if (!page_ok) {
    error = std::move(page_error);
    return std::nullopt;
  }
  return r;
}

}  // namespace talvo::sweep
