// Weighted least squares for the fits of indexing: the normal equations of
// a Gauss-Newton step built from residuals and rows of derivatives, solved
// by a Cholesky factorisation (Eigen), the covariance of the parameters,
// their uncertainties and correlations, derivatives by central differences
// and the clipping of outliers by a robust scatter.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace talvo {

// The normal equations A dx = v of n parameters: A = sum w g g^T and v =
// sum w g r over the observations (g the derivatives of the model by the
// parameters, r the residual, observed less model), with the weighted sum
// of squared residuals and the count of observations.
struct NormalEquations {
  explicit NormalEquations(std::size_t n) : size(n), a(n * n, 0.0), v(n, 0.0) {}
  // One observation: derivatives g (size n), residual r, weight w.
  void add(const std::vector<double>& g, double r, double w);
  // Parameter j takes no part: its row and column are those of a fixed
  // value (1 on the diagonal, its step 0).
  void hold(std::size_t j) { a[j * size + j] = 1; }
  double at(std::size_t i, std::size_t j) const { return a[i * size + j]; }

  std::size_t size;
  std::vector<double> a;   // row by row
  std::vector<double> v;
  double chi2 = 0;
  int count = 0;
};

// The Gauss-Newton step of normal equations and the covariance of the
// parameters (the inverse of A); solved false where A is not positive
// definite (parameters the observations cannot tell apart).
struct LeastSquaresStep {
  bool solved = false;
  std::vector<double> step;
  std::vector<std::vector<double>> covariance;
};
LeastSquaresStep solve_normal_equations(const NormalEquations& equations);

// chi^2 per degree of freedom where that exceeds 1, else 1: the factor of
// the variances of the parameters of a fit of n observations and p
// parameters (n - p at least 1).
double variance_scale(double chi2, int n, int p);

// The correlations of a covariance matrix.
std::vector<std::vector<double>> correlations(const std::vector<std::vector<double>>& covariance);

// The standard uncertainty of parameter j: sqrt(covariance jj times scale)
// (a negative diagonal, of rounding, as 0).
double uncertainty(const std::vector<std::vector<double>>& covariance, std::size_t j, double scale);

// A model: the values it gives for parameters x; false where it cannot.
using ModelValues = std::function<bool(const std::vector<double>& x, std::vector<double>& values)>;

// The derivatives of the model's values by parameter j by central
// differences of step h: (f(x + h e_j) - f(x - h e_j)) / (2 h); false
// where the model fails at either point.
bool central_difference(const ModelValues& model, const std::vector<double>& x, std::size_t j, double h,
                        std::vector<double>& derivative);

// The robust scatter of squared normalised residuals z2: the median over
// 0.455 (the median of z^2 for a normal distribution), at least 1, so that
// the outliers themselves do not widen the limit that should leave them
// out.  1 for none.
double robust_scatter(std::vector<double> z2);

}  // namespace talvo
