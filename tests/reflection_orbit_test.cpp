// Symmetry-equivalent reflections: F of every member of an orbit derived
// from one sum agrees with the member's own sum, for every group of the
// table and for typed operators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <set>
#include <vector>

#include "kernel/reflection_orbit.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_of_record.h"
#include "structure_reference_sum.h"

namespace talvo {
namespace {

using testing::random_structure;
using testing::RandomStructureOptions;

std::complex<double> as_complex(const StructureFactorResult& r) { return {r.a, r.b000}; }

// Rounding of the float sums: a few 1e-7 of the sum of the magnitudes.
double tolerance(const intensity_data& d, const Hkl& h, float s) {
  return 2e-6 * testing::reference_sum(d, h[0], h[1], h[2], s).scale;
}

// For every member of the orbit of hkl: the derived F equals the direct F,
// and the representative of the member's orbit gives it too.
void check_orbit(const intensity_data& d, const StructureView& v, const OrbitSymmetry& sym,
                 const Hkl& hkl, bool friedel, StructureFactorScratch& scratch,
                 std::size_t& members_checked) {
  const float s = 0.25f;
  const StructureFactorResult f = xray_structure_factor(v, hkl[0], hkl[1], hkl[2], s, scratch);
  ASSERT_EQ(f.status, StructureFactorStatus::ok);
  const double tol = tolerance(d, hkl, s);
  std::vector<OrbitMember> members;
  reflection_orbit(sym, hkl, friedel, members);
  ASSERT_EQ(members.front().hkl, hkl);
  for (const OrbitMember& m : members) {
    SCOPED_TRACE(::testing::Message() << m.hkl[0] << ' ' << m.hkl[1] << ' ' << m.hkl[2]);
    const auto direct = xray_structure_factor(v, m.hkl[0], m.hkl[1], m.hkl[2], s, scratch);
    const auto derived = related_structure_factor(f, m);
    EXPECT_LE(std::abs(as_complex(derived) - as_complex(direct)), tol);
    EXPECT_EQ(derived.fabs, f.fabs);
    const OrbitKey key = orbit_representative(sym, m.hkl, friedel);
    const auto rep = xray_structure_factor(v, key.rep[0], key.rep[1], key.rep[2], s, scratch);
    EXPECT_EQ(key.to_query.hkl, m.hkl);
    EXPECT_LE(std::abs(as_complex(related_structure_factor(rep, key.to_query)) -
                       as_complex(direct)),
              tol);
    // One representative for the whole orbit.
    EXPECT_EQ(key.rep, orbit_representative(sym, hkl, friedel).rep);
    ++members_checked;
  }
}

struct GroupCase {
  bool dispersion;
  bool anisotropic;
};

// Every group of the table, random atoms at general positions: with and
// without f'' (Friedel mates used only without), isotropic and anisotropic.
TEST(ReflectionOrbit, DerivedEqualsDirectForEveryGroup) {
  const GroupCase cases[] = {{false, false}, {true, true}, {false, true}, {true, false}};
  std::mt19937 rng(230);
  std::uniform_int_distribution<int> index(-5, 5);
  std::size_t members_checked = 0;
  for (int nsg = 1; nsg <= 230; ++nsg) {
    SCOPED_TRACE(nsg);
    const GroupCase& c = cases[nsg % 4];
    intensity_data d;
    random_structure(d, nsg, {3, c.dispersion, c.anisotropic}, rng);
    const StructureView v = make_structure_view(d);
    ASSERT_EQ(view_has_dispersion_imaginary(v), c.dispersion);
    const OrbitSymmetry sym = make_orbit_symmetry(v);
    ASSERT_TRUE(sym.usable);
    // The group order: the held operators, doubled by the inversion.
    EXPECT_EQ(sym.r.size(), static_cast<std::size_t>(d.ns * (d.icent == 1 ? 2 : 1)));
    StructureFactorScratch scratch;
    for (int r = 0; r < 3; ++r) {
      const Hkl hkl{index(rng), index(rng), index(rng)};
      check_orbit(d, v, sym, hkl, !c.dispersion, scratch, members_checked);
    }
  }
  EXPECT_GT(members_checked, 2000u);
}

// The orbit of a general reflection has as many members as the point group
// has elements (Laue group without f''), and 0 k 0 of P 21 is related to
// itself with a half turn: F = -F, the systematic absence.
TEST(ReflectionOrbit, MembersAndShifts) {
  struct Case {
    int nsg;
    Hkl hkl;
    bool friedel;
    std::size_t members;
  };
  const Case cases[] = {
      {1, {1, 2, 3}, false, 1},     {1, {1, 2, 3}, true, 2},    {2, {1, 2, 3}, false, 2},
      {19, {1, 2, 3}, false, 4},    {19, {1, 2, 3}, true, 8},   {19, {0, 2, 3}, true, 4},
      {152, {1, 2, 3}, false, 6},   {152, {1, 2, 3}, true, 12}, {221, {1, 2, 3}, false, 48},
      {225, {1, 1, 1}, false, 8},   {4, {0, 1, 0}, false, 1},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nsg);
    intensity_data d;
    random_structure(d, c.nsg, {2, !c.friedel, false}, rng);
    const StructureView v = make_structure_view(d);
    const OrbitSymmetry sym = make_orbit_symmetry(v);
    std::vector<OrbitMember> members;
    reflection_orbit(sym, c.hkl, c.friedel, members);
    EXPECT_EQ(members.size(), c.members);
    std::set<Hkl> distinct;
    for (const auto& m : members) distinct.insert(m.hkl);
    EXPECT_EQ(distinct.size(), members.size());
  }
  // P 21: (-x, y+1/2, -z) maps 0 1 0 onto itself with exp(-i pi).
  intensity_data d;
  random_structure(d, 4, {2, false, false}, rng);
  const OrbitSymmetry sym = make_orbit_symmetry(make_structure_view(d));
  std::vector<OrbitMember> members;
  reflection_orbit(sym, {0, 2, 1}, false, members);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].hkl, (Hkl{0, 2, -1}));
  EXPECT_EQ(members[1].shift12, 0);
  reflection_orbit(sym, {1, 1, 1}, false, members);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].hkl, (Hkl{-1, 1, -1}));
  EXPECT_EQ(members[1].shift12, 6);
}

