/*
 * Accumulates weighted observations into normal equations and solves them by Cholesky
 * factorisation for a parameter step and its covariance, with helpers for derivatives and error
 * estimates. All observations must be added before solving, and solved must be checked before the
 * step is used.
 */
#include "indexing/least_squares.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <algorithm>
#include <cmath>

namespace talvo {

// Expects one derivative in g for each parameter. With r as observed minus calculated, the solved
// step is the change to add to the parameters.
void NormalEquations::add(const std::vector<double>& g, double r, double w) {
  chi2 += w * r * r;
  ++count;
  for (std::size_t p = 0; p < size; ++p) {
    if (g[p] == 0) continue;   // a parameter the observation does not see
    v[p] += w * g[p] * r;
    double* row = &a[p * size];
    for (std::size_t q = 0; q < size; ++q) row[q] += w * g[p] * g[q];
  }
}

LeastSquaresStep solve_normal_equations(const NormalEquations& equations) {
  LeastSquaresStep out;
  const auto n = static_cast<Eigen::Index>(equations.size);
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
      equations.a.data(), n, n);
  // Sums that overflowed or took in a NaN end here, before solved is set.
  for (double x : equations.a) {
    if (!std::isfinite(x)) return out;
  }
  const Eigen::LLT<Eigen::MatrixXd> llt(a);
  if (llt.info() != Eigen::Success) return out;
  // A factor with a pivot of no size is singular too.
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!(llt.matrixL()(i, i) > 0)) return out;
  }
  const Eigen::VectorXd step = llt.solve(Eigen::Map<const Eigen::VectorXd>(equations.v.data(), n));
  // The inverse of the normal matrix is the covariance before any scaling by the scatter.
  const Eigen::MatrixXd inverse = llt.solve(Eigen::MatrixXd::Identity(n, n));
  out.step.assign(step.data(), step.data() + n);
  out.covariance.assign(equations.size, std::vector<double>(equations.size, 0.0));
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) {
      out.covariance[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = inverse(i, j);
    }
  }
  out.solved = true;
  return out;
}

// Errors are only ever enlarged: chi2 30 with n = 12 and p = 2 gives 3, while chi2 5 gives 1.
double variance_scale(double chi2, int n, int p) { return std::max(1.0, chi2 / std::max(1, n - p)); }

std::vector<std::vector<double>> correlations(const std::vector<std::vector<double>>& covariance) {
  const std::size_t n = covariance.size();
  std::vector<std::vector<double>> out(n, std::vector<double>(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t l = 0; l < n; ++l) {
      out[j][l] = covariance[j][l] / std::sqrt(covariance[j][j] * covariance[l][l]);
    }
  }
  return out;
}

// With variance 4 and scale 2.25 the result is 3; a variance rounded below zero counts as zero.
double uncertainty(const std::vector<std::vector<double>>& covariance, std::size_t j, double scale) {
  return std::sqrt(std::max(covariance[j][j], 0.0) * scale);
}

// Costs two model calls and needs a nonzero h; on failure derivative is left untouched.
bool central_difference(const ModelValues& model, const std::vector<double>& x, std::size_t j, double h,
                        std::vector<double>& derivative) {
  std::vector<double> xp = x, xm = x, fp, fm;
  xp[j] += h;
  xm[j] -= h;
  if (!model(xp, fp) || !model(xm, fm) || fp.size() != fm.size()) return false;
  derivative.resize(fp.size());
  for (std::size_t i = 0; i < fp.size(); ++i) derivative[i] = (fp[i] - fm[i]) / (2 * h);
  return true;
}

// The median of a squared standard normal deviate is about 0.455, so a median of 1.82 gives 4, and
// a few outliers hardly move it.
double robust_scatter(std::vector<double> z2) {
  if (z2.empty()) return 1;
  const auto mid = z2.begin() + static_cast<std::ptrdiff_t>(z2.size() / 2);
  std::nth_element(z2.begin(), mid, z2.end());
  return std::max(1.0, *mid / 0.455);
}

}  // namespace talvo
