#include "simulation/structure_factor_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "kernel/fcalc1.h"
#include "kernel/fcalc1_n.h"
#include "kernel/structure_of_record.h"
#include "simulation/run_workspace.h"
#include "simulation/work_clock.h"

namespace talvo {

namespace {

// Larger boxes (about 400 MB of storage) go to the map alone.
constexpr long long kMaxBox = 40'000'000;
// The map keeps at most this many reflections (some 3 GB); beyond it the
// structure factors are computed afresh, so that a search of many millions
// of events cannot exhaust the memory.
constexpr std::size_t kMaxOther = 50'000'000;

std::uint64_t key(int h, int k, int l) {
  auto part = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v) & 0x1FFFFFu); };
  return (part(h) << 42) | (part(k) << 21) | part(l);
}

// Position of h k l in the box, or -1 outside it.
long long box_index(const StructureFactorCache& c, int h, int k, int l) {
  const int i = h - c.hlo, j = k - c.klo, m = l - c.llo;
  if (i < 0 || i >= c.nh || j < 0 || j >= c.nk || m < 0 || m >= c.nl) return -1;
  return (static_cast<long long>(i) * c.nk + j) * c.nl + m;
}

void store(StructureFactorCache& c, int h, int k, int l, float fabs, float phase) {
  const long long at = box_index(c, h, k, l);
  if (at >= 0) {
    const auto i = static_cast<std::size_t>(at);
    c.fabs[i] = fabs;
    c.phase[i] = phase;
    c.known[i] |= 1;
  } else if (c.other.size() < kMaxOther) {
    c.other.emplace(key(h, k, l), std::make_pair(fabs, phase));
  }
}

// One structure factor through the kernel routines of the run record,
// which write their messages to the listing.
bool compute(intensity_data& d, const SearchFrame& f, int h, int k, int l, float& fabs,
             float& phase, SimulationWork& work) {
  ++work.sf_computed;
  if (d.radtype < 3) {
    const float stl = static_cast<float>(0.5 * std::sqrt(metric_len2(f, h, k, l)));
    fcalc1(d, h, k, l, stl, fabs, phase);
  } else {
    fcalc1_n(d, h, k, l, fabs, phase);
  }
  return d.errflag != 1;
}

// The value of a member from the sum of its representative.
void member_value(const StructureFactorResult& rep, const OrbitMember& relation, float& fabs,
                  float& phase) {
  if (rep.status == StructureFactorStatus::beyond_range) {
    fabs = 0;
    phase = 0;
    return;
  }
  const StructureFactorResult r = related_structure_factor(rep, relation);
  fabs = r.fabs;
  phase = r.phase;
}

// True when the rotations of the group keep the lengths of the metric:
// then a reflection and its equivalents share sin(theta)/lambda.
bool metric_kept(const OrbitSymmetry& s, const SearchFrame& f) {
  double scale = 0;
  for (const auto& row : f.g)
    for (double v : row) scale = std::max(scale, std::fabs(v));
  for (const auto& r : s.r) {
    // h' = h R: G' = R G R^T.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double g = 0;
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) g += r[i][a] * f.g[a][b] * r[j][b];
        if (std::fabs(g - f.g[i][j]) > 1.0e-6 * scale) return false;
      }
    }
  }
  return true;
}

}  // namespace

void sf_cache_init(StructureFactorCache& c, const intensity_data& d) {
  c.ready = true;
  auto range = [](int lim, int p, int& lo, int& n) {
    lo = std::min(-lim, p - lim);
    n = std::max(lim, p + lim) - lo + 1;
  };
  range(d.hmax, d.hp, c.hlo, c.nh);
  range(d.kmax, d.kp, c.klo, c.nk);
  range(d.lmax, d.lp, c.llo, c.nl);
  const long long size = static_cast<long long>(c.nh) * c.nk * c.nl;
  if (size > kMaxBox) {
    c.nh = c.nk = c.nl = 0;
    return;
  }
  const auto n = static_cast<std::size_t>(size);
  c.fabs = std::make_unique_for_overwrite<float[]>(n);
  c.phase = std::make_unique_for_overwrite<float[]>(n);
  c.known.reset(static_cast<std::uint8_t*>(std::calloc(n, 1)));
  if (!c.known) throw std::bad_alloc();
}

