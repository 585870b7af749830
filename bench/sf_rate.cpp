// Structure-factor rate of the kernel: reads a deck from standard input
// (the structure of bench/ortho_cu.deck by default use), computes the
// structure factors of a fixed set of reflections with the vectorised sums,
// their scalar twin and the record's float arithmetic, and prints the rate
// in atom-operator terms per second, one thread, by the wall clock and by
// the processor time of the process (the figure that holds on a loaded
// machine).  TALVO_SIMD chooses the instruction set of the vector sums.
// Run by hand:
//   build/talvo_sf_rate < bench/ortho_cu.deck
//   TALVO_SIMD=sse4 build/talvo_sf_rate < bench/ortho_cu.deck
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <memory>
#include <vector>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "kernel/reflection_orbit.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_of_record.h"
#include "util/simd_target.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Reflection {
  int h, k, l;
  float s;
};

}  // namespace

int main() {
  talvo::use_simd_setting();
  auto d = std::make_unique<talvo::intensity_data>();
  d->in.load_stream(stdin);
  d->out = std::fopen("/dev/null", "w");
  talvo::FileNames names;
  talvo::chuk1();
  if (!(talvo::read_title(*d, *d) && talvo::read_plot_name(*d, names) &&
        talvo::read_lines_3_to_7(*d, *d) && talvo::read_deck_body(*d, names) &&
        talvo::crystal_report(*d))) {
    std::fprintf(stderr, "the deck could not be read\n");
    return 1;
  }
  const talvo::StructureView v = talvo::make_structure_view(*d);
  // Reflections of the shell 0.3 < s <= 0.6, every 61st index triple of
  // the box (some 50000 for the benchmark's cell).
  std::vector<Reflection> refs;
  const int hm = static_cast<int>(1.2f / std::sqrt(d->g11)) + 1;
  const int km = static_cast<int>(1.2f / std::sqrt(d->g22)) + 1;
  const int lm = static_cast<int>(1.2f / std::sqrt(d->g33)) + 1;
  long long n = 0;
  for (int h = -hm; h <= hm; ++h)
    for (int k = -km; k <= km; ++k)
      for (int l = -lm; l <= lm; ++l) {
        const float q = d->g11 * h * h + d->g22 * k * k + d->g33 * l * l + 2 * d->g12 * h * k +
                        2 * d->g13 * h * l + 2 * d->g23 * k * l;
        const float s = 0.5f * std::sqrt(q);
        if (s > 0.3f && s <= 0.6f && (n++ % 61) == 0) refs.push_back({h, k, l, s});
      }
  const double terms = static_cast<double>(talvo::structure_factor_terms(v)) * refs.size();
  std::printf("atoms %d (vector blocks: %d one-T, %d per-term T), operators %zu, icent %d\n",
              v.nat, v.invariant.count, v.general.count, v.ops.size(), v.icent);
  std::printf("reflections %zu, terms per structure factor %lld, instruction set %s\n", refs.size(),
              talvo::structure_factor_terms(v), talvo::simd_target_name().c_str());

  using Fn = talvo::StructureFactorResult (*)(const talvo::StructureView&, int, int, int, float,
                                              talvo::StructureFactorScratch&);
  struct Path {
    const char* name;
    Fn fn;
  };
  const Path paths[] = {
      {"vector (Highway, run-time dispatch)", talvo::xray_structure_factor},
      {"scalar twin", talvo::xray_structure_factor_scalar},
      {"record float arithmetic", talvo::xray_structure_factor_plain},
  };
  for (const Path& p : paths) {
    talvo::StructureFactorScratch scratch;
    double check = 0.0;
    const auto t0 = Clock::now();
    const std::clock_t c0 = std::clock();
    for (const Reflection& r : refs) check += p.fn(v, r.h, r.k, r.l, r.s, scratch).fabs;
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-38s wall %7.3f s %7.1f M terms/s, cpu %7.3f s %7.1f M terms/s  (sum |F| %.6g)\n",
                p.name, sec, terms / sec / 1e6, cpu, terms / cpu / 1e6, check);
  }

  // Orbits: one sum per orbit of symmetry-equivalent reflections (Friedel
  // mates only without f'').
  const talvo::OrbitSymmetry sym = talvo::make_orbit_symmetry(v);
  const bool friedel = !talvo::view_has_dispersion_imaginary(v);
  std::vector<talvo::OrbitMember> members;
  double mean = 0.0;
  for (const Reflection& r : refs) {
    talvo::reflection_orbit(sym, {r.h, r.k, r.l}, friedel, members);
    mean += static_cast<double>(members.size());
  }
  std::printf("orbit members per reflection: %.2f (group usable: %s, Friedel mates: %s)\n",
              mean / static_cast<double>(refs.size()), sym.usable ? "yes" : "no",
              friedel ? "yes" : "no");
  return 0;
}
