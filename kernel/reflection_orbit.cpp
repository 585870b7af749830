/*
 * Finds the reflections that symmetry relates to a given hkl, with their phase shifts, and carries
 * a structure factor from one to another. make_orbit_symmetry builds an integer group and sets
 * usable only after its checks; without it the orbit functions use just hkl and, on request, its
 * Friedel mate. The relation that orbit_representative returns can be given to
 * related_structure_factor with the representative's result to obtain that of the queried
 * reflection. Shifts are whole twelfths of a turn, so combining them involves no rounding.
 */
#include "kernel/reflection_orbit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace talvo {

namespace {

using Rot = std::array<std::array<int, 3>, 3>;
using Tr = std::array<int, 3>;

// The % operator keeps the sign of v, hence the second step: -5 becomes 7.
int mod12(long long v) { return static_cast<int>(((v % 12) + 12) % 12); }

// The translation modulo the lattice and the centring: the smallest of its
// centred images.
Tr canonical(const Tr& t, const std::vector<Tr>& centring) {
  Tr best{mod12(t[0]), mod12(t[1]), mod12(t[2])};
  for (const Tr& c : centring) {
    const Tr u{mod12(t[0] + c[0]), mod12(t[1] + c[1]), mod12(t[2] + c[2])};
    best = std::min(best, u);
  }
  return best;
}

Rot product(const Rot& a, const Rot& b) {
  Rot p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
  return p;
}

// With matrix entries of -1, 0 or 1, a sum of three such indices stays below 3 * 2^28 = 805306368,
// which fits a 32-bit int.
constexpr long long kIndexLimit = 1LL << 28;

// Indices within the limit of the exact integer arithmetic of the orbit.
bool within_index_limit(const Hkl& hkl) {
  return std::abs(1LL * hkl[0]) < kIndexLimit && std::abs(1LL * hkl[1]) < kIndexLimit &&
         std::abs(1LL * hkl[2]) < kIndexLimit;
}

// The image m = hkl R_g of hkl under operator g; returns the phase shift
// of F(m) against F(hkl) in twelfths of a turn, -hkl . t_g mod 12.
int orbit_image(const OrbitSymmetry& s, std::size_t g, const Hkl& hkl, Hkl& m) {
  // hkl multiplies the matrix from the left, so m[k] uses column k. For t = {0, 6, 0} and hkl = 0
  // 1 0, ht is 6 and the shift is half a turn.
  long long ht = 0;
  for (int k = 0; k < 3; ++k) {
    m[k] = hkl[0] * s.r[g][0][k] + hkl[1] * s.r[g][1][k] + hkl[2] * s.r[g][2][k];
    ht += 1LL * hkl[k] * s.t12[g][k];
  }
  return mod12(-ht);
}

}  // namespace

OrbitSymmetry make_orbit_symmetry(const StructureView& v) {
  OrbitSymmetry s;
  if (v.ops.empty()) return s;
  for (const ExactOp& op : v.ops) {
    // An early return leaves usable false, and that flag, not the size of r, tells the orbit
    // functions whether to apply the operators.
    if (!op.exact) return s;
    for (const auto& row : op.r)
      for (int c : row)
        if (std::abs(c) > 1) return s;
    s.r.push_back(op.r);
    s.t12.push_back(canonical(op.t12, v.centring));
  }
  // For icent = 1 the inversion at the origin is added by appending (-R, -t) for each operator; n
  // is taken first because the list grows in the loop.
  if (v.icent == 1) {
    const std::size_t n = s.r.size();
    for (std::size_t i = 0; i < n; ++i) {
      Rot m = s.r[i];
      for (auto& row : m)
        for (int& c : row) c = -c;
      const Tr t{-s.t12[i][0], -s.t12[i][1], -s.t12[i][2]};
      s.r.push_back(m);
      s.t12.push_back(canonical(t, v.centring));
    }
  }
  const std::size_t n = s.r.size();
  auto find = [&](const Rot& r, const Tr& t) {
    for (std::size_t k = 0; k < n; ++k)
      if (s.r[k] == r && s.t12[k] == t) return static_cast<long long>(k);
    return -1LL;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // find returns the first match, so an index other than i means an equal element came earlier.
    if (find(s.r[i], s.t12[i]) != static_cast<long long>(i)) {   // an element twice
      s.r.clear();
      s.t12.clear();
      return s;
    }
  }
  // Closure: (R_i, t_i)(R_j, t_j) = (R_i R_j, R_i t_j + t_i).
  for (std::size_t i = 0; i < n; ++i) {
    // Without closure, two related reflections could reach different sets of images and so get
    // different representatives.
    for (std::size_t j = 0; j < n; ++j) {
      const Rot r = product(s.r[i], s.r[j]);
      Tr t{};
      for (int a = 0; a < 3; ++a) {
        t[a] = s.t12[i][a];
        for (int b = 0; b < 3; ++b) t[a] += s.r[i][a][b] * s.t12[j][b];
      }
      if (find(r, canonical(t, v.centring)) < 0) {
        s.r.clear();
        s.t12.clear();
        return s;
      }
    }
  }
  s.usable = true;
  return s;
}

