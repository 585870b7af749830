// Helpers of the structure-factor tests: a run record with a given number
// of scattering types and atoms, operators, and a listing in memory.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record/intensity_data.h"

namespace talvo::testing {

// The listing (d.out) in a memory buffer.
class MemoryListing {
 public:
  MemoryListing() { file_ = open_memstream(&buf_, &len_); }
  ~MemoryListing() {
    std::fclose(file_);
    std::free(buf_);
  }
  MemoryListing(const MemoryListing&) = delete;
  MemoryListing& operator=(const MemoryListing&) = delete;
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* file_ = nullptr;
};

// A record with ntypes types and nat atoms (the atom arrays sized as the
// deck reader sizes them), no operators yet.
inline void size_record(intensity_data& d, int ntypes, int nat) {
  d.ntypes = ntypes;
  d.nat = nat;
  d.xa.assign(4 * nat, {});
  d.bt.assign(4 * nat, {});
  d.afact.assign(4 * nat, 0.0f);
  d.fnr.assign(4 * nat, 0.0f);
  d.atn.assign(ntypes, "    ");
  d.formfa.assign(ntypes, {});
  d.fjs.assign(ntypes, 0.0f);
  d.fj2s.assign(ntypes, 0.0f);
  d.anz.assign(ntypes, 0.0f);
  d.nor.assign(ntypes, 0);
  d.ff.assign(ntypes, {});
}

// Operator i: translation t and coefficients c(j,k) row by row.
inline void set_op(intensity_data& d, int i, std::array<float, 3> t,
                   std::array<float, 9> c) {
  d.ops[i].t = t;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) d.ops[i].c[j][k] = c[3 * j + k];
  }
}

inline void set_atom(intensity_data& d, int n, int type, float afact, std::array<float, 3> x,
                     std::array<float, 6> beta = {}) {
  d.fnr[n] = static_cast<float>(type);
  d.afact[n] = afact;
  d.xa[n] = x;
  d.bt[n] = beta;
}

inline constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace talvo::testing
