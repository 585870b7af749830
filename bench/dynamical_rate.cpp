// The time of one N-beam point (kernel/dynamical/nbeam_solver.h) for N = 2,
// 3, 4, 6 and 8 beams, semi-infinite crystal and plate: silicon's lattice
// at Cu K-alpha1 about the Bragg position of 2 2 2, the beams the points
// nearest to the Ewald sphere, susceptibilities of silicon's size.
//
//   build/talvo_dynamical_rate        prints one line per N
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/dynamical/nbeam_solver.h"

namespace {

using talvo::dynamical::Complex;
using talvo::dynamical::NBeamProblem;
using talvo::dynamical::Vector3;

constexpr double kA = 5.43102, kLambda = 1.540562;

// N beams: the origin, 2 2 2, and the points nearest to the sphere.
NBeamProblem problem(std::size_t n) {
  const double k = 1.0 / kLambda, s = std::sqrt(12.0) / kA / (2.0 * k), t = std::asin(s);
  const Vector3 u = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
  const Vector3 z = {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
  const Vector3 y = {u[1] * z[2] - u[2] * z[1], u[2] * z[0] - u[0] * z[2], u[0] * z[1] - u[1] * z[0]};
  const double psi = 0.3;
  NBeamProblem p;
  for (int i = 0; i < 3; ++i) p.k0[i] = -k * (s * u[i] + std::cos(t) * (std::cos(psi) * z[i] + std::sin(psi) * y[i]));
  std::vector<std::pair<double, Vector3>> points;
  for (int h = -6; h <= 6; ++h)
    for (int kk = -6; kk <= 6; ++kk)
      for (int l = -6; l <= 6; ++l) {
        if ((h == 0 && kk == 0 && l == 0) || (h == 2 && kk == 2 && l == 2)) continue;
        const Vector3 g = {h / kA, kk / kA, l / kA};
        const Vector3 kg = {p.k0[0] + g[0], p.k0[1] + g[1], p.k0[2] + g[2]};
        points.push_back({std::fabs(kg[0] * kg[0] + kg[1] * kg[1] + kg[2] * kg[2] - k * k), g});
      }
  std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  p.beams = {{0, 0, 0}, {2 / kA, 2 / kA, 2 / kA}};
  for (std::size_t i = 0; p.beams.size() < n; ++i) p.beams.push_back(points[i].second);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      p.chi.push_back(i == j ? Complex(-1.5e-5, 3.5e-7) : Complex(-6e-6, 2.5e-7 + 1e-8 * double(i + j)));
  p.normal = {-u[0], -u[1], -u[2]};
  return p;
}

double microseconds_per_point(NBeamProblem p, int points) {
  talvo::dynamical::NBeamWorkspace workspace;   // as a psi point keeps one for its incidences
  const auto start = std::chrono::steady_clock::now();
  double sum = 0.0;
  for (int i = 0; i < points; ++i) {
    p.k0[0] *= 1.0 + 1e-9;
    sum += talvo::dynamical::solve_nbeam(p, workspace).beams[1].reflected_sigma;
  }
  const std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
  if (!std::isfinite(sum)) std::puts("no result");
  return d.count() / points;
}

}  // namespace

int main() {
  std::puts("beams  semi-infinite (us/point)  plate (us/point)");
  for (const std::size_t n : {2u, 3u, 4u, 6u, 8u}) {
    NBeamProblem p = problem(n);
    const double bulk = microseconds_per_point(p, 4000);
    p.thickness = 1e5;
    const double plate = microseconds_per_point(p, 4000);
    std::printf("%5zu  %25.1f  %16.1f\n", n, bulk, plate);
  }
  return 0;
}
