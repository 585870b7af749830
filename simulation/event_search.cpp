#include "simulation/event_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "record/messages.h"
#include "simulation/event_intensity.h"
#include "simulation/profile.h"
#include "simulation/profile_simd.h"
#include "simulation/run_workspace.h"
#include "simulation/work_clock.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// The range of the innermost index l for which the triple (h, k, l) can
// pass the projection and limiting-sphere tests; one step wider on either
// side than the exact bounds, so that the tests themselves decide.
bool l_range(const SearchFrame& f, const PassFrame& p, int h, int k, int lmax, int& lo, int& hi) {
  double a = -lmax, b = lmax;
  // Projection on Hp, linear in l.
  const double base = h * f.gh[0] + k * f.gh[1];
  const double slope = f.gh[2];
  if (std::fabs(slope) > 1.0e-12) {
    double u = (p.pmin / f.dprim - base) / slope;
    double v = (p.pmax / f.dprim - base) / slope;
    if (u > v) std::swap(u, v);
    a = std::max(a, u);
    b = std::min(b, v);
  }
  // Limiting sphere, quadratic in l.
  const double c2 = f.g[2][2];
  const double c1 = h * f.g[0][2] + k * f.g[1][2];
  const double c0 = h * (f.g[0][0] * h + f.g[0][1] * k) + k * (f.g[1][0] * h + f.g[1][1] * k);
  if (c2 > 0) {
    const double disc = c1 * c1 - c2 * (c0 - p.lim2);
    const double tol = 1.0e-9 * (c1 * c1 + c2 * std::fabs(c0 - p.lim2));
    if (disc < -tol) return false;
    const double r = std::sqrt(std::max(disc, 0.0));
    a = std::max(a, (-c1 - r) / c2);
    b = std::min(b, (-c1 + r) / c2);
  }
  if (a > b + 2) return false;
  lo = std::max(-lmax, static_cast<int>(std::floor(a)) - 1);
  hi = std::min(lmax, static_cast<int>(std::ceil(b)) + 1);
  return lo <= hi;
}

void too_many_events(intensity_data& d) {
  static const Layout lay{
      "' the number of output lines is to large',/,' please increase drumin on the seventh input "
      "line'"};
  write_records(d.out, lay, {});
  d.errflag = 1;
}

// Stores one position of an event; false when the table overflows.  With
// a visitor the position is handed to it and not stored.
bool store_position(intensity_data& d, const SearchFrame& f, const EventGeometry& e,
                    const EventIntensity& v, float fsec, float phis, float fcoup, float phic,
                    int extflag, float pos, float psi, const PositionVisitor* visit) {
  if (!(d.psia < psi + 5 && psi - 5 < d.psie)) return true;
  ++d.nrange;
  if (visit != nullptr) {
    (*visit)(EventPosition{e.hs, e.ks, e.ls, psi, std::fabs(v.ipk)});
    return true;
  }
  if (!(d.drumin > 0 && std::fabs(v.ipk) >= d.drumin)) return true;
  ++d.nlist;
  if (d.nlist > kEventTableSize) {
    too_many_events(d);
    return false;
  }
  EventRecord& r = d.evtab[static_cast<std::size_t>(d.nlist - 1)];
  r = EventRecord{};
  r.hs = static_cast<float>(e.hs);
  r.ks = static_cast<float>(e.ks);
  r.ls = static_cast<float>(e.ls);
  r.fsec = fsec;
  r.ths = static_cast<float>(e.ths);
  r.hc = static_cast<float>(e.hc);
  r.kc = static_cast<float>(e.kc);
  r.lc = static_cast<float>(e.lc);
  r.fcoup = fcoup;
  r.thc = static_cast<float>(e.thc);
  const float qfac = d.pass_frame.qfac;
  r.iumw = qfac * qfac * v.idet;
  r.iauf = qfac * qfac * v.idec;
  r.p12 = v.p12;
  r.absc = v.absc;
  r.pos = pos;
  r.fwhm = v.fwhm;
  r.halfw = static_cast<float>(e.halfw);
  r.psi = psi;
  r.phis = phis;
  r.phic = phic;
  if (d.pass == 0) {
    r.beta = static_cast<float>(e.beta);
    r.hs2 = static_cast<float>(e.hs2);
    r.hp2 = static_cast<float>(f.hp_len * f.hp_len);
    r.hpproj = static_cast<float>(f.hp_len * e.proj);
    r.perp2 = static_cast<float>(e.perp2);
    r.extflag = static_cast<float>(extflag);
  }
  return true;
}

