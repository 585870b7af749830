// How fast the structure-factor sums of a deck's structure run: a fixed set
// of reflections (the shell 0.3 < sin(theta)/lambda <= 0.6) summed by the
// vectorised sums, their scalar twin and the record's float arithmetic, one
// thread, timed by the wall clock and by the processor time of the process
// (the figure that holds on a loaded machine).  What the benchmark runner
// talvo_sf_rate prints.
#pragma once

#include <string>
#include <vector>

#include "talvo/deck.hpp"

namespace talvo {

struct StructureFactorRate {
  int atoms = 0;
  int blocks_one_temperature = 0;   // atoms in vector blocks of one temperature factor per reflection
  int blocks_per_term = 0;          // ... of one temperature factor per term
  int operators = 0;
  int centrosymmetric = 2;          // 1: centrosymmetric, half the operators held; 2: all held
  int reflections = 0;
  long long terms_per_structure_factor = 0;   // atom-operator terms
  std::string instruction_set;      // of the vectorised sums
  struct Sums {
    std::string name;
    double wall_seconds = 0, cpu_seconds = 0;
    double amplitude_sum = 0;       // the sum of |F| over the reflections (the same for every kind)
  };
  std::vector<Sums> sums;           // vectorised, scalar twin, record arithmetic
  // Orbits: one sum per orbit of symmetry-equivalent reflections.
  double orbit_members = 0;         // per reflection
  bool group_usable = false, friedel_mates = false;
};

// simd as RunSettings::simd.  Throws Error: ExitStatus::deck_error when the
// deck's structure cannot be read, ExitStatus::usage for an instruction set
// this build or processor does not run.
StructureFactorRate measure_structure_factor_rate(const Deck& deck, const std::string& simd = "");

}  // namespace talvo