namespace {

constexpr std::size_t kOrbitMemoMost = 1 << 16;
// Indices the key of the memo holds apart.
constexpr int kOrbitMemoIndex = 1 << 20;
// The orbits whose members are kept; scratch holds them beyond.
constexpr std::size_t kOrbitListsMost = 1 << 12;

bool memo_keyed(const StructureFactorCache& c, int h, int k, int l) {
  return c.memos != nullptr && std::abs(h) < kOrbitMemoIndex && std::abs(k) < kOrbitMemoIndex &&
         std::abs(l) < kOrbitMemoIndex;
}

OrbitKey representative(const StructureFactorCache& c, int h, int k, int l, int slot) {
  if (!memo_keyed(c, h, k, l) || slot < 0 ||
      static_cast<std::size_t>(slot) >= c.memos->representatives.size())
    return orbit_representative(c.symmetry, Hkl{h, k, l}, c.friedel);
  auto& keys = c.memos->representatives[static_cast<std::size_t>(slot)];
  const std::uint64_t at = key(h, k, l);
  if (auto it = keys.find(at); it != keys.end()) return it->second;
  const OrbitKey ok = orbit_representative(c.symmetry, Hkl{h, k, l}, c.friedel);
  if (keys.size() < kOrbitMemoMost) keys.emplace(at, ok);
  return ok;
}

// make_orbit_symmetry of v, taken from the workspace when its last run had
// the same operators and centring.
OrbitSymmetry orbit_symmetry(const StructureView& v, LastOrbitSymmetry& last) {
  auto same_ops = [&] {
    if (last.ops.size() != v.ops.size()) return false;
    for (std::size_t i = 0; i < v.ops.size(); ++i) {
      const ExactOp& a = last.ops[i];
      const ExactOp& b = v.ops[i];
      if (a.r != b.r || a.t12 != b.t12 || a.exact != b.exact) return false;
    }
    return true;
  };
  if (!(last.set && last.icent == v.icent && last.centring == v.centring && same_ops())) {
    last.set = false;
    last.symmetry = make_orbit_symmetry(v);
    last.ops = v.ops;
    last.icent = v.icent;
    last.centring = v.centring;
    last.set = true;
  }
  return last.symmetry;
}

// The memos of the workspace for the orbits of group s with friedel: kept
// when they are of the same orbits, emptied otherwise.
OrbitMemos& memos_for(OrbitMemos& m, const OrbitSymmetry& s, bool friedel) {
  const bool same = m.set && m.friedel == friedel && m.symmetry.usable == s.usable &&
                    m.symmetry.r == s.r && m.symmetry.t12 == s.t12;
  if (!same) {
    m.representatives.clear();
    m.members.clear();
    m.symmetry = s;
    m.friedel = friedel;
    m.set = true;
  }
  return m;
}

// The members of the orbit of rep as the workspace keeps them, or else
// found afresh in scratch.  Reads the memos alone: any thread.
const std::vector<OrbitMember>& orbit_members(const StructureFactorCache& c, const Hkl& rep,
                                              std::vector<OrbitMember>& scratch) {
  if (memo_keyed(c, rep[0], rep[1], rep[2])) {
    const auto& lists = c.memos->members;
    if (auto it = lists.find(key(rep[0], rep[1], rep[2])); it != lists.end()) return it->second;
  }
  reflection_orbit(c.symmetry, rep, c.friedel, scratch);
  return scratch;
}

// Keeps the members of the orbits of the clean representatives in the
// workspace, up to kOrbitListsMost orbits.  The calling thread alone.
void keep_orbit_members(StructureFactorCache& c, const StructureFactorBatch& b) {
  if (c.memos == nullptr) return;
  auto& lists = c.memos->members;
  for (const WantedReflection& w : b.wanted) {
    if (lists.size() >= kOrbitListsMost) return;
    if (!w.clean || !memo_keyed(c, w.rep[0], w.rep[1], w.rep[2])) continue;
    const std::uint64_t at = key(w.rep[0], w.rep[1], w.rep[2]);
    if (lists.count(at) != 0) continue;
    std::vector<OrbitMember> members;
    reflection_orbit(c.symmetry, w.rep, c.friedel, members);
    lists.emplace(at, std::move(members));
  }
}

// A member of an orbit outside the box, for the map.
struct OutsideValue {
  std::uint64_t at;
  float fabs, phase;
};

// The members of the clean orbits of the batch into the cache: those in the
// box on the threads (the orbits are disjoint, so no two write one place),
// those outside it afterwards in the order of the batch.
void store_members(StructureFactorCache& c, const StructureFactorBatch& b, ThreadPool& pool,
                   SimulationWork& work) {
  constexpr std::size_t kPerPart = 64;
  const std::size_t parts = (b.wanted.size() + kPerPart - 1) / kPerPart;
  std::vector<std::vector<OrbitMember>> scratch(static_cast<std::size_t>(pool.size()));
  std::vector<std::vector<OutsideValue>> outside(parts);
  std::vector<long long> clean(parts, 0);
  pool.run(parts, [&](std::size_t part, int slot) {
    const std::size_t i1 = std::min(b.wanted.size(), (part + 1) * kPerPart);
    for (std::size_t i = part * kPerPart; i < i1; ++i) {
      const WantedReflection& w = b.wanted[i];
      if (!w.clean) continue;
      ++clean[part];
      for (const OrbitMember& m : orbit_members(c, w.rep, scratch[static_cast<std::size_t>(slot)])) {
        float fabs = 0, phase = 0;
        member_value(w.result, m, fabs, phase);
        const auto& [h, k, l] = m.hkl;
        const long long at = box_index(c, h, k, l);
        if (at >= 0) {
          const auto u = static_cast<std::size_t>(at);
          c.fabs[u] = fabs;
          c.phase[u] = phase;
          c.known[u] |= 1;
        } else {
          outside[part].push_back({key(h, k, l), fabs, phase});
        }
      }
    }
  });
  for (std::size_t part = 0; part < parts; ++part) {
    work.sf_computed += clean[part];
    for (const OutsideValue& o : outside[part])
      if (c.other.size() < kMaxOther) c.other.emplace(o.at, std::make_pair(o.fabs, o.phase));
  }
  keep_orbit_members(c, b);
}

}  // namespace

