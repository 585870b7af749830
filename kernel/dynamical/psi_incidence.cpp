// The incident wave vector of a psi-scan.
#include "kernel/dynamical/psi_incidence.h"

#include <cmath>
#include <limits>

namespace talvo::dynamical {

namespace {

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector3 unit(const Vector3& v) {
  const double l = std::sqrt(dot(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

PsiFrame psi_frame(const Vector3& hp, const Vector3& zero, double lambda) {
  PsiFrame f;
  f.u = unit(hp);
  const double a = dot(zero, f.u);
  f.zero = unit({zero[0] - a * f.u[0], zero[1] - a * f.u[1], zero[2] - a * f.u[2]});
  f.ninety = cross(f.zero, f.u);
  f.k = 1.0 / lambda;
  const double s = std::sqrt(dot(hp, hp)) * lambda / 2.0;
  f.bragg = s <= 1.0 ? std::asin(s) : std::numeric_limits<double>::quiet_NaN();
  return f;
}

Vector3 psi_incidence(const PsiFrame& f, double psi, double dtheta) {
  const double t = f.bragg + dtheta;
  const double st = std::sin(t), ct = std::cos(t), cp = std::cos(psi), sp = std::sin(psi);
  Vector3 k{};
  for (int i = 0; i < 3; ++i) k[i] = -f.k * (st * f.u[i] + ct * (cp * f.zero[i] + sp * f.ninety[i]));
  return k;
}

Vector3 rocking_axis(const PsiFrame& f, double psi) {
  const double cp = std::cos(psi), sp = std::sin(psi);
  const Vector3 across = {cp * f.zero[0] + sp * f.ninety[0], cp * f.zero[1] + sp * f.ninety[1],
                          cp * f.zero[2] + sp * f.ninety[2]};
  // d k0 / d theta = -K (cos t u - sin t across) is u x across turned: the
  // axis normal to both u and across
  return cross(across, f.u);
}

}  // namespace talvo::dynamical
