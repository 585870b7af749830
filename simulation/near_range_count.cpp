#include "simulation/near_range_count.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernel/structure_of_record.h"
#include "simulation/event_intensity.h"
#include "simulation/skipped_event_faults.h"
#include "util/all_finite.h"

namespace talvo {

namespace {

// One triple that crosses the sphere near the psi range, with its
// structure factors.
struct FoundEvent {
  EventGeometry e;
  StructureFactorRef sec, coup;
};

// Index planes hs whose events form one block, and events per part of the
// work on the threads.
constexpr int kPlanesPerBlock = 16;
constexpr std::size_t kEventsPerPart = 256;

// Within 5 degrees of the psi range, compared as the search stores a
// position (its psi as a 32-bit real).
bool near_range(const intensity_data& d, double psi) {
  const float x = static_cast<float>(psi);
  return d.psia < x + 5 && x - 5 < d.psie;
}

// The events of plane hs with a position near the psi range, in the order
// of ks and ls.
void plane_events_near_range(const intensity_data& d, const SearchFrame& f, const PassFrame& p, int hs,
                             std::vector<FoundEvent>& out) {
  out.clear();
  FoundEvent fe;
  for (int ks = -d.kmax; ks <= d.kmax; ++ks) {
    for (int ls = -d.lmax; ls <= d.lmax; ++ls) {
      if (!crosses_sphere(f, p, hs, ks, ls, fe.e)) continue;
      event_angles(f, p, fe.e);
      if (near_range(d, fe.e.psi1) || near_range(d, fe.e.psi2)) out.push_back(fe);
    }
  }
}

// The structure factors of the block's events: known ones from the cache,
// the representatives of the others summed on the threads.
void block_structure_factors(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                             std::vector<FoundEvent>& ev, ThreadPool& pool, SimulationWork& work,
                             StructureFactorBatch& batch) {
  const std::size_t parts = (ev.size() + kEventsPerPart - 1) / kEventsPerPart;
  pool.run(parts, [&](std::size_t part, int slot) {
    const std::size_t i1 = std::min(ev.size(), (part + 1) * kEventsPerPart);
    for (std::size_t i = part * kEventsPerPart; i < i1; ++i) {
      cached(cache, ev[i].e.hs, ev[i].e.ks, ev[i].e.ls, ev[i].sec, slot);
      cached(cache, ev[i].e.hc, ev[i].e.kc, ev[i].e.lc, ev[i].coup, slot);
    }
  });
  // The representatives not yet known, entered in the order of the events
  // into the shards of the batch, then numbered in the batch.
  std::vector<RequestShard> shards(kRequestShards);
  std::vector<StructureFactorRef*> asked;
  for (FoundEvent& fe : ev) {
    for (StructureFactorRef* ref : {&fe.sec, &fe.coup}) {
      if (ref->wanted != -2) continue;
      request_in_shard(shards[request_shard(*ref)], *ref);
      asked.push_back(ref);
    }
  }
  std::vector<int> offsets;
  gather_shards(batch, shards, offsets, pool);
  for (StructureFactorRef* ref : asked) ref->wanted += offsets[request_shard(*ref)];
  compute_wanted(d, f, cache, batch, pool, work);
}

// The intensities of the events whose structure factors are known.
void block_intensities(const intensity_data& d, const PassFrame& p, const std::vector<FoundEvent>& ev,
                       const StructureFactorBatch& batch, ThreadPool& pool,
                       std::vector<EventIntensity>& vs, std::vector<std::uint8_t>& done) {
  vs.assign(ev.size(), EventIntensity{});
  done.assign(ev.size(), 0);
  const std::size_t parts = (ev.size() + kEventsPerPart - 1) / kEventsPerPart;
  pool.run(parts, [&](std::size_t part, int) {
    const std::size_t i1 = std::min(ev.size(), (part + 1) * kEventsPerPart);
    for (std::size_t i = part * kEventsPerPart; i < i1; ++i) {
      float fsec = 0, phis = 0, fcoup = 0, phic = 0;
      if (!value_if_ready(batch, ev[i].sec, fsec, phis) || !value_if_ready(batch, ev[i].coup, fcoup, phic))
        continue;
      event_intensity(d, p, ev[i].e, fsec, phis, fcoup, phic, vs[i]);
      done[i] = 1;
    }
  });
}

// The positions of the block's events in their order; false where an
// event ends the run (a structure factor without a value, intensities
// beyond the range of the reals).
bool visit_block(intensity_data& d, const SearchFrame& f, const PassFrame& p, StructureFactorCache& cache,
                 const StructureFactorBatch& batch, const std::vector<FoundEvent>& ev,
                 std::vector<EventIntensity>& vs, const std::vector<std::uint8_t>& done,
                 SimulationWork& work, const PositionVisitor& visit) {
  for (std::size_t i = 0; i < ev.size(); ++i) {
    const FoundEvent& fe = ev[i];
    EventIntensity& v = vs[i];
    float fsec = 0, phis = 0, fcoup = 0, phic = 0;
    if (!lookup(d, f, cache, batch, fe.sec, fsec, phis, work) ||
        !lookup(d, f, cache, batch, fe.coup, fcoup, phic, work))
      return false;
    if (done[i] == 0) event_intensity(d, p, fe.e, fsec, phis, fcoup, phic, v);
    if (!all_finite({v.ipk, v.idet, v.idec, v.fwhm, v.absc, v.p12, v.hwl, v.hwr})) return false;
    for (const double psi : {fe.e.psi1, fe.e.psi2}) {
      if (near_range(d, psi)) visit(EventPosition{fe.e.hs, fe.e.ks, fe.e.ls, static_cast<float>(psi), std::fabs(v.ipk)});
    }
  }
  return true;
}

}  // namespace

NearRangeCount count_near_range(intensity_data& d, const SearchFrame& f, const PassFrame& p,
                                StructureFactorCache& cache, RunWorkspace& workspace,
                                ThreadPool& pool, const PositionVisitor& visit) {
  // The index limits of the pass, as the search sets them.
  const float k0 = static_cast<float>(p.k0);
  d.hmax = static_cast<int>(2 * k0 * d.a_cell);
  d.kmax = static_cast<int>(2 * k0 * d.b_cell);
  d.lmax = static_cast<int>(2 * k0 * d.c_cell);
  const StructureView* view = run_structure_view(d);
  if (view == nullptr || !events_cannot_fault(d, *view, p)) return NearRangeCount::undecided;
  if (!cache.ready) {
    sf_cache_init(cache, d);
    sf_cache_structure(cache, d, f, workspace);
  }
  sf_cache_slots(cache, pool.size());
  SimulationWork work;   // not reported
  std::vector<std::vector<FoundEvent>> planes(kPlanesPerBlock);
  std::vector<FoundEvent> ev;
  std::vector<EventIntensity> vs;
  std::vector<std::uint8_t> done;
  const int count = 2 * d.hmax + 1;
  for (int first = 0; first < count; first += kPlanesPerBlock) {
    const int n = std::min(kPlanesPerBlock, count - first);
    pool.run(static_cast<std::size_t>(n), [&](std::size_t part, int) {
      plane_events_near_range(d, f, p, -d.hmax + first + static_cast<int>(part), planes[part]);
    });
    ev.clear();
    for (int i = 0; i < n; ++i) {
      const auto& pe = planes[static_cast<std::size_t>(i)];
      ev.insert(ev.end(), pe.begin(), pe.end());
    }
    StructureFactorBatch batch;
    block_structure_factors(d, f, cache, ev, pool, work, batch);
    block_intensities(d, p, ev, batch, pool, vs, done);
    if (!visit_block(d, f, p, cache, batch, ev, vs, done, work, visit)) return NearRangeCount::ended;
  }
  return NearRangeCount::counted;
}

}  // namespace talvo