void sf_cache_structure(StructureFactorCache& c, const intensity_data& d, const SearchFrame& f,
                        RunWorkspace& workspace) {
  if (c.view) return;
  try {
    std::shared_ptr<const StructureView> view = d.structure;
    if (!view) view = std::make_shared<const StructureView>(make_structure_view(d));
    c.symmetry = orbit_symmetry(*view, workspace.last_symmetry);
    if (c.symmetry.usable && !metric_kept(c.symmetry, f)) c.symmetry.usable = false;
    c.friedel = d.radtype == 3 || !view_has_dispersion_imaginary(*view);
    c.memos = &memos_for(workspace.orbits, c.symmetry, c.friedel);
    c.view = std::move(view);
  } catch (const std::exception&) {
    // No memory for the view: fcalc1 and fcalc1_n report it in their turn.
    c.view.reset();
  }
}

void sf_cache_slots(StructureFactorCache& c, int slots) {
  if (c.memos != nullptr && c.memos->representatives.size() < static_cast<std::size_t>(slots))
    c.memos->representatives.resize(static_cast<std::size_t>(slots));
}

bool cached(const StructureFactorCache& c, int h, int k, int l, StructureFactorRef& ref, int slot) {
  const long long at = box_index(c, h, k, l);
  if (at >= 0 && (c.known[static_cast<std::size_t>(at)] & 1) != 0) {
    ref.fabs = c.fabs[static_cast<std::size_t>(at)];
    ref.phase = c.phase[static_cast<std::size_t>(at)];
    ref.wanted = -1;
    return true;
  }
  if (at < 0) {
    if (auto it = c.other.find(key(h, k, l)); it != c.other.end()) {
      ref.fabs = it->second.first;
      ref.phase = it->second.second;
      ref.wanted = -1;
      return true;
    }
  }
  if (c.view) {
    const OrbitKey ok = representative(c, h, k, l, slot);
    ref.relation = ok.to_query;
    ref.rep = ok.rep;
  } else {
    ref.relation = OrbitMember{Hkl{h, k, l}, 0, false};
    ref.rep = Hkl{h, k, l};
  }
  ref.wanted = -2;
  return false;
}

std::size_t request_shard(const StructureFactorRef& ref) {
  const std::uint64_t k = key(ref.rep[0], ref.rep[1], ref.rep[2]);
  static_assert(kRequestShards == 64);
  return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 58);
}

void request_in_shard(RequestShard& s, StructureFactorRef& ref) {
  const Hkl& rep = ref.rep;
  const auto [it, added] =
      s.index.try_emplace(key(rep[0], rep[1], rep[2]), static_cast<int>(s.reps.size()));
  if (added) s.reps.push_back(rep);
  ref.wanted = it->second;
}

