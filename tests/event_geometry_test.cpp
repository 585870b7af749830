// Psi positions of the events against an independent numerical rotation of
// the crystal, the symmetry of the silicon 2 2 2 pattern, the reference
// direction and the wrapping of psi.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "simulation/geometry.h"
#include "simulation/event_search.h"
#include "simulation/run_workspace.h"
#include "simulation/primary_quantities.h"
#include "simulation/structure_factor_cache.h"
#include "tests/simulation_support.h"
#include "tests/structure_test_support.h"
#include "util/record_layout.h"

namespace talvo {
namespace {

using testing::PsiCase;

double psi_distance(double a, double b) {
  double x = std::fmod(std::fabs(a - b), 360.0);
  return std::min(x, 360.0 - x);
}

class PsiPositions : public ::testing::TestWithParam<int> {};

// Every crossing of the numerical rotation is found by the search tests,
// at the same two positions to far better than the printed 0.001 degree,
// and the search finds no crossing that the rotation does not.
TEST_P(PsiPositions, AgreeWithNumericalRotation) {
  const auto cases = testing::load_psi_cases();
  ASSERT_EQ(cases.size(), 2u);
  const PsiCase& c = cases[static_cast<std::size_t>(GetParam())];
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, c);
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  const auto found = testing::all_crossings(f, p);
  ASSERT_GT(c.events.size(), 300u);
  std::size_t matched = 0;
  for (const auto& e : found) {
    const auto it = c.events.find({e.hs, e.ks, e.ls});
    if (it == c.events.end()) {
      // Only a crossing too narrow for the rotation's sampling may be missing there.
      EXPECT_LT(e.halfw, 0.25) << c.name << " " << e.hs << " " << e.ks << " " << e.ls;
      continue;
    }
    ++matched;
    EXPECT_LT(psi_distance(e.psi1, it->second.first), 1.0e-6)
        << c.name << " " << e.hs << " " << e.ks << " " << e.ls;
    EXPECT_LT(psi_distance(e.psi2, it->second.second), 1.0e-6)
        << c.name << " " << e.hs << " " << e.ks << " " << e.ls;
    // The listed value (F9.3 of the stored 32-bit psi) is the reference's.
    const float listed = static_cast<float>(e.psi1);
    if (std::fabs(std::fabs(it->second.first) - 180.0) > 1.0e-3) {
      EXPECT_EQ(format_f(listed, 9, 3), format_f(static_cast<float>(it->second.first), 9, 3));
    }
  }
  EXPECT_EQ(matched, c.events.size()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PsiPositions, ::testing::Values(0, 1));

// The secondary 1 5 3 of silicon 2 2 2 with Cu K-alpha1 lies in the plane of
// R and Hp: its azimuth is an arc cosine at 1, where 32-bit arithmetic is
// some 0.02 degree off.
TEST(PsiPositions, Silicon153AtBothPositions) {
  const auto cases = testing::load_psi_cases();
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, cases[0]);
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  EventGeometry e;
  ASSERT_TRUE(crosses_sphere(f, p, 1, 5, 3, e));
  event_angles(f, p, e);
  EXPECT_EQ(e.beta, 0.0);
  EXPECT_EQ(format_f(static_cast<float>(e.psi1), 9, 3), "   11.823");
  EXPECT_EQ(format_f(static_cast<float>(e.psi2), 9, 3), "  -11.823");
  EXPECT_EQ(e.hc, 1);
  EXPECT_EQ(e.kc, -3);
  EXPECT_EQ(e.lc, -1);
}

// The pattern of silicon 2 2 2 has the symmetry of the 3-fold axis along
// [111] with the mirrors through it: a turn by 120 degrees maps each
// position onto one of the same direction, the mirror (1 -1 0), normal to
// R, maps psi onto 180 - psi and exchanges "i-o" and "o-i".
TEST(PsiPositions, SiliconPatternHasThreeFoldSymmetryWithMirrors) {
  const auto cases = testing::load_psi_cases();
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, cases[0]);
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  const auto found = testing::all_crossings(f, p);
  struct Position {
    double psi;
    int dir;   // 1: i-o, 2: o-i
  };
  std::vector<Position> all;
  for (const auto& e : found) {
    all.push_back({e.psi1, 1});
    all.push_back({e.psi2, 2});
  }
  ASSERT_GT(all.size(), 1000u);
  // Every image has its own position of the pattern, within 1e-6 degree.
  auto is_symmetry = [&](auto map) {
    std::vector<bool> used(all.size(), false);
    for (const auto& q : all) {
      const Position image = map(q);
      bool hit = false;
      for (std::size_t i = 0; i < all.size() && !hit; ++i) {
        if (!used[i] && all[i].dir == image.dir && psi_distance(all[i].psi, image.psi) < 1.0e-6) {
          used[i] = true;
          hit = true;
        }
      }
      if (!hit) return false;
    }
    return true;
  };
  EXPECT_TRUE(is_symmetry([](Position q) { return Position{q.psi + 120.0, q.dir}; }));
  EXPECT_TRUE(is_symmetry([](Position q) { return Position{q.psi - 120.0, q.dir}; }));
  EXPECT_TRUE(is_symmetry([](Position q) { return Position{180.0 - q.psi, 3 - q.dir}; }));
  EXPECT_TRUE(is_symmetry([](Position q) { return Position{60.0 - q.psi, 3 - q.dir}; }));
  // A turn by 90 degrees is no symmetry of the pattern.
  EXPECT_FALSE(is_symmetry([](Position q) { return Position{q.psi + 90.0, q.dir}; }));
}