void reflection_orbit(const OrbitSymmetry& s, const Hkl& hkl, bool friedel,
                      std::vector<OrbitMember>& members) {
  members.clear();
  members.push_back({hkl, 0, false});
  const bool small = within_index_limit(hkl);
  auto add = [&](const Hkl& m, int shift, bool conj) {
    // The first relation found for an index triple is kept, so hkl itself stays at shift 0 even if
    // an operator maps it onto itself with another shift.
    for (const OrbitMember& e : members)
      if (e.hkl == m) return;
    members.push_back({m, shift, conj});
  };
  if (small && s.usable) {
    for (std::size_t g = 0; g < s.r.size(); ++g) {
      Hkl m{};
      const int shift = orbit_image(s, g, hkl, m);
      add(m, shift, false);
    }
  }
  if (friedel && small) {
    const std::size_t n = members.size();
    for (std::size_t i = 0; i < n; ++i) {
      // A copy is needed, since add may reallocate members. Conjugation reverses the shift, and a
      // mate that the operators already produced is not added again.
      const OrbitMember e = members[i];
      add({-e.hkl[0], -e.hkl[1], -e.hkl[2]}, mod12(-e.shift12), !e.conjugate);
    }
  }
}

OrbitKey orbit_representative(const OrbitSymmetry& s, const Hkl& hkl, bool friedel) {
  // The smallest member, found without listing the orbit: one pass over
  // the group (and the negated images for Friedel mates).
  OrbitMember best{hkl, 0, false};
  const bool small = within_index_limit(hkl);
  auto consider = [&](const Hkl& m, int shift, bool conj) {
    // The strict comparison keeps the first relation on a tie, so an hkl that is its own
    // representative has shift 0 and no conjugation.
    if (m < best.hkl) best = {m, shift, conj};
  };
  if (small) {
    if (friedel) consider({-hkl[0], -hkl[1], -hkl[2]}, 0, true);
    if (s.usable) {
      for (std::size_t g = 0; g < s.r.size(); ++g) {
        Hkl m{};
        const int shift = orbit_image(s, g, hkl, m);
        consider(m, shift, false);
        if (friedel) consider({-m[0], -m[1], -m[2]}, mod12(-shift), true);
      }
    }
  }
  // F(rep) = e^{i s} F(hkl)        gives F(hkl) = e^{-i s} F(rep);
  // F(rep) = e^{i s} conj(F(hkl))  gives F(hkl) = e^{i s} conj(F(rep)).
  OrbitKey key;
  key.rep = best.hkl;
  key.to_query.hkl = hkl;
  key.to_query.conjugate = best.conjugate;
  key.to_query.shift12 = best.conjugate ? best.shift12 : mod12(-best.shift12);
  return key;
}

StructureFactorResult related_structure_factor(const StructureFactorResult& from,
                                               const OrbitMember& relation) {
  if (from.status != StructureFactorStatus::ok) return from;
  const float a = from.a;
  // Conjugation comes before the rotation, in the order of e^{i s} conj(F).
  const float b = relation.conjugate ? -from.b000 : from.b000;
  float ra = a, rb = b;
  // Quarter turns only swap and negate, which avoids rounding. With a = 3, b = 4, conjugation and
  // shift 3, b becomes -4 and the result is (4, 3).
  switch (mod12(relation.shift12)) {
    case 0: break;
    case 3: ra = -b; rb = a; break;
    case 6: ra = -a; rb = -b; break;
    case 9: ra = b; rb = -a; break;
    default: {
      const double angle = 2.0 * 3.14159265358979323846 * relation.shift12 / 12.0;
      const double c = std::cos(angle), s = std::sin(angle);
      ra = static_cast<float>(a * c - b * s);
      rb = static_cast<float>(a * s + b * c);
    }
  }
  // The remaining fields carry over from the source, but the phase must be recomputed from the
  // rotated parts.
  StructureFactorResult r = from;
  r.a = ra;
  r.b000 = rb;
  r.phase = structure_phase(ra, rb);
  return r;
}

}  // namespace talvo