void gather_shards(StructureFactorBatch& b, const std::vector<RequestShard>& shards,
                   std::vector<int>& offsets, ThreadPool& pool) {
  offsets.assign(shards.size(), 0);
  std::size_t total = 0;
  for (std::size_t s = 0; s < shards.size(); ++s) {
    offsets[s] = static_cast<int>(total);
    total += shards[s].reps.size();
  }
  // Each entry is set afresh on the threads: the list keeps its values
  // from block to block only to spare their construction.
  b.wanted.resize(total);
  pool.run(shards.size(), [&](std::size_t s, int) {
    const std::vector<Hkl>& reps = shards[s].reps;
    WantedReflection* const w = b.wanted.data() + offsets[s];
    for (std::size_t j = 0; j < reps.size(); ++j) {
      w[j] = WantedReflection{};
      w[j].rep = reps[j];
    }
  });
}

bool mark_needed(StructureFactorCache& c, int h, int k, int l) {
  const long long at = box_index(c, h, k, l);
  if (at < 0) return false;
  std::atomic_ref<std::uint8_t> m(c.known[static_cast<std::size_t>(at)]);
  // Most reflections are asked for again: a read settles those.
  if ((m.load(std::memory_order_relaxed) & 2) != 0) return false;
  return (m.fetch_or(2, std::memory_order_relaxed) & 2) == 0;
}

void note_needed(StructureFactorCache& c, int h, int k, int l, SimulationWork& work) {
  if (mark_needed(c, h, k, l)) ++work.sf_needed;
}

void compute_wanted(const DeckAsRead& d, const SearchFrame& f, StructureFactorCache& c,
                    StructureFactorBatch& b, ThreadPool& pool, SimulationWork& work) {
  if (b.wanted.empty() || !c.view) return;
  const auto t0 = WorkClock::now();
  constexpr std::size_t kPerPart = 16;
  const std::size_t parts = (b.wanted.size() + kPerPart - 1) / kPerPart;
  std::vector<StructureFactorScratch> scratch(static_cast<std::size_t>(pool.size()));
  const StructureView& view = *c.view;
  const bool xray = d.radtype < 3;
  pool.run(parts, [&](std::size_t part, int slot) {
    StructureFactorScratch& s = scratch[static_cast<std::size_t>(slot)];
    const std::size_t i1 = std::min(b.wanted.size(), (part + 1) * kPerPart);
    for (std::size_t i = part * kPerPart; i < i1; ++i) {
      WantedReflection& w = b.wanted[i];
      const auto& [h, k, l] = w.rep;
      try {
        if (xray) {
          const float stl = static_cast<float>(0.5 * std::sqrt(metric_len2(f, h, k, l)));
          if (stl > 6.0f) {
            w.result = StructureFactorResult{};
            w.result.status = StructureFactorStatus::beyond_range;
            w.clean = true;
            continue;
          }
          w.result = xray_structure_factor(view, h, k, l, stl, s);
        } else {
          w.result = neutron_structure_factor(view, h, k, l, s);
        }
        w.clean = w.result.status == StructureFactorStatus::ok && s.faults.empty();
      } catch (const std::exception&) {   // no memory for the work storage
        w.clean = false;
      }
    }
  });
  store_members(c, b, pool, work);
  work.t_sf += seconds_since(t0);
}

bool value_if_ready(const StructureFactorBatch& b, const StructureFactorRef& ref, float& fabs,
                    float& phase) {
  if (ref.wanted < 0) {
    fabs = ref.fabs;
    phase = ref.phase;
    return true;
  }
  const WantedReflection& w = b.wanted[static_cast<std::size_t>(ref.wanted)];
  if (!w.clean) return false;
  member_value(w.result, ref.relation, fabs, phase);
  return true;
}

bool lookup(intensity_data& d, const SearchFrame& f, StructureFactorCache& c,
            const StructureFactorBatch& b, const StructureFactorRef& ref, float& fabs,
            float& phase, SimulationWork& work) {
  if (ref.wanted < 0) {
    fabs = ref.fabs;
    phase = ref.phase;
    return true;
  }
  if (value_if_ready(b, ref, fabs, phase)) return true;
  // Met before in this block: the stored value.
  const auto& [h, k, l] = ref.relation.hkl;
  StructureFactorRef again;
  const long long at = box_index(c, h, k, l);
  if ((at >= 0 && (c.known[static_cast<std::size_t>(at)] & 1) != 0) ||
      (at < 0 && c.other.count(key(h, k, l)) != 0)) {
    cached(c, h, k, l, again);
    fabs = again.fabs;
    phase = again.phase;
    return true;
  }
  const auto t0 = WorkClock::now();
  const bool ok = compute(d, f, h, k, l, fabs, phase, work);
  work.t_sf += seconds_since(t0);
  if (ok) store(c, h, k, l, fabs, phase);
  return ok;
}

}  // namespace talvo