// The search's narrowed loops visit every triple that the plain loop over
// the index box finds (triclinic cell, two atoms, neutrons).
TEST(EventSearch, FindsEveryCrossingOfTheIndexBox) {
  const auto cases = testing::load_psi_cases();
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, cases[1]);
  d->radtype = 3;
  d->dlam = 0.01f;
  d->fprim = 3;
  d->extc = 10;
  d->drumin = 0;
  d->zsw_in = -1;
  testing::size_record(*d, 1, 2);
  d->ns = 1;
  d->icent = 2;
  testing::set_op(*d, 0, {0, 0, 0}, testing::kIdentity);
  d->fjs[0] = 5;
  testing::set_atom(*d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f});
  testing::set_atom(*d, 1, 1, 1.0f, {0.6f, 0.1f, 0.8f});
  testing::MemoryListing out;
  d->out = out.file();
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  RunWorkspace workspace;
  StructureFactorCache cache;
  SimulationWork work;
  ASSERT_TRUE(event_search(*d, f, cache, workspace, work));
  const auto all = testing::all_crossings(f, p);
  EXPECT_EQ(d->nev360, 2 * static_cast<int>(all.size()));
  EXPECT_EQ(work.triples_events, static_cast<long long>(all.size()));
  EXPECT_LT(work.triples_tested, work.triples_box / 2);
  EXPECT_EQ(d->hmax, static_cast<int>(2 * d->pass_frame.k0 * d->a_cell));
}

