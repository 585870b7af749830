// Adaptive quadrature of rocking curves through GSL's Gauss-Kronrod rules.
#include "kernel/dynamical/rocking_integral.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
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

namespace {

// One interval of the subdivision: each curve's 21-point Kronrod estimate
// and its error.
struct Piece {
  double a = 0.0, b = 0.0;
  std::vector<double> value, error;
};

// The rule's estimate of its error is the difference e of the 21-point
// Kronrod and the embedded 10-point Gauss value, scaled as QUADPACK does:
// asc min(1, (200 e / asc)^1.5), with asc the integral of |f - mean|.  That
// scaling is pessimistic by orders of magnitude where the curve is only
// moderately resolved, and halves such pieces again and again; the error of
// the 10-point value, e itself, bounds the 21-point value's and is the
// estimate used here (never below the rule's roundoff, 50 epsilon times the
// integral of |f|).
double kronrod_gauss_difference(double scaled, double asc, double abs_sum) {
  const double roundoff = 50.0 * std::numeric_limits<double>::epsilon() * abs_sum;
  if (!(asc > 0.0) || scaled >= asc) return std::max(scaled, roundoff);
  return std::max(asc * std::pow(scaled / asc, 2.0 / 3.0) / 200.0, roundoff);
}

Piece rule_on(const std::function<void(double, std::vector<double>&)>& curves, std::size_t count, double a,
              double b, std::size_t& evaluations) {
  Piece p{a, b, std::vector<double>(count), std::vector<double>(count)};
  // The rule asks for the same 21 abscissae for every curve: the first
  // curve's pass solves them, the others look them up.
  std::vector<std::pair<double, std::vector<double>>> nodes;
  std::size_t which = 0;
  std::function<double(double)> one = [&](double x) {
    for (const auto& [at, v] : nodes) {
      if (at == x) return v[which];
    }
    nodes.emplace_back(x, std::vector<double>(count));
    curves(x, nodes.back().second);
    ++evaluations;
    return nodes.back().second[which];
  };
  gsl_function f;
  f.function = &call;
  f.params = &one;
  for (which = 0; which < count; ++which) {
    double abs_sum = 0.0, asc = 0.0, scaled = 0.0;
    gsl_integration_qk21(&f, a, b, &p.value[which], &scaled, &abs_sum, &asc);
    p.error[which] = kronrod_gauss_difference(scaled, asc, abs_sum);
  }
  return p;
}

}  // namespace

RockingIntegrals integrate_rocking_curves(const std::function<void(double, std::vector<double>&)>& curves,
                                          std::size_t count, double low, double high, double tolerance,
                                          double absolute_scale, const std::vector<double>& cuts) {
  RockingIntegrals out;
  std::vector<double> ends = {low};
  for (const double x : cuts) {
    if (x > ends.back() && x < high) ends.push_back(x);
  }
  ends.push_back(high);
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i + 1 < ends.size(); ++i) pieces.push_back(rule_on(curves, count, ends[i], ends[i + 1], out.evaluations));
  const double smallest = 1e-12 * std::fabs(high - low);
  while (true) {
    out.value.assign(count, 0.0);
    out.error.assign(count, 0.0);
    for (const Piece& p : pieces) {
      for (std::size_t c = 0; c < count; ++c) {
        out.value[c] += p.value[c];
        out.error[c] += p.error[c];
      }
    }
    std::vector<double> allowed(count);
    bool met = true;
    for (std::size_t c = 0; c < count; ++c) {
      allowed[c] = tolerance * std::max(std::fabs(out.value[c]), absolute_scale);
      met = met && out.error[c] <= allowed[c];
    }
    if (met || count == 0) {
      out.converged = true;
      break;
    }
    std::size_t worst = 0;
    double worst_share = -1.0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      for (std::size_t c = 0; c < count; ++c) {
        const double share = pieces[i].error[c] / allowed[c];
        if (share > worst_share) {
          worst_share = share;
          worst = i;
        }
      }
    }
    const double a = pieces[worst].a, b = pieces[worst].b, mid = 0.5 * (a + b);
    if (pieces.size() >= kIntervals || b - a < smallest) break;
    pieces[worst] = rule_on(curves, count, a, mid, out.evaluations);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(worst) + 1,
                  rule_on(curves, count, mid, b, out.evaluations));
  }
  for (double v : out.value) out.converged = out.converged && std::isfinite(v);
  return out;
}

}  // namespace talvo::dynamical
