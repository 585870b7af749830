// The N-beam solver: the eigenproblem of order 4N for the normal component q
// of the crystal's wave vectors and the boundary equations at the surfaces.
//
// With K = |k0| and, for beam g, t_g the part of k0 + g along the surface and
// g_n = g.n, the fundamental equations of the two field components alpha of
// every beam g are
//
//   (K^2 - |t_g|^2 - (q + g_n)^2) D_g,alpha + K^2 sum_h,beta chi_{g-h} (e_g,alpha . e_h,beta) D_h,beta = 0,
//
// quadratic in q.  With x = (D, q D) they become q x = M x, M = [[0, I], [A, B]],
// A = diag(K^2 - |t_g|^2 - g_n^2) + K^2 chi P and B = diag(-2 g_n): the 4N
// waves, inward and outward, specular ones included: up to four beams
// through Eigen's complex eigensolver (a Hessenberg reduction, the Schur
// form and its eigenvectors), more through LAPACK's zgeev, whichever is
// faster for the order (bench/dynamical_rate.cpp: Eigen's takes a quarter
// less time for three beams, LAPACK's a sixth less for eight).  The field
// and its derivative along n are continuous at each surface (the boundary
// equations through LAPACK's zgesv).
#include "kernel/dynamical/nbeam_solver.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

