/*
 * Turns the first letter of a space-group symbol into centring translations and extends the atom
 * list by them. The functions declared in the header look the letter up in one table, so the
 * multiplicity, the translation list and the order of the appended copies agree. bravai multiplies
 * d.nat, so it belongs once per atom list: a second call would copy the copies.
 */
#include "kernel/bravai.h"

#include <array>
#include <cstddef>

namespace talvo {
namespace {

// Centring translations appended, in this order; 1 marks a component 1/2.
struct Centring {
  char letter;
  int count;
  std::array<std::array<int, 3>, 3> half;
};

constexpr Centring kCentrings[] = {
    {'I', 1, {{{1, 1, 1}}}},
    {'A', 1, {{{0, 1, 1}}}},
    {'B', 1, {{{1, 0, 1}}}},
    {'C', 1, {{{1, 1, 0}}}},
    {'F', 3, {{{1, 1, 0}, {1, 0, 1}, {0, 1, 1}}}},
};

const Centring* centring_of(const std::string& sgsymbol) {
  if (sgsymbol.empty()) return nullptr;
  for (const Centring& c : kCentrings)
    if (c.letter == sgsymbol[0]) return &c;
  return nullptr;
}

template <typename T>
void grow(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

}  // namespace

int centring_multiplicity(const std::string& sgsymbol) {
  const Centring* c = centring_of(sgsymbol);
  return c ? c->count + 1 : 1;
}

std::vector<std::array<int, 3>> centring_translations(const std::string& sgsymbol) {
  std::vector<std::array<int, 3>> t;
  const Centring* c = centring_of(sgsymbol);
  if (!c) return t;
  for (int i = 0; i < c->count; ++i) {
    const auto& half = c->half[static_cast<std::size_t>(i)];
    // In twelfths a flag of 1 becomes 6, so C gives {6, 6, 0}.
    t.push_back({6 * half[0], 6 * half[1], 6 * half[2]});
  }
  return t;
}

void bravai(intensity_data& d, const std::string& sgsymbol) {
  const Centring* centring = centring_of(sgsymbol);
  if (!centring || d.nat <= 0) return;
  const std::size_t n = static_cast<std::size_t>(d.nat);
  const std::size_t total = n * static_cast<std::size_t>(centring->count + 1);
  grow(d.xa, total);
  grow(d.bt, total);
  grow(d.afact, total);
  grow(d.fnr, total);
  for (int c = 1; c <= centring->count; ++c) {
    const auto& half = centring->half[static_cast<std::size_t>(c - 1)];
    for (std::size_t a = 0; a < n; ++a) {
      // Copy c of atom a lands at a + c n: with n = 10 and F, index 3 is copied to 13, 23 and 33,
      // and the source atoms below n stay intact.
      const std::size_t e = a + static_cast<std::size_t>(c) * n;
      d.fnr[e] = d.fnr[a];
      d.afact[e] = d.afact[a];
      d.bt[e] = d.bt[a];
      for (int j = 0; j < 3; ++j)
        d.xa[e][j] = half[j] ? d.xa[a][j] + 0.5f : d.xa[a][j];
    }
  }
  d.nat = static_cast<int>(total);
}

}  // namespace talvo
