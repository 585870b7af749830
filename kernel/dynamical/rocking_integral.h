// The integral of a reflectivity over the incidence angle (the integrated
// reflectivity of a rocking curve), by adaptive Gauss-Kronrod quadrature
// (GSL's QAG with the 21-point rule), to a relative tolerance.
#pragma once

#include <functional>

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

}  // namespace talvo::dynamical