namespace talvo::dynamical {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vector3 add(const Vector3& a, const Vector3& b, double s = 1.0) {
  return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}

Vector3 scaled(const Vector3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }

double length(const Vector3& a) { return std::sqrt(dot(a, a)); }

bool finite(const Vector3& a) {
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

// What the equations and the boundary conditions need of one beam.
struct Beam {
  double diagonal = 0.0;   // K^2 - |t_g|^2 - g_n^2
  double gn = 0.0;         // g.n
  Complex kappa;           // the vacuum waves' normal component (i |.| when evanescent)
  bool evanescent = false;
  std::array<Vector3, 2> e{};   // sigma-like and pi-like unit vectors normal to k0 + g
};

// A unit vector of a normal to u, along v's part normal to u where it has one.
Vector3 normal_part(const Vector3& u, const Vector3& v, const Vector3& fallback) {
  Vector3 p = add(v, u, -dot(u, v));
  double len = length(p);
  if (len < 1e-9) {
    p = cross(u, fallback);
    len = length(p);
  }
  if (len < 1e-9) {
    const Vector3 axis = std::fabs(u[0]) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    p = cross(u, axis);
    len = length(p);
  }
  return scaled(p, 1.0 / len);
}

std::vector<Beam> beam_geometry(const NBeamProblem& pr, const Vector3& n) {
  const double k2 = dot(pr.k0, pr.k0);
  const Vector3 u0 = scaled(pr.k0, 1.0 / std::sqrt(k2));
  Vector3 sigma0 = {0, 0, 0};
  if (pr.primary < pr.beams.size()) sigma0 = cross(u0, add(pr.k0, pr.beams[pr.primary]));
  sigma0 = normal_part(u0, sigma0, n);
  std::vector<Beam> out(pr.beams.size());
  for (std::size_t i = 0; i < pr.beams.size(); ++i) {
    const Vector3 p = add(pr.k0, pr.beams[i]);
    Beam& b = out[i];
    b.gn = dot(pr.beams[i], n);
    const double pn = dot(p, n);
    const double t2 = dot(p, p) - pn * pn;
    b.diagonal = k2 - t2 - b.gn * b.gn;
    const double radicand = k2 - t2;
    b.evanescent = radicand < 0.0;
    b.kappa = i == 0 ? Complex(dot(pr.k0, n), 0.0)
                     : (b.evanescent ? Complex(0.0, std::sqrt(-radicand)) : Complex(std::sqrt(radicand), 0.0));
    const Vector3 u = scaled(p, 1.0 / length(p));
    b.e[0] = normal_part(u, sigma0, u0);
    b.e[1] = cross(u, b.e[0]);
  }
  return out;
}

NBeamStatus check(const NBeamProblem& pr) {
  const std::size_t n = pr.beams.size();
  if (n == 0 || pr.chi.size() != n * n || !finite(pr.k0) || !finite(pr.normal)) return NBeamStatus::bad_input;
  if (length(pr.k0) <= 0.0 || length(pr.normal) <= 0.0) return NBeamStatus::bad_input;
  if (pr.beams[0] != Vector3{0, 0, 0} || std::isnan(pr.thickness) || !(pr.thickness > 0.0))
    return NBeamStatus::bad_input;
  for (std::size_t i = 0; i < n; ++i) {
    if (!finite(pr.beams[i]) || length(add(pr.k0, pr.beams[i])) <= 0.0) return NBeamStatus::bad_input;
  }
  for (const Complex& c : pr.chi) {
    if (!std::isfinite(c.real()) || !std::isfinite(c.imag())) return NBeamStatus::bad_input;
  }
  if (!(dot(pr.k0, pr.normal) > 0.0)) return NBeamStatus::enters_through_back;
  return NBeamStatus::ok;
}

static_assert(sizeof(lapack_int) == sizeof(int), "the workspace keeps LAPACK's pivots as int");

}  // namespace

struct NBeamEigensolver {
  Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver;
};

void NBeamEigensolverDeleter::operator()(NBeamEigensolver* p) const { delete p; }

namespace {

// The waves of the crystal: eigenvalues q and the field parts D (m rows per
// wave, m = 2N), column-major, `count` of them.
struct Waves {
  Complex* q = nullptr;
  Complex* d = nullptr;
  std::size_t count = 0;
};

// The largest order solved through Eigen (four beams).
constexpr std::size_t kLargestEigenOrder = 16;

// LAPACK's workspace for the eigenproblem of this order, asked for once.
bool size_lapack_work(std::size_t order, NBeamWorkspace& ws) {
  if (ws.work_order == order) return true;
  const auto o = static_cast<lapack_int>(order);
  Complex size;
  if (LAPACKE_zgeev_work(LAPACK_COL_MAJOR, 'N', 'V', o, ws.matrix.data(), o, ws.eigenvalues.data(), nullptr, 1,
                         ws.vectors.data(), o, &size, -1, ws.real_work.data()) != 0)
    return false;
  ws.work.assign(std::max<std::size_t>(static_cast<std::size_t>(size.real()), 2 * order), Complex());
  ws.work_order = order;
  return true;
}

// The eigenvalues and right eigenvectors of the workspace's matrix (order
// x order, column-major; overwritten) into ws.eigenvalues and ws.vectors.
bool eigen_decomposition(std::size_t order, NBeamWorkspace& ws) {
  if (order <= kLargestEigenOrder) {
    if (!ws.eigensolver) ws.eigensolver.reset(new NBeamEigensolver);
    Eigen::ComplexEigenSolver<Eigen::MatrixXcd>& solver = ws.eigensolver->solver;
    const auto o = static_cast<Eigen::Index>(order);
    solver.compute(Eigen::Map<const Eigen::MatrixXcd>(ws.matrix.data(), o, o), true);
    if (solver.info() != Eigen::Success) return false;
    std::copy_n(solver.eigenvalues().data(), order, ws.eigenvalues.data());
    std::copy_n(solver.eigenvectors().data(), order * order, ws.vectors.data());
    return true;
  }
  ws.real_work.resize(2 * order);
  if (!size_lapack_work(order, ws)) return false;
  const auto o = static_cast<lapack_int>(order);
  return LAPACKE_zgeev_work(LAPACK_COL_MAJOR, 'N', 'V', o, ws.matrix.data(), o, ws.eigenvalues.data(), nullptr, 1,
                            ws.vectors.data(), o, ws.work.data(), static_cast<lapack_int>(ws.work.size()),
                            ws.real_work.data()) == 0;
}

bool crystal_waves(const NBeamProblem& pr, const std::vector<Beam>& beams, NBeamWorkspace& ws, Waves& w) {
  const std::size_t n = beams.size(), m = 2 * n, order = 2 * m;
  const double k2 = dot(pr.k0, pr.k0);
  ws.matrix.assign(order * order, Complex(0.0, 0.0));
  ws.vectors.resize(order * order);
  ws.eigenvalues.resize(order);
  Complex* a = ws.matrix.data();
  auto at = [&](std::size_t r, std::size_t c) -> Complex& { return a[c * order + r]; };
  for (std::size_t r = 0; r < m; ++r) at(r, m + r) = 1.0;
  for (std::size_t g = 0; g < n; ++g) {
    for (std::size_t h = 0; h < n; ++h) {
      const Complex c = k2 * pr.chi[g * n + h];
      for (int al = 0; al < 2; ++al) {
        for (int be = 0; be < 2; ++be) {
          at(m + 2 * g + al, 2 * h + be) = c * dot(beams[g].e[al], beams[h].e[be]);
        }
      }
    }
    for (int al = 0; al < 2; ++al) {
      at(m + 2 * g + al, 2 * g + al) += beams[g].diagonal;
      at(m + 2 * g + al, m + 2 * g + al) = -2.0 * beams[g].gn;
    }
  }
  if (!eigen_decomposition(order, ws)) return false;
  // Without absorption the eigenvalues are real or come in conjugate pairs;
  // roundoff leaves an imaginary part of the order of 1e-16 |M| on the real
  // ones, which a plate of millimetres would turn into a loss or gain of
  // 1e-9.  An imaginary part below 1e-13 K (an absorption length above
  // 100 m) is taken for zero.
  const double k = std::sqrt(k2);
  for (Complex& q : ws.eigenvalues) {
    if (std::fabs(q.imag()) < 1e-13 * k) q = Complex(q.real(), 0.0);
  }
  // The field parts D: the first m rows of each eigenvector, packed in place.
  for (std::size_t j = 0; j < order; ++j) {
    for (std::size_t r = 0; r < m; ++r) ws.vectors[j * m + r] = ws.vectors[j * order + r];
  }
  w = {ws.eigenvalues.data(), ws.vectors.data(), order};
  return std::all_of(ws.eigenvalues.begin(), ws.eigenvalues.end(),
                     [](const Complex& q) { return std::isfinite(std::abs(q)); });
}

// How strongly wave j goes into the crystal: Im q where it decays, otherwise
// the sign of its energy flow along n (sum of Re(q + g_n) |D_g|^2).
double inwardness(const Waves& w, const std::vector<Beam>& beams, std::size_t j, double tolerance) {
  const Complex q = w.q[j];
  if (std::fabs(q.imag()) > tolerance) return q.imag();
  const std::size_t m = 2 * beams.size();
  double flow = 0.0;
  for (std::size_t r = 0; r < m; ++r) flow += (q.real() + beams[r / 2].gn) * std::norm(w.d[j * m + r]);
  return flow > 0.0 ? 0.5 * tolerance : -0.5 * tolerance;
}

// The m waves of a semi-infinite crystal: those that go inwards most,
// moved to the front (in their order of inwardness).
void keep_inward_waves(const std::vector<Beam>& beams, double k, NBeamWorkspace& ws, Waves& w) {
  const std::size_t m = 2 * beams.size();
  std::vector<double>& key = ws.inwardness;
  key.resize(w.count);
  for (std::size_t j = 0; j < w.count; ++j) key[j] = inwardness(w, beams, j, 1e-11 * k);
  std::vector<std::size_t>& order = ws.order;
  order.resize(w.count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] > key[b]; });
  // the kept waves into the boundary matrix's scratch, then back
  std::vector<Complex>& scratch = ws.boundary;
  scratch.resize(m * (m + 1));
  for (std::size_t i = 0; i < m; ++i) {
    scratch[m * m + i] = w.q[order[i]];
    std::copy_n(w.d + order[i] * m, m, scratch.data() + i * m);
  }
  std::copy_n(scratch.data(), m * m, w.d);
  std::copy_n(scratch.data() + m * m, m, w.q);
  w.count = m;
}

