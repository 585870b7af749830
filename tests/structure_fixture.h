// Reading the reference structures of tests/fixtures/structure_factors.txt
// (made by tests/fixtures/gen/gen_structure_factors.py) into run records.
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record/intensity_data.h"
#include "structure_test_support.h"

namespace talvo::testing {

// Parses a keyword-per-line text file into reference structures and copies one of them into a run
// record. A "structure" line opens a new entry, and the lines after it fill that entry until the
// next one. Loading carries over the anode, operators, atoms and type names; the expected
// reflections stay in the parsed structure for comparison.
struct ReferenceType {
  std::string name;
  float fp = 0, fpp = 0, b = 0;
  std::array<float, 9> a{};
};

struct ReferenceReflection {
  int h = 0, k = 0, l = 0;
  float s = 0;
  double f = 0, phase = 0;      // X-rays: |F| (electrons), phase (radians)
  double fn = 0, phase_n = 0;   // neutrons: |F| (fm), phase
};

struct ReferenceStructure {
  std::string name;
  std::string anode;
  int icent = 0;
  std::vector<SymOp> ops;
  std::vector<ReferenceType> types;
  struct Atom {
    // Counts from 1: type 2 means types[1], since reference_sum subtracts 1 from the stored
    // number.
    int type;
    float afact;
    std::array<float, 3> x;
    std::array<float, 6> beta;
  };
  std::vector<Atom> atoms;
  std::vector<ReferenceReflection> refs;
};

// If the file cannot be opened, the loop never runs and the result is empty.
inline std::vector<ReferenceStructure> read_reference_structures() {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/structure_factors.txt");
  std::vector<ReferenceStructure> all;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "structure") {
      all.emplace_back();
      // Skips the nine letters of "structure" and one separator, so a name containing blanks is
      // kept whole.
      all.back().name = line.substr(10);
      continue;
    }
    // Drops lines ahead of the first structure; back() on an empty vector would be undefined.
    if (all.empty()) continue;
    ReferenceStructure& st = all.back();
    if (key == "anode") {
      is >> st.anode;
    } else if (key == "icent") {
      is >> st.icent;
    } else if (key == "op") {
      SymOp op;
      is >> op.t[0] >> op.t[1] >> op.t[2];
      for (auto& row : op.c) is >> row[0] >> row[1] >> row[2];
      st.ops.push_back(op);
    } else if (key == "type") {
      ReferenceType t;
      is >> t.name >> t.fp >> t.fpp >> t.b;
      for (float& v : t.a) is >> v;
      st.types.push_back(t);
    } else if (key == "atom") {
      ReferenceStructure::Atom a{};
      is >> a.type >> a.afact >> a.x[0] >> a.x[1] >> a.x[2];
      for (float& v : a.beta) is >> v;
      st.atoms.push_back(a);
    } else if (key == "ref") {
      ReferenceReflection r;
      is >> r.h >> r.k >> r.l >> r.s >> r.f >> r.phase >> r.fn >> r.phase_n;
      st.refs.push_back(r);
    }
  }
  return all;
}

// The run record of a reference structure: operators and atoms as the
// fixture gives them; the types are left to upform / upform_n.
inline void load_structure(intensity_data& d, const ReferenceStructure& st) {
  // Must come first: it sizes the arrays that set_atom and the name loop index into, and clears
  // their old contents.
  size_record(d, static_cast<int>(st.types.size()), static_cast<int>(st.atoms.size()));
  d.anode = st.anode;
  d.icent = st.icent;
  d.ns = static_cast<int>(st.ops.size());
  for (std::size_t i = 0; i < st.ops.size(); ++i) d.ops[i] = st.ops[i];
  for (std::size_t n = 0; n < st.atoms.size(); ++n) {
    const auto& a = st.atoms[n];
    set_atom(d, static_cast<int>(n), a.type, a.afact, a.x, a.beta);
  }
  for (std::size_t j = 0; j < st.types.size(); ++j) {
    std::string name = st.types[j].name;
    // Pads with blanks to four characters, so "Fe" becomes "Fe  ", the form random_structure hands
    // to upform.
    name.resize(4, ' ');
    d.atn[j] = name;
  }
}

}  // namespace talvo::testing