// With a UB matrix the positions move by the psi offset of the
// diffractometer.
TEST(PsiPositions, ShiftedByTheOffsetOfTheOrientationMatrix) {
  const auto cases = testing::load_psi_cases();
  auto plain = std::make_unique<intensity_data>();
  testing::geometry_record(*plain, cases[0]);
  auto with_ub = std::make_unique<intensity_data>();
  testing::geometry_record(*with_ub, cases[0]);
  with_ub->hasub = 1;
  // Axes turned by 30 degrees about the third one.
  const float c = std::cos(0.5235988f) / 5.4309f, s = std::sin(0.5235988f) / 5.4309f;
  with_ub->ub = {c, -s, 0, s, c, 0, 0, 0, 1 / 5.4309f};
  SearchFrame f0, f1;
  PassFrame p0, p1;
  reference_direction(*plain, f0);
  p0 = (*plain).pass_frame = primary_quantities(*plain, f0, (*plain).pass_frame.i0fac);
  reference_direction(*with_ub, f1);
  p1 = (*with_ub).pass_frame = primary_quantities(*with_ub, f1, (*with_ub).pass_frame.i0fac);
  ASSERT_NE(with_ub->psid, 0.0f);
  EventGeometry e0, e1;
  ASSERT_TRUE(crosses_sphere(f0, p0, 1, 5, 3, e0));
  ASSERT_TRUE(crosses_sphere(f1, p1, 1, 5, 3, e1));
  event_angles(f0, p0, e0);
  event_angles(f1, p1, e1);
  EXPECT_NEAR(psi_distance(e1.psi1, e0.psi1 + with_ub->psid), 0.0, 1e-9);
  EXPECT_NEAR(psi_distance(e1.psi2, e0.psi2 + with_ub->psid), 0.0, 1e-9);
}

// R is chosen normal to Hp by the first non-vanishing component of G* hp.
TEST(ReferenceDirection, FollowsTheComponentsOfGh) {
  struct Case {
    std::array<int, 3> hp;
    std::array<float, 3> ref;
  };
  const Case cases[] = {
      {{2, 2, 2}, {-1, 1, 0}},
      {{1, 2, 0}, {-2, 1, 0}},
      {{0, 3, 1}, {1, 0, 0}},    // G* hp = (0, 3/a^2, 1/c^2): (1, -Gh1/Gh2, 0)
      {{0, 0, 2}, {1, 0, 0}},    // only Gh3: (1, 0, -Gh1/Gh3)
  };
  for (const auto& c : cases) {
    auto d = std::make_unique<intensity_data>();
    d->a_cell = d->b_cell = 5;
    d->c_cell = 10;
    d->alpha_cell = d->beta_cell = d->gamma_cell = 90;
    d->hp = c.hp[0];
    d->kp = c.hp[1];
    d->lp = c.hp[2];
    SearchFrame f;
    reference_direction(*d, f);
    EXPECT_EQ(d->ref, c.ref) << c.hp[0] << c.hp[1] << c.hp[2];
    EXPECT_NEAR(f.gh[0] * f.ref[0] + f.gh[1] * f.ref[1] + f.gh[2] * f.ref[2], 0.0, 1e-15);
  }
}

// Points on the axis of rotation (multiples of hp) are never events; a
// point on the far side of the limiting sphere neither.
TEST(CrossesSphere, SkipsTheAxisAndTheOrigin) {
  const auto cases = testing::load_psi_cases();
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, cases[0]);
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  EventGeometry e;
  EXPECT_FALSE(crosses_sphere(f, p, 0, 0, 0, e));
  EXPECT_FALSE(crosses_sphere(f, p, 1, 1, 1, e));
  EXPECT_FALSE(crosses_sphere(f, p, 2, 2, 2, e));
  EXPECT_FALSE(crosses_sphere(f, p, -1, -1, -1, e));
  EXPECT_FALSE(crosses_sphere(f, p, 8, 0, 0, e));
}

TEST(WrapPsi, FoldsOnceAndMovesToTheFullCircle) {
  EXPECT_EQ(wrap_psi(180.0, 0, -180), 180.0);
  EXPECT_EQ(wrap_psi(190.0, 0, -180), -170.0);
  EXPECT_EQ(wrap_psi(-190.0, 0, -180), 170.0);
  EXPECT_EQ(wrap_psi(-180.0, 0, -180), -180.0);
  // A single line with the scan given from 0 to 360.
  EXPECT_EQ(wrap_psi(-10.0, 1, 0), 350.0);
  EXPECT_EQ(wrap_psi(-190.0, 3, 0), 170.0);
  // A doublet never moves to 0 ... 360.
  EXPECT_EQ(wrap_psi(-10.0, 0, 0), -10.0);
  EXPECT_EQ(wrap_psi(-10.0, 1, -10), -10.0);
}

}  // namespace
}  // namespace talvo