// Index planes hs whose events form one block, and events per part of the
// intensity and the grid points per part of the profile (on more than one
// thread): fixed sizes, so that the parts, and with them every result, are
// the same for any number of threads (the profile's points do not depend on
// the parts at all).
constexpr int kPlanesPerBlock = 8;
constexpr std::size_t kEventsPerPart = 256;
constexpr long kPointsPerPart = 256;

void plane_events(const intensity_data& d, const SearchFrame& f, const PassFrame& p, int hs,
                  PlaneEvents& out) {
  out.events.clear();
  out.tested = 0;
  FoundEvent fe;
  for (int ks = -d.kmax; ks <= d.kmax; ++ks) {
    int lo = 0, hi = -1;
    if (!l_range(f, p, hs, ks, d.lmax, lo, hi)) continue;
    out.tested += hi - lo + 1;
    for (int ls = lo; ls <= hi; ++ls) {
      if (!crosses_sphere(f, p, hs, ks, ls, fe.e)) continue;
      event_angles(f, p, fe.e);
      out.events.push_back(fe);
    }
  }
}

// An event of the block that adds its profile.
struct ProfileEvent {
  std::size_t event;
  float halfw, psi1, psi2;
  InterferencePhase phase;
};

// The storage kept in the workspace from run to run, up to this many bytes
// a vector.
constexpr std::size_t kKeptBytes = 16u << 20;

template <class T>
void release_large(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(v);
}

// The structure factors the events ask for: known ones from the cache,
// the others as representatives of their orbits, entered in the order of
// the events.
void event_structure_factors(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                             std::vector<FoundEvent>& ev, ThreadPool& pool, SimulationWork& work,
                             StructureFactorBatch& batch) {
  const std::size_t parts = (ev.size() + kEventsPerPart - 1) / kEventsPerPart;
  pool.run(parts, [&](std::size_t part, int slot) {
    const std::size_t i1 = std::min(ev.size(), (part + 1) * kEventsPerPart);
    for (std::size_t i = part * kEventsPerPart; i < i1; ++i) {
      FoundEvent& fe = ev[i];
      cached(cache, fe.e.hs, fe.e.ks, fe.e.ls, fe.sec, slot);
      cached(cache, fe.e.hc, fe.e.kc, fe.e.lc, fe.coup, slot);
    }
  });
  for (auto& fe : ev) {
    work.sf_requests += 2;
    if (fe.sec.wanted == -2) request(batch, fe.sec);
    if (fe.coup.wanted == -2) request(batch, fe.coup);
  }
  compute_wanted(d, f, cache, batch, pool, work);
}

// Intensities, each event on its own.  An event whose structure factors
// need the serial path gets its intensity there (done[i] stays 0).
// The storage is the workspace's, kept from block to block and from run
// to run (a plan runs a thousand in a row on each thread): filled afresh,
// not mapped afresh.  The parts on the pool's threads reach it through
// the references.
void parallel_intensities(const intensity_data& d, const PassFrame& p, const std::vector<FoundEvent>& ev,
                          const StructureFactorBatch& batch, ThreadPool& pool, EventSearchStorage& storage) {
  std::vector<EventIntensity>& vs = storage.intensities;
  std::vector<std::uint8_t>& done = storage.done;
  vs.assign(ev.size(), EventIntensity{});
  done.assign(ev.size(), 0);
  const std::size_t parts = (ev.size() + kEventsPerPart - 1) / kEventsPerPart;
  pool.run(parts, [&](std::size_t part, int) {
    const std::size_t i1 = std::min(ev.size(), (part + 1) * kEventsPerPart);
    for (std::size_t i = part * kEventsPerPart; i < i1; ++i) {
      const FoundEvent& fe = ev[i];
      float fsec = 0, phis = 0, fcoup = 0, phic = 0;
      if (!value_if_ready(batch, fe.sec, fsec, phis) ||
          !value_if_ready(batch, fe.coup, fcoup, phic))
        continue;
      event_intensity(d, p, fe.e, fsec, phis, fcoup, phic, vs[i]);
      done[i] = 1;
    }
  });
}

