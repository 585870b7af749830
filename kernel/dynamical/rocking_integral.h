// The integral of a reflectivity over the incidence angle (the integrated
// reflectivity of a rocking curve), by adaptive Gauss-Kronrod quadrature
// (GSL's 21-point rule), to a relative tolerance: of one curve, or of
// several curves of the same incidences at once (one subdivision for all,
// so that each incidence is solved once).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace talvo::dynamical {

struct RockingIntegral {
  double value = 0.0;       // radians (times the reflectivity)
  double error = 0.0;       // the quadrature's estimate of its absolute error
  bool converged = false;   // the estimate meets the tolerance
};

// The integral of r over [low, high] (radians) to the relative tolerance
// (and an absolute one of tolerance * absolute_scale, for curves that are
// nearly zero).  r must be pure: it may be called in any order.
RockingIntegral integrate_rocking(const std::function<double(double)>& r, double low, double high,
                                  double tolerance = 1e-7, double absolute_scale = 0.0);

struct RockingIntegrals {
  std::vector<double> value;   // radians, one per curve
  std::vector<double> error;   // the estimates of their absolute errors
  bool converged = false;      // every estimate meets its tolerance
  std::size_t evaluations = 0; // incidences at which the curves were asked for
};

// The integrals of `count` curves over [low, high]: curves(x, v) fills v
// (of size count) with their values at x.  The interval of largest error
// (relative to its curve's tolerance) is halved until every curve's error
// is below tolerance times the larger of its integral and absolute_scale.
// The subdivision starts from the pieces between the ascending `cuts`
// (those inside the range), where the curves are known to change.
RockingIntegrals integrate_rocking_curves(const std::function<void(double, std::vector<double>&)>& curves,
                                          std::size_t count, double low, double high, double tolerance,
                                          double absolute_scale, const std::vector<double>& cuts = {});

}  // namespace talvo::dynamical