// With f'' the Friedel mates of a non-centrosymmetric structure differ in
// |F|: the reason the mates are used only without it.
TEST(ReflectionOrbit, FriedelMatesDifferWithDispersion) {
  std::mt19937 rng(9);
  intensity_data d;
  random_structure(d, 19, {6, true, false}, rng);
  const StructureView v = make_structure_view(d);
  StructureFactorScratch scratch;
  double largest = 0.0;
  for (int h = 1; h <= 4; ++h) {
    const auto p = xray_structure_factor(v, h, 2, 3, 0.3f, scratch);
    const auto m = xray_structure_factor(v, -h, -2, -3, 0.3f, scratch);
    largest = std::max(largest, std::abs(static_cast<double>(p.fabs) - m.fabs) / p.fabs);
  }
  EXPECT_GT(largest, 1e-3);
}

// Operators typed in the deck: a complete list (P 41 21 2 typed with
// decimal translations) is a group; a list that is not closed, one that
// repeats an operator, and one with a translation not in twelfths give
// orbits of one member.
TEST(ReflectionOrbit, TypedOperators) {
  std::mt19937 rng(41);
  intensity_data d;
  random_structure(d, 92, {4, false, true}, rng);   // P 41 21 2 from the table
  const int ns = d.ns;
  // The same operators as typed: translations as decimals.
  for (int i = 0; i < ns; ++i)
    for (int j = 0; j < 3; ++j) d.ops[i].t[j] = static_cast<float>(std::round(d.ops[i].t[j] * 4.0f)) * 0.25f;
  d.sgsymbol = std::string(30, ' ');
  {
    const StructureView v = make_structure_view(d);
    const OrbitSymmetry sym = make_orbit_symmetry(v);
    ASSERT_TRUE(sym.usable);
    StructureFactorScratch scratch;
    std::size_t checked = 0;
    check_orbit(d, v, sym, {1, 2, 3}, true, scratch, checked);
    check_orbit(d, v, sym, {3, 0, 5}, true, scratch, checked);
    EXPECT_EQ(checked, 16u + 8u);
  }
  struct Broken {
    const char* why;
    void (*apply)(intensity_data&);
  };
  const Broken broken[] = {
      {"not closed", [](intensity_data& r) { r.ns = 3; }},
      {"repeated", [](intensity_data& r) { r.ops[1] = r.ops[2]; }},
      {"not twelfths", [](intensity_data& r) { r.ops[1].t[2] = 0.3f; }},
  };
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.why);
    intensity_data e = d;
    b.apply(e);
    const OrbitSymmetry sym = make_orbit_symmetry(make_structure_view(e));
    EXPECT_FALSE(sym.usable);
    std::vector<OrbitMember> members;
    reflection_orbit(sym, {1, 2, 3}, false, members);
    EXPECT_EQ(members.size(), 1u);
    EXPECT_EQ(orbit_representative(sym, {1, 2, 3}, false).rep, (Hkl{1, 2, 3}));
  }
}

// The turn of A + iB by whole twelfths: quarter turns exact, the others
// within the rounding of A and B; the conjugate first.
TEST(ReflectionOrbit, RelatedStructureFactorTurnsAAndB) {
  StructureFactorResult f;
  f.a = 3.0f;
  f.b000 = 4.0f;
  f.fabs = 5.0f;
  f.phase = structure_phase(3.0f, 4.0f);
  struct Case {
    int shift;
    bool conj;
    float a, b;
  };
  const Case cases[] = {
      {0, false, 3, 4},  {3, false, -4, 3}, {6, false, -3, -4}, {9, false, 4, -3},
      {0, true, 3, -4},  {3, true, 4, 3},
      {2, false, static_cast<float>(3 * 0.5 - 4 * std::sqrt(0.75)),
       static_cast<float>(3 * std::sqrt(0.75) + 4 * 0.5)},
  };
  for (const Case& c : cases) {
    const auto r = related_structure_factor(f, {{0, 0, 0}, c.shift, c.conj});
    EXPECT_FLOAT_EQ(r.a, c.a) << c.shift;
    EXPECT_FLOAT_EQ(r.b000, c.b) << c.shift;
    EXPECT_EQ(r.fabs, 5.0f);
    EXPECT_EQ(r.phase, structure_phase(r.a, r.b000));
  }
}

}  // namespace
}  // namespace talvo
