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
#include <cstdio>
#include <cstdlib>
#include <string>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "talvo/structure_factor_rate.hpp"

int main() {
  std::string warning;
  const std::string simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  try {
    const talvo::StructureFactorRate r = talvo::measure_structure_factor_rate(talvo::read_deck(stdin), simd);
    const double terms = static_cast<double>(r.terms_per_structure_factor) * r.reflections;
    std::printf("atoms %d (vector blocks: %d one-T, %d per-term T), operators %d, icent %d\n", r.atoms,
                r.blocks_one_temperature, r.blocks_per_term, r.operators, r.centrosymmetric);
    std::printf("reflections %d, terms per structure factor %lld, instruction set %s\n", r.reflections,
                r.terms_per_structure_factor, r.instruction_set.c_str());
    for (const talvo::StructureFactorRate::Sums& s : r.sums) {
      std::printf("%-38s wall %7.3f s %7.1f M terms/s, cpu %7.3f s %7.1f M terms/s  (sum |F| %.6g)\n",
                  s.name.c_str(), s.wall_seconds, terms / s.wall_seconds / 1e6, s.cpu_seconds,
                  terms / s.cpu_seconds / 1e6, s.amplitude_sum);
    }
    std::printf("orbit members per reflection: %.2f (group usable: %s, Friedel mates: %s)\n", r.orbit_members,
                r.group_usable ? "yes" : "no", r.friedel_mates ? "yes" : "no");
  } catch (const talvo::Error& e) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