// The events in their order: counts, faults, listed positions, and the
// events of the profile.  false: the run ends.
bool list_events(intensity_data& d, const SearchFrame& f, const PassFrame& p, StructureFactorCache& cache,
                 const StructureFactorBatch& batch, EventSearchStorage& storage, const PositionVisitor* visit,
                 SimulationWork& work, std::vector<ProfileEvent>& profiled) {
  const std::vector<FoundEvent>& ev = storage.events;
  std::vector<EventIntensity>& vs = storage.intensities;
  const std::vector<std::uint8_t>& done = storage.done;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    const FoundEvent& fe = ev[i];
    EventIntensity& v = vs[i];
    ++d.nev360;
    float fsec = 0, phis = 0, fcoup = 0, phic = 0;
    if (!lookup(d, f, cache, batch, fe.sec, fsec, phis, work) ||
        !lookup(d, f, cache, batch, fe.coup, fcoup, phic, work)) {
      return false;
    }
    note_needed(cache, fe.e.hs, fe.e.ks, fe.e.ls, work);
    note_needed(cache, fe.e.hc, fe.e.kc, fe.e.lc, work);
    if (done[i] == 0) event_intensity(d, p, fe.e, fsec, phis, fcoup, phic, v);
    const int extflag = fsec < 0.001f ? 2 : (fcoup < 0.001f ? 3 : 0);
    // Intensities beyond the range of the reals (absurd incident intensity,
    // crystal or structure factors) end the run instead of being listed.
    if (!all_finite({v.ipk, v.idet, v.idec, v.fwhm, v.absc, v.p12, v.hwl, v.hwr})) {
      intensities_beyond_range(d);
      d.errflag = 1;
      return false;
    }
    const float psi1 = static_cast<float>(fe.e.psi1), psi2 = static_cast<float>(fe.e.psi2);
    if (!store_position(d, f, fe.e, v, fsec, phis, fcoup, phic, extflag, 1.0f, psi1, visit) ||
        !store_position(d, f, fe.e, v, fsec, phis, fcoup, phic, extflag, 2.0f, psi2, visit)) {
      return false;
    }
    if (visit == nullptr && d.zsw_in > 0 && std::fabs(v.ipk) > d.drumin001) {
      profiled.push_back(
          {i, static_cast<float>(fe.e.halfw), psi1, psi2, interference_phase(v.phitr)});
      d.nev_plot += 2;
      work.profile_positions += 2;
    }
  }
  return true;
}

// The profiles: every part of the grid takes the events in their order,
// as the serial sum does.
void add_profiles(intensity_data& d, const std::vector<EventIntensity>& vs,
                  const std::vector<ProfileEvent>& profiled, ThreadPool& pool, SimulationWork& work) {
  const long last = profile_last_point(d);
  if (profiled.empty() || last < 0) return;
  const auto t0 = WorkClock::now();
  // On one thread the whole grid is one part: every point takes the
  // events in their order however the grid is cut.
  const long per_part = pool.size() > 1 ? kPointsPerPart : last + 1;
  const std::size_t gparts = static_cast<std::size_t>((last + per_part) / per_part);
  std::vector<long long> points(gparts, 0);
  float* const aint = d.aint.data();
  // The psi of the grid points, once for all the events.
  const std::vector<float> grid = profile_grid(d.zsw, d.psia, last + 1);
  pool.run(gparts, [&](std::size_t part, int) {
    const long g0 = static_cast<long>(part) * per_part;
    const long g1 = std::min(last, g0 + per_part - 1);
    long long n = 0;
    for (const ProfileEvent& pe : profiled)
      n += add_event_profile_points(d, aint, vs[pe.event], pe.phase, pe.halfw, pe.psi1, pe.psi2,
                                    g0, g1, grid.data());
    points[part] = n;
  });
  for (const long long n : points) work.profile_points += n;
  work.t_profile += seconds_since(t0);
}