// Solves a x = b (a square, column-major, b with two columns for sigma and
// pi incidence).
bool solve_linear(NBeamWorkspace& ws, std::size_t size) {
  ws.pivots.resize(size);
  const auto s = static_cast<lapack_int>(size);
  return LAPACKE_zgesv_work(LAPACK_COL_MAJOR, s, 2, ws.boundary.data(), s, ws.pivots.data(), ws.amplitudes.data(),
                            s) == 0 &&
         std::all_of(ws.amplitudes.begin(), ws.amplitudes.end(),
                     [](const Complex& x) { return std::isfinite(std::abs(x)); });
}

// The right-hand sides: unit sigma and unit pi incidence on beam 0, its
// field and its field's derivative (divided by 2 pi i) at z = 0.
void incidence(std::size_t size, std::size_t m, Complex kappa0, std::vector<Complex>& b) {
  b.assign(2 * size, Complex());
  for (std::size_t col = 0; col < 2; ++col) {
    b[col * size + col] = 1.0;
    b[col * size + m + col] = kappa0;
  }
}

// Unknowns: the amplitudes c of the kept waves, then R (the vacuum waves
// leaving through the entrance surface), then, for a plate, T (those leaving
// through the back surface, as their amplitudes there).  The solution is
// left in ws.amplitudes.
bool boundary_amplitudes(const NBeamProblem& pr, const std::vector<Beam>& beams, const Waves& w,
                         NBeamWorkspace& ws) {
  const std::size_t m = 2 * beams.size(), waves = w.count;
  const bool plate = std::isfinite(pr.thickness);
  const double t = plate ? pr.thickness : 0.0;
  const std::size_t size = waves + (plate ? 2 * m : m);
  ws.boundary.assign(size * size, Complex());
  Complex* a = ws.boundary.data();
  auto at = [&](std::size_t r, std::size_t c) -> Complex& { return a[c * size + r]; };
  const Complex i2pi(0.0, kTwoPi);
  for (std::size_t j = 0; j < waves; ++j) {
    const Complex q = w.q[j];
    // A wave that grows inwards is referred to the back surface.
    const double zref = (plate && q.imag() < 0.0) ? t : 0.0;
    const Complex at_entrance = std::exp(-i2pi * q * zref);
    const Complex at_back = plate ? std::exp(i2pi * q * (t - zref)) : Complex();
    for (std::size_t r = 0; r < m; ++r) {
      const double gn = beams[r / 2].gn;
      const Complex d = w.d[j * m + r];
      at(r, j) = d * at_entrance;
      at(m + r, j) = (q + gn) * d * at_entrance;
      if (!plate) continue;
      const Complex phase = std::exp(i2pi * gn * t);
      at(2 * m + r, j) = d * at_back * phase;
      at(3 * m + r, j) = (q + gn) * d * at_back * phase;
    }
  }
  for (std::size_t r = 0; r < m; ++r) {
    at(r, waves + r) = -1.0;
    at(m + r, waves + r) = beams[r / 2].kappa;
    if (!plate) continue;
    at(2 * m + r, waves + m + r) = -1.0;
    at(3 * m + r, waves + m + r) = -beams[r / 2].kappa;
  }
  incidence(size, m, beams[0].kappa, ws.amplitudes);
  return solve_linear(ws, size);
}

