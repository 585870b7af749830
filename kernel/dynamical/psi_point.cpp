// One point of a dynamical psi-scan.
#include "kernel/dynamical/psi_point.h"

#include <algorithm>
#include <cmath>

#include "kernel/dynamical/rocking_integral.h"

namespace talvo::dynamical {

// Integrates the rocking curves of all diffracted beams at one azimuth. The range follows from chi
// of the primary and of the origin, the beams are selected over that range unless the caller gives
// them, and a callback solves the N-beam problem at each dtheta the integrator asks for. Besides
// filling the curves, the callback records the peaks and the first solver failure directly in the
// result.
std::array<double, 2> rocking_range(const PsiScanCrystal& c) {
  const Indices minus = {-c.primary[0], -c.primary[1], -c.primary[2]};
  const double s2 = std::sin(2.0 * c.frame.bragg);
  const double strength = std::max(std::sqrt(std::abs(c.chi(c.primary) * c.chi(minus))),
                                   0.25 * std::abs(c.chi({0, 0, 0})));
  const double half = strength / s2;
  // With sin 2 theta_B = 0.5, chi_0 = -2e-5 and a strength of 1e-5, the centre is 4e-5 and half is
  // 2e-5, so 40 half-widths give the range -7.6e-4 to 8.4e-4.
  const double centre = -c.chi({0, 0, 0}).real() / s2;
  return {centre - c.half_widths * half, centre + c.half_widths * half};
}

std::vector<Candidate> psi_beams(const PsiScanCrystal& c, double psi) {
  const std::array<double, 2> range = rocking_range(c);
  const Vector3 axis = rocking_axis(c.frame, psi);
  const Vector3 k0 = psi_incidence(c.frame, psi, 0.0);
  BeamChoice choice = select_beams(k0, c.axes, c.primary, {axis, range[0], range[1]}, c.chi, c.rule);
  std::vector<Candidate> beams = std::move(choice.beams);
  const std::size_t extra = std::min(c.extra_beams, choice.rejected.size());
  beams.insert(beams.end(), choice.rejected.begin(), choice.rejected.begin() + static_cast<std::ptrdiff_t>(extra));
  return beams;
}

bool two_beam_same_at_every_psi(const PsiScanCrystal& c) {
  const double along = c.normal[0] * c.frame.u[0] + c.normal[1] * c.frame.u[1] + c.normal[2] * c.frame.u[2];
  const double length = std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2]);
  // The outer fabs accepts a normal along or against Hp, and scaling by the length lets the normal
  // have any magnitude. The bound is on the cosine, so it admits a tilt of about 1.4e-6 rad.
  return std::fabs(std::fabs(along) - length) <= 1e-12 * length;
}

PsiPoint dynamical_psi_point(const PsiScanCrystal& c, double psi) { return dynamical_psi_point(c, psi, psi_beams(c, psi)); }

// Given beams must start with the origin and then the primary, because the first pair of curves is
// read as the primary's.
PsiPoint dynamical_psi_point(const PsiScanCrystal& c, double psi, std::vector<Candidate> beams) {
  PsiPoint out;
  const std::array<double, 2> range = rocking_range(c);
  const double low = range[0], high = range[1];
  out.low = low;
  out.high = high;
  const Vector3 axis = rocking_axis(c.frame, psi);
  const Vector3 k0 = psi_incidence(c.frame, psi, 0.0);
  out.beams = std::move(beams);
  NBeamProblem problem = beam_problem(k0, c.axes, out.beams, c.chi, c.normal, c.thickness);
  // The flux of every beam leaving the crystal, through the entrance and (a
  // plate) the back surface, for sigma and pi: all the curves of one
  // incidence from one solution, integrated over one subdivision.
  const std::size_t n = out.beams.size();
  NBeamWorkspace workspace;
  auto curves = [&](double dtheta, std::vector<double>& v) {
    // Each incidence is turned from the k0 of dtheta = 0, not from the last one, so the integrator
    // may ask in any order and roundoff does not build up.
    problem.k0 = turned(k0, axis, dtheta);
    const NBeamResult r = solve_nbeam(problem, workspace);
    // A failed incidence leaves zeros in the integrals; the recorded status then keeps the point
    // from counting as converged.
    std::fill(v.begin(), v.end(), 0.0);
    if (r.status != NBeamStatus::ok) {
      if (out.status == NBeamStatus::ok) out.status = r.status;
      return;
    }
    for (std::size_t i = 1; i < n; ++i) {
      const BeamFlux& f = r.beams[i];
      // Beam 0 has no curve, so beam i fills slots 2(i - 1) and 2(i - 1) + 1: the primary 0 and 1,
      // beams[2] 2 and 3.
      v[2 * (i - 1)] = f.reflected_sigma + f.transmitted_sigma;
      v[2 * (i - 1) + 1] = f.reflected_pi + f.transmitted_pi;
    }
    out.peak_sigma = std::max(out.peak_sigma, v[0]);
    out.peak_pi = std::max(out.peak_pi, v[1]);
  };
  // Pieces that grow geometrically away from the centre, where the curves
  // change fastest.
  const double centre = 0.5 * (low + high), half = (high - low) / (2.0 * c.half_widths);
  std::vector<double> cuts;
  for (const double w : {-16.0, -8.0, -4.0, -2.0, -1.0, 0.0, 1.0, 2.0, 4.0, 8.0, 16.0}) cuts.push_back(centre + w * half);
  const RockingIntegrals i =
      integrate_rocking_curves(curves, 2 * (n - 1), low, high, c.tolerance, (high - low) * 1e-6, cuts);
  out.r_sigma = i.value[0];
  out.r_pi = i.value[1];
  // secondary[b - 2] belongs to beams[b]; point_before in psi_symmetry.cpp relies on this offset.
  for (std::size_t b = 2; b < n; ++b) out.secondary.push_back({i.value[2 * (b - 1)], i.value[2 * (b - 1) + 1]});
  out.evaluations = i.evaluations;
  out.converged = i.converged && out.status == NBeamStatus::ok;
  return out;
}

}  // namespace talvo::dynamical
