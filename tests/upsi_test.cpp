// Psi offset between the diffractometer's zero and the reference direction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kernel/upsi.h"

namespace talvo {
namespace {

using Mat = std::array<float, 9>;
const Mat kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Runs upsi on a record holding only the three indices. The preset 123 shows up in the result if
// upsi ever returns without writing psid, which matters for the cases that expect 0.
float psid(const Mat& ub, int h, int k, int l, float r1, float r2, float r3) {
  intensity_data d;
  d.hp = h;
  d.kp = k;
  d.lp = l;
  d.psid = 123.0f;
  upsi(d, r1, r2, r3, ub);
  return d.psid;
}

TEST(Upsi, IdentityMatrix) {
  struct Case {
    int h, k, l;
    float r1, r2, r3;
    float psid;
  };
  // With the identity matrix the indices and the reference are already Cartesian. Doubling 0 1 0
  // to 0 2 0 changes only its length, and a reference midway between the first axis (0) and the
  // third (90) gives 45.
  const Case cases[] = {
      {0, 1, 0, 1, 0, 0, 0.0f},
      {0, 1, 0, 0, 0, 1, 90.0f},
      {0, 1, 0, 0, 0, -1, -90.0f},
      {0, 1, 0, -1, 0, 0, 180.0f},
      {0, 2, 0, 1, 0, 1, 45.0f},
      {0, 1, 0, 0, 1, 0, 90.0f},   // reference along the scattering vector
      {0, 0, 1, 1, 0, 0, 0.0f},    // scattering vector along the third axis
      {0, 0, 1, 0, 1, 0, -90.0f},
      {0, 0, -1, 1, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    // The difference is not wrapped, so a result of -180 would fail the case that expects 180.
    EXPECT_NEAR(psid(kIdentity, c.h, c.k, c.l, c.r1, c.r2, c.r3), c.psid, 2e-4)
        << c.h << c.k << c.l << " / " << c.r1 << " " << c.r2 << " " << c.r3;
  }
}

// Rotations and products of 3 x 3 matrices, row by row.
Mat rot(int axis, double deg) {
  // Right-handed turn about one axis, with a and b the two axes that follow it cyclically. For
  // axis 2, a = 0 and b = 1, so the upper left block becomes c, -s, s, c.
  const float c = static_cast<float>(std::cos(deg * M_PI / 180));
  const float s = static_cast<float>(std::sin(deg * M_PI / 180));
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  Mat m{};
  m[3 * axis + axis] = 1;
  m[3 * a + a] = c;
  m[3 * a + b] = -s;
  m[3 * b + a] = s;
  m[3 * b + b] = c;
  return m;
}
Mat mul(const Mat& x, const Mat& y) {
  // The zero start is needed because the products are summed into m.
  Mat m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[3 * i + j] += x[3 * i + k] * y[3 * k + j];
  return m;
}
std::array<double, 3> times(const Mat& m, std::array<double, 3> v) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += m[3 * i + k] * v[k];
  return r;
}
// Brings a difference of angles into -180 .. 180, so that 359.9 counts as -0.1.
double wrap(double a) { return std::remainder(a, 360.0); }

TEST(Upsi, TurningTheReferenceAboutTheScatteringVector) {
  // An orthogonal matrix: Cartesian vectors map back by its transpose.
  const Mat ub = mul(rot(2, 30), mul(rot(0, 20), rot(1, -35)));
  Mat ubt{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ubt[3 * i + j] = ub[3 * j + i];
  // Unit scattering vector u of 1 2 3, and e, n = u x e spanning its normal plane.
  std::array<double, 3> u = times(ub, {1, 2, 3});
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= len;
  // Perpendicular to u because u[0]*u[1] - u[1]*u[0] = 0. It would have no length for u along the
  // third axis, which 1 2 3 does not give with this matrix.
  std::array<double, 3> e{u[1], -u[0], 0};
  const double le = std::hypot(e[0], e[1]);
  for (double& x : e) x /= le;
  const std::array<double, 3> n{u[1] * e[2] - u[2] * e[1], u[2] * e[0] - u[0] * e[2],
                                u[0] * e[1] - u[1] * e[0]};
  // Offset for a reference turned by t degrees from e towards n. The transpose takes it to crystal
  // axes, so that ub inside upsi brings it back to the intended Cartesian direction.
  auto psid_at = [&](double t) {
    const double c = std::cos(t * M_PI / 180), s = std::sin(t * M_PI / 180);
    const auto r = times(ubt, {c * e[0] + s * n[0], c * e[1] + s * n[1], c * e[2] + s * n[2]});
    return static_cast<double>(psid(ub, 1, 2, 3, static_cast<float>(r[0]),
                                    static_cast<float>(r[1]), static_cast<float>(r[2])));
  };
  const double p0 = psid_at(0);
  // The offset falls by as much as the reference turns: at t = 40 it is p0 - 40, up to a full
  // turn, which wrap removes.
  for (double t : {40.0, 130.0, -100.0, 179.0}) EXPECT_NEAR(wrap(p0 - psid_at(t) - t), 0.0, 2e-3) << t;

  // Turning the whole diffractometer about its third axis changes nothing.
  const std::array<double, 3> r = times(ubt, n);
  const float rf[3] = {static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2])};
  const float base = psid(ub, 1, 2, 3, rf[0], rf[1], rf[2]);
  // The extra rotation stands on the left of ub, so it turns the scattering vector and the
  // reference together.
  for (double a : {25.0, 160.0, -90.0})
    EXPECT_NEAR(psid(mul(rot(2, a), ub), 1, 2, 3, rf[0], rf[1], rf[2]), base, 2e-3) << a;
}

TEST(Upsi, NoLengthNoOffset) {
  // A zero scattering vector, a zero reference and a zero matrix, which removes both, must each
  // give exactly 0 and not a NaN from dividing by a zero length.
  EXPECT_EQ(psid(kIdentity, 0, 0, 0, 1, 0, 0), 0.0f);
  EXPECT_EQ(psid(kIdentity, 0, 1, 0, 0, 0, 0), 0.0f);
  EXPECT_EQ(psid(Mat{}, 0, 1, 0, 1, 0, 0), 0.0f);
}

}  // namespace
}  // namespace talvo