// Everything of one block of events after their geometry: structure
// factors, intensities, the listed positions in the order of the events,
// and the profiles.  false: the run ends (the message is printed).
bool block_events(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                  StructureFactorCache& cache, EventSearchStorage& storage, ThreadPool& pool,
                  const PositionVisitor* visit, SimulationWork& work) {
  StructureFactorBatch batch;
  event_structure_factors(d, f, cache, storage.events, pool, work, batch);
  parallel_intensities(d, p, storage.events, batch, pool, storage);
  std::vector<ProfileEvent> profiled;
  const bool ok = list_events(d, f, p, cache, batch, storage, visit, work, profiled);
  add_profiles(d, storage.intensities, profiled, pool, work);
  release_large(storage.intensities);
  release_large(storage.done);
  return ok;
}

// The index limits of the pass: INT(2 k0 a) and so on.
void index_limits(intensity_data& d) {
  const float k0 = static_cast<float>(d.pass_frame.k0);
  d.hmax = static_cast<int>(2 * k0 * d.a_cell);
  d.kmax = static_cast<int>(2 * k0 * d.b_cell);
  d.lmax = static_cast<int>(2 * k0 * d.c_cell);
}

}  // namespace

bool event_search(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                  RunWorkspace& workspace, SimulationWork& work, ThreadPool* threads,
                  Progress* progress, const PositionVisitor* visit) {
  const PassFrame& p = d.pass_frame;
  const auto t0 = WorkClock::now();
  const double t_sf0 = work.t_sf, t_prof0 = work.t_profile;
  index_limits(d);
  if (!cache.ready) {
    sf_cache_init(cache, d);
    sf_cache_structure(cache, d, f, workspace);
  }
  d.nev360 = 0;
  d.nlist = 0;
  d.nrange = 0;
  d.evtab.assign(kEventTableSize, EventRecord{});
  static const Layout blank{"/,/"};
  write_records(d.out, blank, {});

  work.triples_box += static_cast<long long>(2 * d.hmax + 1) * (2 * d.kmax + 1) *
                            (2 * d.lmax + 1);
  ThreadPool serial(1);
  ThreadPool& pool = threads != nullptr ? *threads : serial;
  sf_cache_slots(cache, pool.size());
  const std::string phase = "pass " + std::to_string(d.pass + 1) + ", event search";
  const int planes = 2 * d.hmax + 1;
  // The events of the planes and of the block, kept in the workspace as
  // the intensities of block_events are.
  EventSearchStorage& storage = workspace.search;
  std::vector<PlaneEvents>& plane = storage.planes;
  std::vector<FoundEvent>& ev = storage.events;
  if (plane.size() < static_cast<std::size_t>(kPlanesPerBlock)) plane.resize(kPlanesPerBlock);
  bool ok = true;
  for (int first = 0; first < planes && ok; first += kPlanesPerBlock) {
    const int count = std::min(kPlanesPerBlock, planes - first);
    pool.run(static_cast<std::size_t>(count), [&](std::size_t part, int) {
      plane_events(d, f, p, -d.hmax + first + static_cast<int>(part), plane[part]);
    });
    ev.clear();
    std::size_t found = 0;
    for (int i = 0; i < count; ++i) found += plane[static_cast<std::size_t>(i)].events.size();
    ev.reserve(found);
    for (int i = 0; i < count; ++i) {
      work.triples_tested += plane[static_cast<std::size_t>(i)].tested;
      const auto& pe = plane[static_cast<std::size_t>(i)].events;
      ev.insert(ev.end(), pe.begin(), pe.end());
    }
    work.triples_events += static_cast<long long>(ev.size());
    ok = block_events(d, f, p, cache, storage, pool, visit, work) && !stop_requested_now(d);
    if (progress != nullptr) progress->update(phase, static_cast<double>(first + count) / planes);
  }
  d.nev360 = 2 * d.nev360;
  // Storage beyond what runs of the size of a plan's energies need is
  // given back, so that a large run leaves no large storage in its workspace.
  release_large(ev);
  for (PlaneEvents& pe : plane) release_large(pe.events);
  work.t_search += seconds_since(t0) - (work.t_sf - t_sf0) - (work.t_profile - t_prof0);
  return ok;
}

}  // namespace talvo
