// Adaptive quadrature of rocking curves through GSL.
#include "kernel/dynamical/rocking_integral.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace talvo::dynamical {

namespace {

// GSL's default handler aborts the process on a failed integral; the
// result's status says it instead.
void quiet_gsl_errors() {
  static std::once_flag once;
  std::call_once(once, [] { gsl_set_error_handler_off(); });
}

double call(double x, void* p) { return (*static_cast<const std::function<double(double)>*>(p))(x); }

constexpr std::size_t kIntervals = 4000;

}  // namespace

RockingIntegral integrate_rocking(const std::function<double(double)>& r, double low, double high,
                                  double tolerance, double absolute_scale) {
  quiet_gsl_errors();
  RockingIntegral out;
  std::unique_ptr<gsl_integration_workspace, void (*)(gsl_integration_workspace*)> work(
      gsl_integration_workspace_alloc(kIntervals), gsl_integration_workspace_free);
  if (!work) return out;
  gsl_function f;
  f.function = &call;
  f.params = const_cast<std::function<double(double)>*>(&r);
  const int status = gsl_integration_qag(&f, low, high, tolerance * absolute_scale, tolerance, kIntervals,
                                         GSL_INTEG_GAUSS21, work.get(), &out.value, &out.error);
  out.converged = status == GSL_SUCCESS && std::isfinite(out.value);
  return out;
}

}  // namespace talvo::dynamical
