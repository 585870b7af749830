#include "simulation/event_search.h"

#include <algorithm>
#include <array>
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

// A position within 5 degrees of the psi range.
bool near_psi_range(const intensity_data& d, float psi) {
  return d.psia < psi + 5 && psi - 5 < d.psie;
}

// A position listed in the event table (with no visitor).
bool listed_intensity(const intensity_data& d, const EventIntensity& v) {
  return d.drumin > 0 && std::fabs(v.ipk) >= d.drumin;
}

// An event whose profile is added.
bool profiled_intensity(const intensity_data& d, const EventIntensity& v) {
  return d.zsw_in > 0 && std::fabs(v.ipk) > d.drumin001;
}

// Intensities within the range of the reals.
bool finite_intensity(const EventIntensity& v) {
  return all_finite({v.ipk, v.idet, v.idec, v.fwhm, v.absc, v.p12, v.hwl, v.hwr});
}

// Stores one position of an event; false when the table overflows.  With
// a visitor the position is handed to it and not stored.
bool store_position(intensity_data& d, const SearchFrame& f, const EventGeometry& e,
                    const EventIntensity& v, float fsec, float phis, float fcoup, float phic,
                    int extflag, float pos, float psi, const PositionVisitor* visit) {
  if (!near_psi_range(d, psi)) return true;
  ++d.nrange;
  if (visit != nullptr) {
    (*visit)(EventPosition{e.hs, e.ks, e.ls, psi, std::fabs(v.ipk)});
    return true;
  }
  if (!listed_intensity(d, v)) return true;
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
// block (runs of one plane) and the grid points per part of the profile (on
// more than one thread): fixed sizes, so that the parts, and with them every
// result, are the same for any number of threads (the profile's points do
// not depend on the parts at all).
constexpr int kPlanesPerBlock = 8;
constexpr std::size_t kEventsPerPart = 256;
constexpr long kPointsPerPart = 256;

void plane_events(const intensity_data& d, const SearchFrame& f, const PassFrame& p, int hs,
                  PlaneEvents& out) {
  out.events.clear();
  out.tested = 0;
  EventGeometry e;
  for (int ks = -d.kmax; ks <= d.kmax; ++ks) {
    int lo = 0, hi = -1;
    if (!l_range(f, p, hs, ks, d.lmax, lo, hi)) continue;
    out.tested += hi - lo + 1;
    for (int ls = lo; ls <= hi; ++ls) {
      if (!crosses_sphere(f, p, hs, ks, ls, e)) continue;
      event_angles(f, p, e);
      out.events.push_back(e);
    }
  }
}

// The storage kept in the workspace from run to run, up to this many bytes
// a vector.
constexpr std::size_t kKeptBytes = 16u << 20;

template <class T>
void release_large(std::vector<T>& v) {
  if (v.capacity() * sizeof(T) > kKeptBytes) std::vector<T>().swap(v);
}

// The parts of the block of the first `planes` planes: runs of at most
// kEventsPerPart events of one plane, in the order of the events.  Makes
// room for the events' structure factors and intensities (filled by the
// parts).  Returns the number of parts; events: the number of events.
std::size_t block_parts(EventSearchStorage& s, int planes, std::size_t& events) {
  std::size_t n = 0;
  events = 0;
  for (int p = 0; p < planes; ++p) {
    const std::size_t size = s.planes[static_cast<std::size_t>(p)].events.size();
    for (std::size_t first = 0; first < size; first += kEventsPerPart) {
      if (n == s.parts.size()) s.parts.emplace_back();
      EventPart& part = s.parts[n++];
      part.plane = p;
      part.first = first;
      part.at = events + first;
      part.count = std::min(kEventsPerPart, size - first);
    }
    events += size;
  }
  s.factors.make_room(events);
  s.intensities.make_room(events);
  s.done.make_room(events);
  return n;
}

const EventGeometry& part_event(const EventSearchStorage& s, const EventPart& part, std::size_t j) {
  return s.planes[static_cast<std::size_t>(part.plane)].events[part.first + j];
}

StructureFactorRef& unknown_ref(EventSearchStorage& s, std::size_t u) {
  EventFactors& ef = s.factors[u / 2];
  return u % 2 == 0 ? ef.sec : ef.coup;
}

// The unknown structure factors of the part ordered by the shards of their
// representatives (a stable counting sort).
void sort_by_shard(EventSearchStorage& s, EventPart& part) {
  std::array<std::uint32_t, kRequestShards + 1> count{};
  for (const std::size_t u : part.unknown) ++count[request_shard(unknown_ref(s, u)) + 1];
  for (std::size_t k = 0; k < kRequestShards; ++k) count[k + 1] += count[k];
  part.shard_begin = count;
  part.by_shard.resize(part.unknown.size());
  for (const std::size_t u : part.unknown) part.by_shard[count[request_shard(unknown_ref(s, u))]++] = u;
}

// The structure factors the events ask for: known ones from the cache,
// the others as representatives of their orbits, entered shard by shard
// (each shard in the order of the events) and summed.
void event_structure_factors(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                             EventSearchStorage& s, std::size_t parts, std::size_t events,
                             ThreadPool& pool, SimulationWork& work) {
  pool.run(parts, [&](std::size_t k, int slot) {
    EventPart& part = s.parts[k];
    part.unknown.clear();
    for (std::size_t j = 0; j < part.count; ++j) {
      const EventGeometry& e = part_event(s, part, j);
      const std::size_t i = part.at + j;
      EventFactors& ef = s.factors.emplace(i);
      if (!cached(cache, e.hs, e.ks, e.ls, ef.sec, slot)) part.unknown.push_back(2 * i);
      if (!cached(cache, e.hc, e.kc, e.lc, ef.coup, slot)) part.unknown.push_back(2 * i + 1);
    }
    sort_by_shard(s, part);
  });
  work.sf_requests += 2 * static_cast<long long>(events);
  s.shards.resize(kRequestShards);
  pool.run(kRequestShards, [&](std::size_t shard, int) {
    RequestShard& rs = s.shards[shard];
    rs.index.clear();
    rs.reps.clear();
    for (std::size_t k = 0; k < parts; ++k) {
      const EventPart& part = s.parts[k];
      for (std::uint32_t x = part.shard_begin[shard]; x < part.shard_begin[shard + 1]; ++x)
        request_in_shard(rs, unknown_ref(s, part.by_shard[x]));
    }
  });
  gather_shards(s.batch, s.shards, s.shard_offsets, pool);
  compute_wanted(d, f, cache, s.batch, pool, work);
}

// The unknown structure factors of the part numbered in the batch.
void number_in_batch(EventSearchStorage& s, const EventPart& part) {
  for (std::size_t shard = 0; shard < kRequestShards; ++shard) {
    for (std::uint32_t x = part.shard_begin[shard]; x < part.shard_begin[shard + 1]; ++x)
      unknown_ref(s, part.by_shard[x]).wanted += s.shard_offsets[shard];
  }
}

// What the part's events give when every one of them got its intensity on
// the threads: the positions near the psi range, the events of the
// profile, the reflections asked for.  part.plain stays true when none of
// them needs the serial order: none listed, every intensity finite.
void part_outcome(const intensity_data& d, StructureFactorCache& cache, const EventSearchStorage& s,
                  EventPart& part) {
  for (std::size_t j = 0; j < part.count && part.plain; ++j) {
    const EventGeometry& e = part_event(s, part, j);
    const std::size_t i = part.at + j;
    const EventIntensity& v = s.intensities[i];
    if (!finite_intensity(v)) part.plain = false;
    const float psi1 = static_cast<float>(e.psi1), psi2 = static_cast<float>(e.psi2);
    for (const float psi : {psi1, psi2}) {
      if (!near_psi_range(d, psi)) continue;
      ++part.positions_near;
      if (listed_intensity(d, v)) part.plain = false;
    }
    if (profiled_intensity(d, v))
      part.profiled.push_back({i, static_cast<float>(e.halfw), psi1, psi2, interference_phase(v.phitr)});
    part.needed += mark_needed(cache, e.hs, e.ks, e.ls) ? 1 : 0;
    part.needed += mark_needed(cache, e.hc, e.kc, e.lc) ? 1 : 0;
  }
}

// Intensities, each event on its own.  An event whose structure factors
// need the serial path gets its intensity there (done[i] stays 0), its part
// walked in the order of the events.  The storage is the workspace's, kept from
// block to block and from run to run (a plan runs a thousand in a row on
// each thread): filled afresh, not mapped afresh.
void parallel_intensities(const intensity_data& d, const PassFrame& p, StructureFactorCache& cache,
                          EventSearchStorage& s, std::size_t parts, ThreadPool& pool,
                          const PositionVisitor* visit) {
  pool.run(parts, [&](std::size_t k, int) {
    EventPart& part = s.parts[k];
    part.plain = visit == nullptr;
    part.positions_near = 0;
    part.needed = 0;
    part.profiled.clear();
    number_in_batch(s, part);
    for (std::size_t j = 0; j < part.count; ++j) {
      const std::size_t i = part.at + j;
      const EventFactors& ef = s.factors[i];
      EventIntensity& v = s.intensities.emplace(i);
      s.done.emplace(i) = 0;
      float fsec = 0, phis = 0, fcoup = 0, phic = 0;
      if (!value_if_ready(s.batch, ef.sec, fsec, phis) ||
          !value_if_ready(s.batch, ef.coup, fcoup, phic)) {
        part.plain = false;
        continue;
      }
      event_intensity(d, p, part_event(s, part, j), fsec, phis, fcoup, phic, v);
      s.done[i] = 1;
    }
    if (part.plain) part_outcome(d, cache, s, part);
    if (!part.plain) part.profiled.clear();
  });
}

// The events of a part that needs the serial order, one after the other:
// counts, faults, listed positions, and the events of the profile.  false:
// the run ends.
bool list_part_events(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                      StructureFactorCache& cache, EventSearchStorage& s, EventPart& part,
                      const PositionVisitor* visit, SimulationWork& work) {
  for (std::size_t j = 0; j < part.count; ++j) {
    const EventGeometry& e = part_event(s, part, j);
    const std::size_t i = part.at + j;
    const EventFactors& ef = s.factors[i];
    EventIntensity& v = s.intensities[i];
    ++d.nev360;
    float fsec = 0, phis = 0, fcoup = 0, phic = 0;
    if (!lookup(d, f, cache, s.batch, ef.sec, fsec, phis, work) ||
        !lookup(d, f, cache, s.batch, ef.coup, fcoup, phic, work)) {
      return false;
    }
    note_needed(cache, e.hs, e.ks, e.ls, work);
    note_needed(cache, e.hc, e.kc, e.lc, work);
    if (s.done[i] == 0) event_intensity(d, p, e, fsec, phis, fcoup, phic, v);
    const int extflag = fsec < 0.001f ? 2 : (fcoup < 0.001f ? 3 : 0);
    // Intensities beyond the range of the reals (absurd incident intensity,
    // crystal or structure factors) end the run instead of being listed.
    if (!finite_intensity(v)) {
      intensities_beyond_range(d);
      d.errflag = 1;
      return false;
    }
    const float psi1 = static_cast<float>(e.psi1), psi2 = static_cast<float>(e.psi2);
    if (!store_position(d, f, e, v, fsec, phis, fcoup, phic, extflag, 1.0f, psi1, visit) ||
        !store_position(d, f, e, v, fsec, phis, fcoup, phic, extflag, 2.0f, psi2, visit)) {
      return false;
    }
    if (visit == nullptr && profiled_intensity(d, v)) {
      part.profiled.push_back(
          {i, static_cast<float>(e.halfw), psi1, psi2, interference_phase(v.phitr)});
      d.nev_plot += 2;
      work.profile_positions += 2;
    }
  }
  return true;
}

// The events of the block in their order: a plain part by its counts, the
// others event by event.  Sets `listed` to the number of parts whose
// profiles are to be added (all, or up to the one where the run ended).
// false: the run ends.
bool list_events(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                 StructureFactorCache& cache, EventSearchStorage& s, std::size_t parts,
                 const PositionVisitor* visit, SimulationWork& work, std::size_t& listed) {
  for (std::size_t k = 0; k < parts; ++k) {
    EventPart& part = s.parts[k];
    listed = k + 1;
    work.sf_needed += part.needed;
    if (!part.plain) {
      if (!list_part_events(d, f, p, cache, s, part, visit, work)) return false;
      continue;
    }
    d.nev360 += static_cast<int>(part.count);
    d.nrange += static_cast<int>(part.positions_near);
    const auto profiled = static_cast<int>(part.profiled.size());
    d.nev_plot += 2 * profiled;
    work.profile_positions += 2 * profiled;
  }
  return true;
}

// The profiles: every part of the grid takes the events in their order,
// as the serial sum does.
void add_profiles(intensity_data& d, const EventSearchStorage& s, std::size_t parts,
                  ThreadPool& pool, SimulationWork& work) {
  const long last = profile_last_point(d);
  bool any = false;
  for (std::size_t k = 0; k < parts && !any; ++k) any = !s.parts[k].profiled.empty();
  if (!any || last < 0) return;
  const auto t0 = WorkClock::now();
  // On one thread the whole grid is one part: every point takes the
  // events in their order however the grid is cut.
  const long per_part = pool.size() > 1 ? kPointsPerPart : last + 1;
  const std::size_t gparts = static_cast<std::size_t>((last + per_part) / per_part);
  std::vector<long long> points(gparts, 0);
  float* const aint = d.aint.data();
  // The psi of the grid points, once for all the events.
  const std::vector<float> grid = profile_grid(d.zsw, d.psia, last + 1, d.options.simd);
  pool.run(gparts, [&](std::size_t gpart, int) {
    const long g0 = static_cast<long>(gpart) * per_part;
    const long g1 = std::min(last, g0 + per_part - 1);
    long long n = 0;
    for (std::size_t k = 0; k < parts; ++k) {
      for (const ProfileEvent& pe : s.parts[k].profiled)
        n += add_event_profile_points(d, aint, s.intensities[pe.event], pe.phase, pe.halfw,
                                      pe.psi1, pe.psi2, g0, g1, grid.data());
    }
    points[gpart] = n;
  });
  for (const long long n : points) work.profile_points += n;
  work.t_profile += seconds_since(t0);
}

// Everything of one block of events after their geometry: structure
// factors, intensities, the listed positions in the order of the events,
// and the profiles.  false: the run ends (the message is printed).
bool block_events(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                  StructureFactorCache& cache, EventSearchStorage& s, int planes, ThreadPool& pool,
                  const PositionVisitor* visit, SimulationWork& work) {
  std::size_t events = 0;
  const std::size_t parts = block_parts(s, planes, events);
  work.triples_events += static_cast<long long>(events);
  event_structure_factors(d, f, cache, s, parts, events, pool, work);
  parallel_intensities(d, p, cache, s, parts, pool, visit);
  std::size_t listed = 0;
  const bool ok = list_events(d, f, p, cache, s, parts, visit, work, listed);
  add_profiles(d, s, listed, pool, work);
  return ok;
}

// Gives back storage beyond what runs of the size of a plan's energies
// need, so that a large run leaves no large storage in its workspace.
void release_storage(EventSearchStorage& s) {
  if (s.factors.bytes() > kKeptBytes) s.factors.release();
  if (s.intensities.bytes() > kKeptBytes) s.intensities.release();
  if (s.done.bytes() > kKeptBytes) s.done.release();
  for (PlaneEvents& pe : s.planes) release_large(pe.events);
  std::size_t part_bytes = s.parts.capacity() * sizeof(EventPart);
  for (const EventPart& part : s.parts)
    part_bytes += (part.unknown.capacity() + part.by_shard.capacity()) * sizeof(std::size_t) +
                  part.profiled.capacity() * sizeof(ProfileEvent);
  if (part_bytes > kKeptBytes) std::vector<EventPart>().swap(s.parts);
  if (s.batch.wanted.capacity() * sizeof(WantedReflection) > kKeptBytes) s.batch = StructureFactorBatch{};
  std::size_t shard_bytes = 0;
  for (const RequestShard& rs : s.shards)
    shard_bytes += rs.reps.capacity() * sizeof(Hkl) + rs.index.size() * 32;
  if (shard_bytes > kKeptBytes) std::vector<RequestShard>().swap(s.shards);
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
  // The events of the planes, kept in the workspace with the rest of the
  // storage of the blocks.
  EventSearchStorage& storage = workspace.search;
  std::vector<PlaneEvents>& plane = storage.planes;
  if (plane.size() < static_cast<std::size_t>(kPlanesPerBlock)) plane.resize(kPlanesPerBlock);
  bool ok = true;
  for (int first = 0; first < planes && ok; first += kPlanesPerBlock) {
    const int count = std::min(kPlanesPerBlock, planes - first);
    pool.run(static_cast<std::size_t>(count), [&](std::size_t part, int) {
      plane_events(d, f, p, -d.hmax + first + static_cast<int>(part), plane[part]);
    });
    for (int i = 0; i < count; ++i) work.triples_tested += plane[static_cast<std::size_t>(i)].tested;
    ok = block_events(d, f, p, cache, storage, count, pool, visit, work) && !stop_requested_now(d);
    if (progress != nullptr) progress->update(phase, static_cast<double>(first + count) / planes);
  }
  d.nev360 = 2 * d.nev360;
  release_storage(storage);
  work.t_search += seconds_since(t0) - (work.t_sf - t_sf0) - (work.t_profile - t_prof0);
  return ok;
}

}  // namespace talvo
