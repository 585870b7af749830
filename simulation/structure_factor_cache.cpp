#include "simulation/structure_factor_cache.h"

#include <algorithm>
#include <cmath>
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

bool compute(intensity_data& d, const SearchFrame& f, int h, int k, int l, float& fabs,
             float& phase) {
  const auto t0 = WorkClock::now();
  if (d.radtype < 3) {
    const float stl = static_cast<float>(0.5 * std::sqrt(metric_len2(f, h, k, l)));
    fcalc1(d, h, k, l, stl, fabs, phase);
  } else {
    fcalc1_n(d, h, k, l, fabs, phase);
  }
  ++d.sim_work.sf_computed;
  d.sim_work.t_sf += seconds_since(t0);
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

bool structure_factor(intensity_data& d, const SearchFrame& f, StructureFactorCache& c, int h,
                      int k, int l, float& fabs, float& phase) {
  ++d.sim_work.sf_requests;
  const int i = h - c.hlo, j = k - c.klo, m = l - c.llo;
  if (i >= 0 && i < c.nh && j >= 0 && j < c.nk && m >= 0 && m < c.nl) {
    const auto at = (static_cast<std::size_t>(i) * static_cast<std::size_t>(c.nk) +
                     static_cast<std::size_t>(j)) * static_cast<std::size_t>(c.nl) +
                    static_cast<std::size_t>(m);
    if (c.known[at] == 0) {
      if (!compute(d, f, h, k, l, c.fabs[at], c.phase[at])) return false;
      c.known[at] = 1;
    }
    fabs = c.fabs[at];
    phase = c.phase[at];
    return true;
  }
  const auto kk = key(h, k, l);
  if (auto it = c.other.find(kk); it != c.other.end()) {
    fabs = it->second.first;
    phase = it->second.second;
    return true;
  }
  if (!compute(d, f, h, k, l, fabs, phase)) return false;
  if (c.other.size() < kMaxOther) c.other.emplace(kk, std::make_pair(fabs, phase));
  return true;
}

}  // namespace talvo