void fluxes(const NBeamProblem& pr, const std::vector<Beam>& beams, std::size_t waves,
            const std::vector<Complex>& x, NBeamResult& out) {
  const std::size_t m = 2 * beams.size();
  const bool plate = std::isfinite(pr.thickness);
  const std::size_t size = waves + (plate ? 2 * m : m);
  const double kappa0 = beams[0].kappa.real();
  out.beams.assign(beams.size(), BeamFlux{});
  for (std::size_t g = 0; g < beams.size(); ++g) {
    BeamFlux& f = out.beams[g];
    f.evanescent = beams[g].evanescent;
    if (f.evanescent) continue;
    const double ratio = beams[g].kappa.real() / kappa0;
    auto sum = [&](std::size_t first, std::size_t col) {
      return ratio * (std::norm(x[col * size + first + 2 * g]) + std::norm(x[col * size + first + 2 * g + 1]));
    };
    f.reflected_sigma = sum(waves, 0);
    f.reflected_pi = sum(waves, 1);
    if (!plate) continue;
    f.transmitted_sigma = sum(waves + m, 0);
    f.transmitted_pi = sum(waves + m, 1);
  }
}

}  // namespace

NBeamResult solve_nbeam(const NBeamProblem& problem) {
  NBeamWorkspace workspace;
  return solve_nbeam(problem, workspace);
}

NBeamResult solve_nbeam(const NBeamProblem& problem, NBeamWorkspace& ws) {
  NBeamResult out;
  out.status = check(problem);
  if (out.status != NBeamStatus::ok) return out;
  const NBeamProblem& pr = problem;
  const std::vector<Beam> beams = beam_geometry(pr, scaled(problem.normal, 1.0 / length(problem.normal)));
  Waves w;
  if (!crystal_waves(pr, beams, ws, w)) {
    out.status = NBeamStatus::solver_failed;
    return out;
  }
  if (!std::isfinite(pr.thickness)) keep_inward_waves(beams, length(pr.k0), ws, w);
  if (!boundary_amplitudes(pr, beams, w, ws)) {
    out.status = NBeamStatus::solver_failed;
    return out;
  }
  fluxes(pr, beams, w.count, ws.amplitudes, out);
  out.q.assign(w.q, w.q + w.count);
  return out;
}

}  // namespace talvo::dynamical
