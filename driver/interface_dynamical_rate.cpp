// The rate of the N-beam dynamical theory for the public interface
// (include/talvo/dynamical_rate.hpp): the problem of N beams of silicon
// about 2 2 2, solved again and again with one workspace, the incident
// vector nudged between solutions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dynamical/nbeam_solver.h"
#include "talvo/dynamical_rate.hpp"
#include "talvo/error.hpp"

namespace talvo {

namespace {

using dynamical::Complex;
using dynamical::NBeamProblem;
using dynamical::Vector3;

constexpr double kA = 5.43102, kLambda = 1.540562;   // silicon's cell edge, Cu K-alpha1 (Angstrom)
constexpr double kPlateThickness = 1e5;              // Angstrom

// The reciprocal-lattice points of the box |h|, |k|, |l| <= 6 but the
// origin and 2 2 2, nearest to the Ewald sphere of the incident vector k0
// first.
std::vector<Vector3> points_nearest_to_sphere(const Vector3& k0, double k) {
  std::vector<std::pair<double, Vector3>> points;
  for (int h = -6; h <= 6; ++h)
    for (int kk = -6; kk <= 6; ++kk)
      for (int l = -6; l <= 6; ++l) {
        if ((h == 0 && kk == 0 && l == 0) || (h == 2 && kk == 2 && l == 2)) continue;
        const Vector3 g = {h / kA, kk / kA, l / kA};
        const Vector3 kg = {k0[0] + g[0], k0[1] + g[1], k0[2] + g[2]};
        points.push_back({std::fabs(kg[0] * kg[0] + kg[1] * kg[1] + kg[2] * kg[2] - k * k), g});
      }
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Vector3> out;
  for (const auto& p : points) out.push_back(p.second);
  return out;
}

// N beams: the origin, 2 2 2 at its Bragg angle (azimuth 0.3 rad about
// it), and the points nearest to the sphere; the surface normal along
// 2 2 2 (symmetric Bragg case).
NBeamProblem silicon_problem(std::size_t n) {
  const double k = 1.0 / kLambda, s = std::sqrt(12.0) / kA / (2.0 * k), t = std::asin(s);
  const Vector3 u = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
  const Vector3 z = {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
  const Vector3 y = {u[1] * z[2] - u[2] * z[1], u[2] * z[0] - u[0] * z[2], u[0] * z[1] - u[1] * z[0]};
  const double psi = 0.3;
  NBeamProblem p;
  for (int i = 0; i < 3; ++i) p.k0[i] = -k * (s * u[i] + std::cos(t) * (std::cos(psi) * z[i] + std::sin(psi) * y[i]));
  const std::vector<Vector3> near = points_nearest_to_sphere(p.k0, k);
  p.beams = {{0, 0, 0}, {2 / kA, 2 / kA, 2 / kA}};
  for (std::size_t i = 0; p.beams.size() < n; ++i) p.beams.push_back(near[i]);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      p.chi.push_back(i == j ? Complex(-1.5e-5, 3.5e-7) : Complex(-6e-6, 2.5e-7 + 1e-8 * double(i + j)));
  p.normal = {-u[0], -u[1], -u[2]};
  return p;
}

double microseconds_per_point(NBeamProblem p, int points) {
  dynamical::NBeamWorkspace workspace;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < points; ++i) {
    p.k0[0] *= 1.0 + 1e-9;
    const dynamical::NBeamResult r = dynamical::solve_nbeam(p, workspace);
    if (r.status != dynamical::NBeamStatus::ok || !std::isfinite(r.beams[1].reflected_sigma))
      throw Error(ExitStatus::deck_error,
                  "the N-beam solver found no solution for " + std::to_string(p.beams.size()) + " beams");
  }
  const std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
  return d.count() / points;
}

}  // namespace

DynamicalRate measure_dynamical_rate(int beams, int points) {
  if (beams < kDynamicalRateFewestBeams || beams > kDynamicalRateMostBeams)
    throw Error(ExitStatus::usage, "the number of beams must be " + std::to_string(kDynamicalRateFewestBeams) +
                                       " to " + std::to_string(kDynamicalRateMostBeams) + ", not " +
                                       std::to_string(beams));
  if (points < 1) throw Error(ExitStatus::usage, "the number of points must be at least 1, not " + std::to_string(points));
  DynamicalRate rate;
  rate.beams = beams;
  rate.points = points;
  NBeamProblem p = silicon_problem(static_cast<std::size_t>(beams));
  rate.semi_infinite_microseconds = microseconds_per_point(p, points);
  p.thickness = kPlateThickness;
  rate.plate_microseconds = microseconds_per_point(p, points);
  return rate;
}

}  // namespace talvo
