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
#include <tuple>

#include "driver/talvo.h"
#include "kernel/angle_constants.h"
#include "programs/talvo_sweep/csv_table.h"
#include "programs/talvo_sweep/plan_map.h"
#include "simulation/geometry.h"
#include "simulation/results_csv.h"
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
// omega, with cos(omega) = (perp^2 + a^2 - |Hp|^2 / 4) / (2 rho s) and
// rho = k0 cos(theta_p) = sqrt(k0^2 - |Hp|^2 / 4).  The numerator does not
// depend on the energy and rho grows with it, so omega is monotonic in the
// energy: between two energies the event sweeps the psi between its
// positions at the two, and where it leaves the sphere between them
// (|cos omega| reaching 1) it turns at the tangent position (omega 0 or
// 180 degrees).  omega is given clamped to [0, pi].
struct Track {
  double beta_deg = 0;   // beta + psid, degrees
  double numerator = 0, s = 0;
};

Track track_of(const intensity_data& d, const SearchFrame& f, int hs, int ks, int ls) {
  EventGeometry e;
  e.hs = hs;
  e.ks = ks;
  e.ls = ls;
  const double h = hs, k = ks, l = ls;
  const double proj = (h * f.gh[0] + k * f.gh[1] + l * f.gh[2]) * f.dprim;
  const double hs2 = metric_len2(f, h, k, l);
  const double perp2 = std::max(hs2 - proj * proj, 1e-30);
  const double half = 0.5 * f.hp_len - proj;
  Track t;
  t.s = std::sqrt(perp2);
  t.numerator = perp2 + half * half - 0.25 * f.hp_len * f.hp_len;
  // beta as event_angles computes it
  PassFrame p;
  e.cosw = 0;
  event_angles(d, f, p, e);
  t.beta_deg = e.beta * kRadToDeg + f.psid;
  return t;
}

