// The rate of the structure-factor sums for the public interface
// (include/talvo/structure_factor_rate.hpp): the deck read as a run reads
// it to its crystal report, then the same reflections summed three ways.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "kernel/reflection_orbit.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_of_record.h"
#include "talvo/error.hpp"
#include "talvo/structure_factor_rate.hpp"
#include "util/simd_target.h"

namespace talvo {

namespace {

// s is carried with the indices so that the timed loop passes it on instead of spending time on
// the metric.
struct Reflection {
  int h, k, l;
  float s;
};

// Reflections of the shell 0.3 < s <= 0.6, every 61st index triple of the
// box (some 50000 for the benchmark's cell).
std::vector<Reflection> shell_reflections(const intensity_data& d) {
  // A reflection at the outer limit s = 0.6 has sqrt(q) = 1.2, which along one axis alone is |h| *
  // sqrt(g11). The cast cuts the fraction off and the 1 added makes up for it: g11 = 0.0625 gives
  // 1.2 / 0.25 = 4.8, cut to 4, so h runs from -5 to 5.
  std::vector<Reflection> refs;
  const int hm = static_cast<int>(1.2f / std::sqrt(d.g11)) + 1;
  const int km = static_cast<int>(1.2f / std::sqrt(d.g22)) + 1;
  const int lm = static_cast<int>(1.2f / std::sqrt(d.g33)) + 1;
  long long n = 0;
  for (int h = -hm; h <= hm; ++h)
    for (int k = -km; k <= km; ++k)
      for (int l = -lm; l <= lm; ++l) {
        // The squared length of the reciprocal vector h k l; each mixed term stands for two equal
        // entries of the symmetric metric, hence the factor 2. Half its root is sin(theta) /
        // lambda.
        const float q = d.g11 * h * h + d.g22 * k * k + d.g33 * l * l + 2 * d.g12 * h * k + 2 * d.g13 * h * l +
                        2 * d.g23 * k * l;
        const float s = 0.5f * std::sqrt(q);
        // The counter stands last in the condition, so it advances only for triples inside the
        // shell: the 1st, 62nd, 123rd of those are kept.
        if (s > 0.3f && s <= 0.6f && (n++ % 61) == 0) refs.push_back({h, k, l, s});
      }
  return refs;
}

// The record of the deck read to its crystal report, its listing discarded.
std::unique_ptr<intensity_data> read_structure(const Deck& deck, SimdTarget simd) {
  auto d = std::make_unique<intensity_data>();
  d->in.load_text(deck.text);
  d->options.simd = simd;
  d->out = std::fopen("/dev/null", "w");
  if (d->out == nullptr) throw Error(ExitStatus::unwritten, "cannot open /dev/null for the listing");
  FileNames names;
  chuk1();
  // The steps read on through one deck, so their order is that of its lines; the first that fails
  // keeps the later ones from running.
  const bool read = read_title(*d, *d) && read_plot_name(*d, names) && read_lines_3_to_7(*d, *d) &&
                    read_deck_body(*d, names) && crystal_report(*d);
  // Closed before the result is looked at, so that both outcomes release the stream, and reset so
  // that the record handed back holds no pointer to a closed file.
  std::fclose(d->out);
  d->out = nullptr;
  if (!read) throw Error(ExitStatus::deck_error, "the deck could not be read");
  return d;
}

using SumFunction = StructureFactorResult (*)(const StructureView&, int, int, int, float, StructureFactorScratch&);

// One scratch serves the whole loop. CPU time comes from std::clock, which counts the whole
// process, wall time from a steady clock. The summed amplitudes keep the results in use and let
// the three ways be compared.
StructureFactorRate::Sums timed_sums(const char* name, SumFunction fn, const StructureView& v,
                                     const std::vector<Reflection>& refs) {
  using Clock = std::chrono::steady_clock;
  StructureFactorScratch scratch;
  StructureFactorRate::Sums sums;
  sums.name = name;
  const auto t0 = Clock::now();
  const std::clock_t c0 = std::clock();
  for (const Reflection& r : refs) sums.amplitude_sum += fn(v, r.h, r.k, r.l, r.s, scratch).fabs;
  sums.cpu_seconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
  sums.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return sums;
}

}  // namespace

StructureFactorRate measure_structure_factor_rate(const Deck& deck, const std::string& simd) {
  std::string why;
  const std::optional<SimdTarget> target = simd_target_named(simd, why);
  if (!target) throw Error(ExitStatus::usage, "the instruction set \"" + simd + "\" " + why);
  const std::unique_ptr<intensity_data> d = read_structure(deck, *target);
  const StructureView v = make_structure_view(*d);
  const std::vector<Reflection> refs = shell_reflections(*d);
  StructureFactorRate rate;
  rate.atoms = v.nat;
  rate.blocks_one_temperature = v.invariant.count;
  rate.blocks_per_term = v.general.count;
  rate.operators = static_cast<int>(v.ops.size());
  rate.centrosymmetric = v.icent;
  rate.reflections = static_cast<int>(refs.size());
  rate.terms_per_structure_factor = structure_factor_terms(v);
  rate.instruction_set = simd_target_name(*target);
  // The elements of a braced list are evaluated from left to right, so the three timings run one
  // after another over the same view and reflections.
  rate.sums = {timed_sums("vector (Highway, run-time dispatch)", xray_structure_factor, v, refs),
               timed_sums("scalar twin", xray_structure_factor_scalar, v, refs),
               timed_sums("record float arithmetic", xray_structure_factor_plain, v, refs)};
  // Orbits: Friedel mates only without f''.
  const OrbitSymmetry sym = make_orbit_symmetry(v);
  rate.friedel_mates = !view_has_dispersion_imaginary(v);
  rate.group_usable = sym.usable;
  std::vector<OrbitMember> members;
  // The member counts are added up here and divided below into a mean: orbits of 48 and 24 members
  // give 36. Without reflections the division is skipped, which would be 0 / 0.
  for (const Reflection& r : refs) {
    reflection_orbit(sym, {r.h, r.k, r.l}, rate.friedel_mates, members);
    rate.orbit_members += static_cast<double>(members.size());
  }
  if (!refs.empty()) rate.orbit_members /= static_cast<double>(refs.size());
  return rate;
}

}  // namespace talvo
