#include "simulation/structure_factor_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kernel/fcalc1.h"
#include "kernel/fcalc1_n.h"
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

void store(StructureFactorCache& c, const WantedReflection& w) {
  const long long at = box_index(c, w.h, w.k, w.l);
  if (at >= 0) {
    const auto i = static_cast<std::size_t>(at);
    c.fabs[i] = w.fabs;
    c.phase[i] = w.phase;
    c.known[i] = 1;
  } else if (c.other.size() < kMaxOther) {
    c.other.emplace(key(w.h, w.k, w.l), std::make_pair(w.fabs, w.phase));
  }
}

// One structure factor through the kernel routines of the run record.
bool compute(intensity_data& d, const SearchFrame& f, WantedReflection& w) {
  if (d.radtype < 3) {
    const float stl = static_cast<float>(0.5 * std::sqrt(metric_len2(f, w.h, w.k, w.l)));
    fcalc1(d, w.h, w.k, w.l, stl, w.fabs, w.phase);
  } else {
    fcalc1_n(d, w.h, w.k, w.l, w.fabs, w.phase);
  }
  return d.errflag != 1;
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
  c.fabs.assign(n, 0.0f);
  c.phase.assign(n, 0.0f);
  c.known.assign(n, 0);
}

StructureFactorRef request(intensity_data& d, StructureFactorCache& c, StructureFactorBatch& b,
                           int h, int k, int l) {
  ++d.sim_work.sf_requests;
  StructureFactorRef r;
  const long long at = box_index(c, h, k, l);
  if (at >= 0 && c.known[static_cast<std::size_t>(at)] != 0) {
    r.fabs = c.fabs[static_cast<std::size_t>(at)];
    r.phase = c.phase[static_cast<std::size_t>(at)];
    return r;
  }
  const auto kk = key(h, k, l);
  if (at < 0) {
    if (auto it = c.other.find(kk); it != c.other.end()) {
      r.fabs = it->second.first;
      r.phase = it->second.second;
      return r;
    }
  }
  const auto [it, added] = b.index.try_emplace(kk, static_cast<int>(b.wanted.size()));
  if (added) {
    WantedReflection w;
    w.h = h;
    w.k = k;
    w.l = l;
    b.wanted.push_back(w);
  }
  r.wanted = it->second;
  return r;
}

void compute_wanted(intensity_data& d, const SearchFrame& f, StructureFactorCache& c,
                    StructureFactorBatch& b, ThreadPool& pool) {
  (void)pool;
  if (b.wanted.empty()) return;
  const auto t0 = WorkClock::now();
  d.sim_work.sf_needed += static_cast<long long>(b.wanted.size());
  // The kernel routines print their messages to the listing at once; here
  // they are kept until the serial order of the events reaches them.
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* held = open_memstream(&text, &length);
  std::FILE* const listing = d.out;
  if (held != nullptr) d.out = held;
  std::size_t seen = 0;
  for (auto& w : b.wanted) {
    ++d.sim_work.sf_computed;
    w.computed = compute(d, f, w);
    if (held != nullptr) {
      std::fflush(held);
      if (length > seen) w.message.assign(text + seen, length - seen);
      seen = length;
    }
    if (!w.computed) {
      d.errflag = 0;
      break;
    }
    store(c, w);
  }
  d.out = listing;
  if (held != nullptr) std::fclose(held);
  std::free(text);
  d.sim_work.t_sf += seconds_since(t0);
}

bool lookup(intensity_data& d, StructureFactorBatch& b, const StructureFactorRef& r, float& fabs,
            float& phase) {
  if (r.wanted < 0) {
    fabs = r.fabs;
    phase = r.phase;
    return true;
  }
  WantedReflection& w = b.wanted[static_cast<std::size_t>(r.wanted)];
  if (!w.written) {
    std::fwrite(w.message.data(), 1, w.message.size(), d.out);
    w.written = true;
  }
  if (!w.computed) {
    d.errflag = 1;
    return false;
  }
  fabs = w.fabs;
  phase = w.phase;
  return true;
}

}  // namespace talvo