double omega_at(const Track& t, const SearchFrame& f, double energy_kev) {
  const double k0 = energy_kev / kHcKeVAngstrom;
  const double rho2 = k0 * k0 - 0.25 * f.hp_len * f.hp_len;
  if (!(rho2 > 0)) return 0;
  const double c = t.numerator / (2.0 * std::sqrt(rho2) * t.s);
  return std::acos(std::clamp(c, -1.0, 1.0)) * kRadToDeg;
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

std::optional<PlanResult> run_plan(const PlanRequest& request, std::string& error) {
  PlanResult r;
  DeckTemplate deck = request.deck;
  std::optional<float> drumin;
  if (request.psi) {
    deck.psia = request.psi->first;
    deck.psie = request.psi->second;
    drumin = deck.drumin;   // the scan record written with the new range
  }
  const bool xrays = deck.radiation == Radiation::Monochromated;
  const Primary primary = request.primary.value_or(deck.primary);
  NullListing null;
  if (null.f == nullptr) {
    error = "cannot open /dev/null for the listings";
    return std::nullopt;
  }
  // The decks of the energies, in order, up to the first energy whose f'
  // and f'' are missing: the energies before it are calculated, and an
  // error of theirs comes first.
  std::size_t count = request.energies.size();
  std::vector<std::string> texts(count);
  std::string dispersion_error;
  bool dispersion_missing = false;
  for (std::size_t i = 0; i < count; ++i) {
    SweepPoint point;
    point.index = static_cast<int>(i) + 1;
    point.energy = request.energies[i];
    point.wavelength = kHcKeVAngstrom / point.energy;
    point.primary = primary;
    std::vector<TypeDispersion> disp;
    if (xrays) {
      for (const std::string& name : deck.type_names) {
        auto v = request.dispersion.at(name, point.energy, dispersion_error);
        if (!v) {
          dispersion_missing = true;
          break;
        }
        disp.push_back({static_cast<float>(v->fp), static_cast<float>(v->fpp)});
      }
      if (dispersion_missing) {
        count = i;
        break;
      }
    }
    texts[i] = point_deck_text(deck, point, true, "plan.ps", "", drumin, xrays ? &disp : nullptr);
  }

  // Each energy on its own, the energies spread over the threads, each
  // calculation on one thread; the results gathered in the order of the
  // energies, so that they are the same for any number of threads.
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
  std::vector<EnergyResult> results(count);
  // Every energy allocates and frees the same large buffers: kept in the
  // process (neither mapped afresh nor given back each time), they cost no
  // page faults after the first energies.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  SearchFrame frame;
  std::unique_ptr<intensity_data> first;
  ThreadPool pool(run_thread_count());
  pool.run(count, [&](std::size_t i, int) {
    EnergyResult& out = results[i];
    const double energy = request.energies[i];
    auto d = std::make_unique<intensity_data>();
    d->lin = 5;
    d->lout = 6;
    d->out = null.f;
    d->options.quiet = true;
    d->options.threads = 1;
    std::string message;
    if (!calculate_deck(*d, texts[i], message)) {
      out.error = "the calculation at " + number(energy) + " keV ended: " + message;
      return;
    }
    out.fcalc = d->fprim;
    out.phase = 57.2957802f * d->phip;
    out.intensity = d->iprim_sum;
    out.psia = d->psia;
    out.psie = d->psie;
    out.zsw = d->zsw;
    out.nstep = d->nstep;
    const long last = std::min(static_cast<long>(d->nstep), static_cast<long>(d->aint.size()) - 1);
    out.profile.resize(static_cast<std::size_t>(std::max(last + 1, 0L)));
    for (long j = 0; j <= last; ++j)
      out.profile[static_cast<std::size_t>(j)] = std::max(d->aint[static_cast<std::size_t>(j)], 0.0f);
    // Each listed event's record of talvo's events file, led by the
    // energy and the wavelength, one line each.
    const std::string lead = number(energy) + "," + number(kHcKeVAngstrom / energy) + ",";
    const auto& listed = d->results.events;
    out.rows.reserve(listed.size() * 140);
    out.events.reserve(listed.size());
    for (const ListedEvent& e : listed) {
      out.rows += lead;
      append_event_csv_row(out.rows, e);
      out.rows += '\n';
      PlanEvent pe;
      pe.energy_index = static_cast<int>(i);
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
      out.events.push_back(pe);
    }
    out.ok = true;
    if (i == 0) {
      reference_direction(*d, frame);
      first = std::move(d);
    }
  });
  std::size_t listed = 0;
  for (const EnergyResult& e : results) listed += e.events.size();
  r.events.reserve(listed);
  r.event_rows.reserve(count);
  r.profile.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    EnergyResult& e = results[i];
    if (!e.ok) {
      error = std::move(e.error);
      return std::nullopt;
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
  if (dispersion_missing) {
    error = dispersion_error;
    return std::nullopt;
  }

  // The windows: each event above the threshold, followed between the grid
  // energies next to each energy where it is listed.
  WindowRequest wr = request.windows;
  wr.psi_from = r.psia;
  wr.psi_to = r.psie;
  const double lo_range = wr.psi_from;
  const bool circle = full_circle(wr);
  const double hi_range = circle ? wr.psi_from + 360.0 : wr.psi_to;
  struct Blocker {
    double a = 0, b = 0;   // the psi the event passes through, unwrapped
    double margin = 0;
    double intensity = 0;
    int hs = 0, ks = 0, ls = 0;
  };
  std::vector<Blocker> blockers;
  {
    std::size_t above = 0;
    for (const PlanEvent& e : r.events) above += e.intensity > wr.threshold ? 1 : 0;
    blockers.reserve(2 * above);
  }
  std::map<std::tuple<int, int, int>, Track> tracks;
  const std::size_t n = r.energies.size();
  for (const PlanEvent& e : r.events) {
    if (!(e.intensity > wr.threshold)) continue;
    const auto key = std::make_tuple(e.hs, e.ks, e.ls);
    auto it = tracks.find(key);
    if (it == tracks.end()) it = tracks.emplace(key, track_of(*first, frame, e.hs, e.ks, e.ls)).first;
    const Track& t = it->second;
    const auto i = static_cast<std::size_t>(e.energy_index);
    // The sign of omega: the one whose position is the listed one.
    const double w = omega_at(t, frame, r.energies[i]);
    const double plus = circle_distance(e.psi, t.beta_deg + w, t.beta_deg + w);
    const double minus = circle_distance(e.psi, t.beta_deg - w, t.beta_deg - w);
    const double sign = plus <= minus ? 1.0 : -1.0;
    const double margin = wr.margin >= 0 ? wr.margin : 0.5 * std::fabs(e.fwhm);
    for (std::size_t j : {i == 0 ? i : i - 1, std::min(i + 1, n - 1)}) {
      const double w2 = omega_at(t, frame, r.energies[j]);
      double a = t.beta_deg + sign * w, b = t.beta_deg + sign * w2;
      if (a > b) std::swap(a, b);
      // the listed position itself, to its last digit
      const double listed = e.psi + 360.0 * std::round((a - e.psi) / 360.0);
      a = std::min(a, listed);
      b = std::max(b, listed);
      blockers.push_back({a, b, margin, e.intensity, e.hs, e.ks, e.ls});
    }
  }
  std::vector<MapEvent> marks;
  marks.reserve((circle ? 5 : 1) * blockers.size());
  for (const Blocker& bl : blockers) {
    // Every copy of the interval (360 degrees apart) that meets the range.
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
  WindowRequest as_marks = wr;
  as_marks.margin = -1;   // each mark's width is its blocked interval
  // Each window on its own, on the threads.
  const std::vector<PsiWindow> found = event_free_windows(marks, as_marks);
  r.windows.resize(found.size());
  pool.run(found.size(), [&](std::size_t k, int) {
    const PsiWindow& w = found[k];
    PlanWindow& pw = r.windows[k];
    pw.window = w;
    // The strongest event within a degree of either edge.
    const Blocker* edge = nullptr;
    for (const Blocker& bl : blockers) {
      const double left = circle_distance(w.from, bl.a, bl.b);
      const double right = circle_distance(w.to, bl.a, bl.b);
      const double dist = std::min(left, right);
      if (dist > 1.0 + bl.margin) continue;
      if (edge == nullptr || bl.intensity > pw.edge_intensity ||
          (bl.intensity == pw.edge_intensity && dist < pw.edge_distance)) {
        edge = &bl;
        pw.edge_intensity = bl.intensity;
        pw.edge_distance = dist;
      }
    }
    if (edge != nullptr) {
      pw.edge_event = std::to_string(edge->hs) + " " + std::to_string(edge->ks) + " " +
                      std::to_string(edge->ls);
    }
  });
  return r;
}

std::string glitch_file_name(double psi) { return "glitches_" + number(psi) + ".csv"; }

bool write_plan_files(const std::string& dir, const PlanRequest& request, const PlanResult& r,
                      std::string& error) {
  const std::filesystem::path folder(dir);
  auto put = [&](const char* name, const std::string& text) {
    return write_file_atomically((folder / name).string(), text, &error);
  };
  const std::size_t n = r.energies.size();
  std::string text = "energy,wavelength,";
  text += kEventsCsvHeader;
  text += '\n';
  {
    std::vector<std::string_view> pieces{text};
    for (const std::string& rows : r.event_rows) pieces.emplace_back(rows);
    if (!write_file_atomically((folder / "events.csv").string(), pieces, &error)) return false;
  }
  text = "energy,wavelength,fcalc,phase,intensity\n";
  for (std::size_t i = 0; i < n; ++i) {
    text += number(r.energies[i]) + "," + number(r.wavelengths[i]) + "," + shortest_decimal(r.fcalc[i]) +
            "," + shortest_decimal(r.phase[i]) + "," + shortest_decimal(r.intensity[i]) + "\n";
  }
  if (!put("primary.csv", text)) return false;
  {
    // The psi of the steps once; the lines of a batch of energies made on
    // the threads into buffers used again for the next batch, each line
    // from the psi, the energy and the intensity (the shortest decimal of
    // each real).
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
    const bool ok = write_file_atomically(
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
            map.clear();
            const std::string energy = "," + number(r.energies[i]) + ",";
            for (std::size_t j = 0; j < r.profile[i].size(); ++j) {
              map += psi_text[j];
              map += energy;
              char buf[64];
              const auto end = std::to_chars(buf, buf + sizeof buf, r.profile[i][j]).ptr;
              map.append(buf, end);
              map += '\n';
            }
          });
          for (std::size_t k = 0; k < batch; ++k) pieces.emplace_back(buffers[k]);
          next += batch;
          return true;
        },
        &error);
    if (!ok) return false;
  }
  text = "psi_from,psi_to,width,energy_from,energy_to,rank,edge_event,edge_event_intensity,"
         "edge_event_distance\n";
  int rank = 0;
  for (const PlanWindow& w : r.windows) {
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
    text += '\n';
  }
  if (!put("windows.csv", text)) return false;
  for (double psi : request.at_psi) {
    // the profile step nearest psi
    const double step = 1.0 / r.zsw;
    const long j = std::clamp(std::lround((psi - r.psia) / step), 0L, static_cast<long>(r.nstep));
    text = "energy,intensity,events\n";
    std::vector<float> values;
    std::vector<bool> marked;
    for (std::size_t i = 0; i < n; ++i) {
      std::string events;
      for (const PlanEvent& e : r.events) {
        if (static_cast<std::size_t>(e.energy_index) != i || !(e.intensity > request.windows.threshold)) continue;
        if (circle_distance(psi, e.psi, e.psi) > std::max(0.5 * e.fwhm, 0.5 * step)) continue;
        if (!events.empty()) events += ";";
        events += std::to_string(e.hs) + " " + std::to_string(e.ks) + " " + std::to_string(e.ls) + "/" +
                  std::to_string(e.hc) + " " + std::to_string(e.kc) + " " + std::to_string(e.lc);
      }
      const auto& prof = r.profile[i];
      const float v = static_cast<std::size_t>(j) < prof.size() ? prof[static_cast<std::size_t>(j)] : 0.0f;
      text += number(r.energies[i]) + "," + shortest_decimal(v) + "," + events + "\n";
      values.push_back(v);
      marked.push_back(!events.empty());
    }
    if (!put(glitch_file_name(psi).c_str(), text)) return false;
    std::string page = glitch_file_name(psi);
    page.replace(page.size() - 4, 4, ".ps");
    const std::string page_path = (folder / page).string();
    if (const int err = write_glitch_page(page_path, psi, r.energies, values, marked); err != 0) {
      error = "cannot write " + page_path + ": " + std::strerror(err);
      return false;
    }
  }
  return true;
}

}  // namespace talvo::sweep
