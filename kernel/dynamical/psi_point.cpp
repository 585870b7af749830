// One point of a dynamical psi-scan.
#include "kernel/dynamical/psi_point.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kernel/dynamical/rocking_integral.h"

namespace talvo::dynamical {

std::array<double, 2> rocking_range(const PsiScanCrystal& c) {
  const Indices minus = {-c.primary[0], -c.primary[1], -c.primary[2]};
  const double s2 = std::sin(2.0 * c.frame.bragg);
  const double strength = std::max(std::sqrt(std::abs(c.chi(c.primary) * c.chi(minus))),
                                   0.25 * std::abs(c.chi({0, 0, 0})));
  const double half = strength / s2;
  const double centre = -c.chi({0, 0, 0}).real() / s2;
  return {centre - c.half_widths * half, centre + c.half_widths * half};
}

PsiPoint dynamical_psi_point(const PsiScanCrystal& c, double psi) {
  PsiPoint out;
  const std::array<double, 2> range = rocking_range(c);
  const double low = range[0], high = range[1];
  out.low = low;
  out.high = high;
  const Vector3 axis = rocking_axis(c.frame, psi);
  const Vector3 k0 = psi_incidence(c.frame, psi, 0.0);
  BeamChoice choice = select_beams(k0, c.axes, c.primary, {axis, low, high}, c.chi, c.rule);
  out.beams = std::move(choice.beams);
  const std::size_t extra = std::min(c.extra_beams, choice.rejected.size());
  out.beams.insert(out.beams.end(), choice.rejected.begin(), choice.rejected.begin() + static_cast<std::ptrdiff_t>(extra));
  NBeamProblem problem = beam_problem(k0, c.axes, out.beams, c.chi, c.normal, c.thickness);
  // The flux of every beam leaving the crystal for one incidence, through
  // the entrance and (a plate) the back surface, for sigma and pi: solved
  // once per incidence, for all the integrals that ask for it.
  std::unordered_map<double, std::vector<std::array<double, 2>>> solved;
  auto flux = [&](double dtheta, std::size_t b, bool sigma) {
    auto it = solved.find(dtheta);
    if (it == solved.end()) {
      problem.k0 = turned(k0, axis, dtheta);
      const NBeamResult r = solve_nbeam(problem);
      std::vector<std::array<double, 2>> v(out.beams.size(), {0.0, 0.0});
      if (r.status != NBeamStatus::ok && out.status == NBeamStatus::ok) out.status = r.status;
      if (r.status == NBeamStatus::ok) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          const BeamFlux& f = r.beams[i];
          v[i] = {f.reflected_sigma + f.transmitted_sigma, f.reflected_pi + f.transmitted_pi};
        }
      }
      out.peak_sigma = std::max(out.peak_sigma, v[1][0]);
      out.peak_pi = std::max(out.peak_pi, v[1][1]);
      it = solved.emplace(dtheta, std::move(v)).first;
    }
    return it->second[b][sigma ? 0 : 1];
  };
  bool converged = true;
  auto integral = [&](std::size_t b, bool sigma) {
    const RockingIntegral i = integrate_rocking([&](double t) { return flux(t, b, sigma); }, low, high, c.tolerance,
                                                (high - low) * 1e-6);
    converged = converged && i.converged;
    return i.value;
  };
  out.r_sigma = integral(1, true);
  out.r_pi = integral(1, false);
  for (std::size_t b = 2; b < out.beams.size(); ++b) out.secondary.push_back({integral(b, true), integral(b, false)});
  out.converged = converged && out.status == NBeamStatus::ok;
  return out;
}

}  // namespace talvo::dynamical
