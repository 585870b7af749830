#include "indexing/refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "indexing/peak_matcher.h"
#include "simulation/geometry.h"
#include "util/text.h"

namespace talvo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxRounds = 10;       // rounds of matching and least squares
constexpr int kMaxSteps = 30;        // Gauss-Newton steps of one round

double wrapped(double x) { return x - 360.0 * std::round(x / 360.0); }

double& cell_value(CellParameters& c, const std::string& name) {
  if (name == "b") return c.b;
  if (name == "c") return c.c;
  if (name == "alpha") return c.alpha;
  if (name == "beta") return c.beta;
  if (name == "gamma") return c.gamma;
  return c.a;
}

// The cell with the free parameters set and the ones tied to them following.
CellParameters tied_cell(const CellParameters& nominal, const std::vector<std::string>& free,
                         const std::vector<double>& values) {
  CellParameters c = nominal;
  for (std::size_t j = 0; j < free.size(); ++j) cell_value(c, free[j]) = values[j];
  const bool has_b = std::find(free.begin(), free.end(), "b") != free.end();
  const bool has_c = std::find(free.begin(), free.end(), "c") != free.end();
  const bool has_alpha = std::find(free.begin(), free.end(), "alpha") != free.end();
  if (!has_b) c.b = c.a;                      // a = b in every system with b tied
  if (!has_c && !has_b) c.c = c.a;            // cubic, rhombohedral
  if (has_alpha && !has_b) c.beta = c.gamma = c.alpha;   // rhombohedral
  return c;
}

// Solves the symmetric positive system m x = v in place (Cholesky); false
// when it is singular.
bool solve(std::vector<std::vector<double>> m, std::vector<double>& v,
           std::vector<std::vector<double>>* inverse) {
  const std::size_t n = v.size();
  std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double s = m[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      if (i == j) {
        if (!(s > 0)) return false;
        l[i][i] = std::sqrt(s);
      } else {
        l[i][j] = s / l[j][j];
      }
    }
  }
  const auto back = [&](std::vector<double> b) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < i; ++k) b[i] -= l[i][k] * b[k];
      b[i] /= l[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {
      for (std::size_t k = i + 1; k < n; ++k) b[i] -= l[k][i] * b[k];
      b[i] /= l[i][i];
    }
    return b;
  };
  v = back(v);
  if (inverse != nullptr) {
    inverse->assign(n, std::vector<double>(n, 0.0));
    for (std::size_t j = 0; j < n; ++j) {
      std::vector<double> e(n, 0.0);
      e[j] = 1;
      const std::vector<double> c = back(e);
      for (std::size_t i = 0; i < n; ++i) (*inverse)[i][j] = c[i];
    }
  }
  return true;
}



std::vector<std::string> words(std::string_view line) {
  std::istringstream in{std::string(line)};
  std::vector<std::string> t;
  for (std::string w; in >> w;) t.push_back(w);
  return t;
}

// Line 3 of a deck with the cell c.
std::string cell_line(const CellParameters& c, int digits, int angle_digits) {
  return fixed(c.a, digits) + " " + fixed(c.b, digits) + " " + fixed(c.c, digits) + " " +
         fixed(c.alpha, angle_digits) + " " + fixed(c.beta, angle_digits) + " " + fixed(c.gamma, angle_digits);
}

// Line 4 of a deck with the wavelength of the run scaled by s.
std::string radiation_line(const intensity_data& d, double s, int digits) {
  if (d.radtype == 0) {
    // A tube's doublet as the user's doublet, both lines moved alike.
    return fixed(d.lam1 * s, digits) + " " + fixed(d.dlam1, 6) + " " + fixed(d.w1, 3) + " " +
           fixed(d.lam2 * s, digits) + " " + fixed(d.dlam2, 6) + " " + fixed(d.w2, 3);
  }
  // The second field of the radiation line is the wavelength.
  std::vector<std::string> t = words(d.radline);
  if (t.size() >= 2) t[1] = fixed(d.lam1 * s, digits);
  std::string line;
  for (const std::string& w : t) {
    if (!line.empty()) line += ' ';
    line += w;
  }
  return line;
}

void deck_lines_of(const intensity_data& d, const RefineRequest& request, const CellParameters& nominal,
                   const std::vector<std::string>& free, const std::vector<double>& x, Refinement& out) {
  const std::size_t np = x.size();
  if (request.cell) {
    std::vector<double> cellv(x.begin() + static_cast<std::ptrdiff_t>(np - free.size()), x.end());
    out.deck_lines.push_back("line 3: " + cell_line(tied_cell(nominal, free, cellv), 6, 4));
  }
  if (request.wavelength) out.deck_lines.push_back("line 4: " + radiation_line(d, x[1] / d.lam1, 6));
}

// The fitted values x with their standard uncertainties and their
// correlations, from the covariance of the parameters (its leading x.size()
// rows and columns); the uncertainties grow by the square root of scale, the
// chi^2 per degree of freedom where it exceeds 1.
void values_of(const std::vector<std::string>& names, const std::vector<double>& x,
               const std::vector<double>& start, const std::vector<std::vector<double>>& cov, double scale,
               Refinement& out) {
  const std::size_t np = x.size();
  for (std::size_t j = 0; j < np; ++j) {
    out.values.push_back({names[j], x[j], std::sqrt(std::max(cov[j][j], 0.0) * scale), start[j]});
  }
  out.correlation.assign(np, std::vector<double>(np, 0.0));
  for (std::size_t j = 0; j < np; ++j) {
    for (std::size_t l = 0; l < np; ++l) {
      out.correlation[j][l] = cov[j][l] / std::sqrt(cov[j][j] * cov[l][l]);
    }
  }
}

}  // namespace

std::vector<std::string> free_cell_parameters(int nsg, const CellParameters& c) {
  const auto near = [](double x, double y) { return std::fabs(x - y) <= 1.0e-6 * std::max(1.0, std::fabs(y)); };
  if (nsg >= 195 && nsg <= 230) return {"a"};
  if ((nsg >= 75 && nsg <= 142) || (nsg >= 168 && nsg <= 194)) return {"a", "c"};
  if (nsg >= 143 && nsg <= 167) {
    if (near(c.a, c.b) && near(c.a, c.c) && !near(c.alpha, 90)) return {"a", "alpha"};
    return {"a", "c"};
  }
  if (nsg >= 16 && nsg <= 74) return {"a", "b", "c"};
  if (nsg >= 3 && nsg <= 15) {
    if (!near(c.alpha, 90)) return {"a", "b", "c", "alpha"};
    if (!near(c.gamma, 90)) return {"a", "b", "c", "gamma"};
    return {"a", "b", "c", "beta"};
  }
  if (nsg >= 1 && nsg <= 2) return {"a", "b", "c", "alpha", "beta", "gamma"};
  // No number: the equalities of the cell.
  const bool right = near(c.alpha, 90) && near(c.beta, 90) && near(c.gamma, 90);
  if (right && near(c.a, c.b) && near(c.a, c.c)) return {"a"};
  if (near(c.a, c.b) && near(c.alpha, 90) && near(c.beta, 90) && (near(c.gamma, 90) || near(c.gamma, 120))) {
    return {"a", "c"};
  }
  if (right) return {"a", "b", "c"};
  return {"a", "b", "c", "alpha", "beta", "gamma"};
}

namespace {

CellParameters cell_of(const intensity_data& d) {
  return {d.a_cell, d.b_cell, d.c_cell, d.alpha_cell, d.beta_cell, d.gamma_cell};
}

// The parameters and their start values: the offset, then the wavelength,
// then the free cell parameters; returns the names of the free cell ones.
std::vector<std::string> start_parameters(const intensity_data& d, double offset, const RefineRequest& request,
                                          std::vector<std::string>& names, std::vector<double>& x) {
  names = {"offset"};
  x = {offset};
  if (request.wavelength) {
    names.push_back("wavelength");
    x.push_back(d.lam1);
  }
  std::vector<std::string> free;
  if (request.cell) {
    const CellParameters nominal = cell_of(d);
    free = free_cell_parameters(d.nsg, nominal);
    for (const std::string& n : free) {
      names.push_back(n);
      CellParameters c = nominal;
      x.push_back(cell_value(c, n));
    }
  }
  return free;
}

}  // namespace

EventPositions::EventPositions(const intensity_data& d) : d_(std::make_unique<intensity_data>()) {
  d_->hp = d.hp;
  d_->kp = d.kp;
  d_->lp = d.lp;
  d_->radtype = d.radtype;
  d_->psia = d.psia;
  d_->hasub = 0;   // no offset of the diffractometer: it cancels in the moves
}

EventPositions::~EventPositions() = default;

double EventPositions::psi(const CellParameters& cell, double lambda, int hs, int ks, int ls,
                           int position) const {
  const intensity_data& d = *d_;
  SearchFrame f;
  // The frame as the simulation sets it up, in full double precision from
  // the trial cell (the record holds 32-bit lattice constants).
  double g[3][3];
  reciprocal_metric(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma, g);
  frame_of_metric(g, d.hp, d.kp, d.lp, f);
  f.psid = 0;
  PassFrame p;
  p.lam = lambda;
  const double stlp = 0.5 * f.hp_len;
  p.thp = std::asin(std::min(1.0, p.lam * stlp));
  p.k0 = 1.0 / p.lam;
  p.rho = p.k0 * std::cos(p.thp);
  p.pmin = -(p.k0 - stlp);
  p.pmax = p.k0 + stlp;
  p.lim2 = 4.0 * p.k0 * p.k0;
  p.hp2 = f.hp_len * f.hp_len;
  EventGeometry e;
  if (!crosses_sphere(f, p, hs, ks, ls, e)) return kNaN;
  event_angles(d, f, p, e);
  return position == 1 ? e.psi1 : e.psi2;
}

Refinement refine_parameters(const intensity_data& d, const PeakIndexing& r,
                             const std::vector<double>& pair_shift,
                             const std::vector<double>& pair_variance, const RefineRequest& request) {
  Refinement out;
  const CellParameters nominal = cell_of(d);
  const double lam1 = d.lam1;
  std::vector<std::string> names;
  std::vector<double> x;
  const std::vector<std::string> free = start_parameters(d, r.fit.offset, request, names, x);
  const std::vector<double> start = x;   // the deck's values
  const std::size_t np = x.size();
  const std::size_t ne = r.events.size();
  EventPositions geometry(d);

  // The psi of every event under parameters x, less its psi under the
  // deck's values: its move.
  const auto moves = [&](const std::vector<double>& xs) {
    const double scale = request.wavelength ? xs[1] / lam1 : 1.0;
    std::vector<double> cellv(xs.begin() + static_cast<std::ptrdiff_t>(np - free.size()), xs.end());
    const CellParameters cell = tied_cell(nominal, free, cellv);
    std::vector<double> m(ne, 0.0);
    for (std::size_t k = 0; k < ne; ++k) {
      const CalculatedEvent& e = r.events[k];
      const double lam = e.lambda > 0 ? e.lambda : lam1;
      const double base = geometry.psi(nominal, lam, e.hs, e.ks, e.ls, e.position);
      const double now = geometry.psi(cell, lam * scale, e.hs, e.ks, e.ls, e.position);
      m[k] = std::isnan(base) || std::isnan(now) ? kNaN : wrapped(now - base);
    }
    return m;
  };

  std::vector<int> assignment = r.event_peak;
  std::vector<double> move(ne, 0.0);
  // The observations per measured feature: its shift from its calculated
  // partner, and the variance.
  std::vector<double> obs = pair_shift, var = pair_variance;
  obs.resize(r.peaks.size(), kNaN);
  var.resize(r.peaks.size(), 0.0);
  std::vector<char> used(r.peaks.size(), 0);
  // With the features of the calculated profile: every event belongs to
  // the calculated feature nearest to it (within its tolerance, of its
  // sign), and the pairs are made again each round between the measured
  // features and the calculated ones at their moved places.
  const std::vector<MeasuredPeak>& calc = r.calculated_features;
  std::vector<int> owner(ne, -1), partner(r.peaks.size(), -1);
  const auto turn = [&](double d) { return r.fit.circular ? wrapped(d) : d; };
  for (std::size_t k = 0; k < ne && !calc.empty(); ++k) {
    double best = 1;
    for (std::size_t f = 0; f < calc.size(); ++f) {
      if ((r.events[k].height < 0) != calc[f].dip) continue;
      const double dist = std::fabs(turn(r.events[k].psi - calc[f].psi)) / match_tolerance(calc[f], r.resolution);
      if (dist <= best) {
        best = dist;
        owner[k] = static_cast<int>(f);
      }
    }
  }
  const auto pair_again = [&](const std::vector<double>& m, double offset) {
    std::vector<double> sw(calc.size(), 0.0), swm(calc.size(), 0.0);
    for (std::size_t k = 0; k < ne; ++k) {
      if (owner[k] < 0 || std::isnan(m[k])) continue;
      const double w = std::fabs(r.events[k].height) + 1.0e-30;
      sw[static_cast<std::size_t>(owner[k])] += w;
      swm[static_cast<std::size_t>(owner[k])] += w * m[k];
    }
    std::vector<int> now(r.peaks.size(), -1);
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
      const MeasuredPeak& p = r.peaks[i];
      if (p.edge) continue;
      double best = 1;
      for (std::size_t f = 0; f < calc.size(); ++f) {
        if (!(sw[f] > 0) || calc[f].dip != p.dip || calc[f].edge) continue;
        const double at = calc[f].psi + offset + swm[f] / sw[f];
        const double dist = std::fabs(turn(p.psi - at)) / match_tolerance(p, r.resolution);
        if (dist <= best) {
          best = dist;
          now[i] = static_cast<int>(f);
        }
      }
    }
    return now;
  };
  const auto take_pairs = [&](const std::vector<int>& now) {
    partner = now;
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
      obs[i] = kNaN;
      if (partner[i] < 0) continue;
      const MeasuredPeak& p = r.peaks[i];
      // The tops: the shift of the calculated shape would be no move of
      // the events where a blend changes its shape as they move apart.
      obs[i] = turn(p.psi - calc[static_cast<std::size_t>(partner[i])].psi);
      const double sp = p.width / (2 * std::max(p.significance, 1.0));
      var[i] = sp * sp + r.spacing * r.spacing / 12;
    }
    for (std::size_t k = 0; k < ne; ++k) {
      assignment[k] = -1;
      for (std::size_t i = 0; i < r.peaks.size() && owner[k] >= 0; ++i) {
        if (partner[i] == owner[k]) assignment[k] = static_cast<int>(i);
      }
    }
  };
  if (!calc.empty()) take_pairs(pair_again(move, x[0]));
  for (std::size_t i = 0; i < r.peaks.size(); ++i) used[i] = !std::isnan(obs[i]) && var[i] > 0;
  // The model of the shift of feature i: offset + mean move of its events.
  const auto model = [&](const std::vector<double>& m, const std::vector<double>& xs, std::vector<double>& shift) {
    shift.assign(r.peaks.size(), kNaN);
    std::vector<double> sw(r.peaks.size(), 0.0), swm(r.peaks.size(), 0.0);
    std::vector<char> bad(r.peaks.size(), 0);
    for (std::size_t k = 0; k < ne; ++k) {
      const int i = assignment[k];
      if (i < 0) continue;
      const auto u = static_cast<std::size_t>(i);
      if (std::isnan(m[k])) {
        bad[u] = 1;
        continue;
      }
      const double w = std::fabs(r.events[k].height) + 1.0e-30;
      sw[u] += w;
      swm[u] += w * m[k];
    }
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
      if (sw[i] > 0 && !bad[i]) shift[i] = xs[0] + swm[i] / sw[i];
    }
  };

  std::vector<std::vector<double>> cov;
  double chi2 = 0;
  int n_used = 0;
  for (int round = 1; round <= kMaxRounds; ++round) {
    out.rounds = round;
    std::vector<char> keep = used;
    bool converged = false;
    for (int step = 0; step < kMaxSteps; ++step) {
      std::vector<double> m0 = moves(x), shift0;
      model(m0, x, shift0);
      // Derivatives by central differences.
      std::vector<std::vector<double>> jac(np);
      for (std::size_t j = 0; j < np; ++j) {
        const double h = j == 0 ? 1.0e-3 : 1.0e-6 * std::max(1.0, std::fabs(x[j]));
        std::vector<double> xp = x, xm = x, sp, sm;
        xp[j] += h;
        xm[j] -= h;
        if (j == 0) {
          model(m0, xp, sp);
          model(m0, xm, sm);
        } else {
          model(moves(xp), xp, sp);
          model(moves(xm), xm, sm);
        }
        jac[j].assign(r.peaks.size(), kNaN);
        for (std::size_t i = 0; i < r.peaks.size(); ++i) jac[j][i] = (sp[i] - sm[i]) / (2 * h);
      }
      std::vector<std::vector<double>> a(np, std::vector<double>(np, 0.0));
      std::vector<double> v(np, 0.0);
      chi2 = 0;
      n_used = 0;
      for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        if (!keep[i] || std::isnan(shift0[i])) continue;
        bool finite = true;
        for (std::size_t j = 0; j < np; ++j) finite = finite && std::isfinite(jac[j][i]);
        if (!finite) continue;
        const double w = 1 / var[i];
        const double res = obs[i] - shift0[i];
        chi2 += w * res * res;
        ++n_used;
        for (std::size_t j = 0; j < np; ++j) {
          v[j] += w * jac[j][i] * res;
          for (std::size_t l = 0; l < np; ++l) a[j][l] += w * jac[j][i] * jac[l][i];
        }
      }
      if (n_used < static_cast<int>(np) + 1) {
        out.failure = "too few matched pairs for the parameters refined.";
        return out;
      }
      std::vector<double> dx = v;
      if (!solve(a, dx, &cov)) {
        out.failure = "the parameters cannot be told apart by these events (singular normal equations).";
        return out;
      }
      bool small = true;
      for (std::size_t j = 0; j < np; ++j) {
        x[j] += dx[j];
        if (std::fabs(dx[j]) > 1.0e-3 * std::sqrt(std::max(cov[j][j], 0.0))) small = false;
      }
      // Pairs beyond three standard deviations of the scatter leave, once
      // the step has settled.
      if (small) {
        std::vector<double> m1 = moves(x), shift1;
        model(m1, x, shift1);
        // The scatter from the median of the squared normalised residuals
        // (0.455 for a normal distribution), so that the wrong pairs
        // themselves do not widen the limit that should leave them out.
        std::vector<double> z2;
        for (std::size_t i = 0; i < r.peaks.size(); ++i) {
          if (!keep[i] || std::isnan(shift1[i])) continue;
          const double res = obs[i] - shift1[i];
          z2.push_back(res * res / var[i]);
        }
        double scale = 1;
        if (!z2.empty()) {
          const auto mid = z2.begin() + static_cast<std::ptrdiff_t>(z2.size() / 2);
          std::nth_element(z2.begin(), mid, z2.end());
          scale = std::max(1.0, *mid / 0.455);
        }
        bool left = false;
        for (std::size_t i = 0; i < r.peaks.size(); ++i) {
          if (!keep[i] || std::isnan(shift1[i])) continue;
          const double res = obs[i] - shift1[i];
          if (res * res / var[i] > 9 * scale) {
            keep[i] = 0;
            left = true;
          }
        }
        if (!left) {
          converged = true;
          break;
        }
      }
    }
    if (!converged) {
      out.failure = "the least squares did not converge.";
      return out;
    }
    // Matched again under the moved positions: the pairs of the
    // calculated features, or else the events to the measured features.
    move = moves(x);
    if (!calc.empty()) {
      const std::vector<int> now = pair_again(move, x[0]);
      if (now == partner) break;
      take_pairs(now);
      for (std::size_t i = 0; i < r.peaks.size(); ++i) used[i] = !std::isnan(obs[i]) && var[i] > 0;
      continue;
    }
    std::vector<CalculatedEvent> moved = r.events;
    for (std::size_t k = 0; k < ne; ++k) {
      if (!std::isnan(move[k])) moved[k].psi += move[k];
    }
    PeakMatcher matcher;
    std::vector<int> again = matcher.assign(r.peaks, moved, x[0], r.resolution);
    if (r.fit.circular) {
      for (double t : {-360.0, 360.0}) {
        std::vector<CalculatedEvent> shifted = moved;
        for (CalculatedEvent& e : shifted) e.psi += t;
        const std::vector<int> other = matcher.assign(r.peaks, shifted, x[0], r.resolution);
        for (std::size_t k = 0; k < ne; ++k) {
          if (again[k] < 0) again[k] = other[k];
        }
      }
    }
    if (again == assignment) break;
    assignment = again;
  }
  const double scale = std::max(1.0, chi2 / std::max(1, n_used - static_cast<int>(np)));
  out.done = true;
  out.chi2 = chi2;
  out.pairs = n_used;
  values_of(names, x, start, cov, scale, out);
  // The deck lines that use the refined values.
  deck_lines_of(d, request, nominal, free, x, out);
  return out;
}

std::string trial_deck(const intensity_data& d, double offset, const CellParameters& cell, double lambda_scale,
                       int digits) {
  const CellParameters nominal = cell_of(d);
  const bool same_cell = cell.a == nominal.a && cell.b == nominal.b && cell.c == nominal.c &&
                         cell.alpha == nominal.alpha && cell.beta == nominal.beta && cell.gamma == nominal.gamma;
  std::string text;
  for (std::size_t i = 0; i < d.in.size(); ++i) {
    std::string line(d.in.record(i));
    if (i == 2 && !same_cell) line = cell_line(cell, digits, digits);
    if (i == 3 && lambda_scale != 1) line = radiation_line(d, lambda_scale, digits);
    if (i == 5 && offset != 0) {
      std::vector<std::string> t = words(line);
      if (t.size() >= 2) {
        for (std::size_t k = 0; k < 2; ++k) t[k] = fixed(std::strtod(t[k].c_str(), nullptr) - offset, digits);
        line.clear();
        for (const std::string& w : t) {
    if (!line.empty()) line += ' ';
    line += w;
  }
      }
    }
    text += line + "\n";
  }
  return text;
}

namespace {

// The measured points of a group of overlapping features, fitted with one
// level and one scale.
struct PointGroup {
  std::size_t first = 0, last = 0;   // measured points first ... last - 1
  double level = 0, scale = 1;
  bool kept = true;
};

// Fresh starts of a profile fit that describes the points badly: the
// wavelength or the lattice lengths scaled by 1 + k * kRestartStep, k =
// -kRestarts ... kRestarts.
constexpr int kRestarts = 3;
constexpr double kRestartStep = 2.0e-4;

}  // namespace

Refinement refine_parameters(const intensity_data& d, const PeakIndexing& r, const PeakFinder& measured,
                             const DeckProfile& calculate, const RefineRequest& request) {
  const auto by_pairs = [&]() { return refine_parameters(d, r, r.pair_shift, r.pair_variance, request); };
  const std::vector<double>& psi = measured.psi();
  const std::vector<double>& y = measured.values();
  const std::vector<double>& err = measured.errors();
  if (!calculate || psi.size() != y.size() || err.size() != y.size() || psi.empty() || d.in.size() < 6) {
    return by_pairs();
  }
  const CellParameters nominal = cell_of(d);
  const double lam1 = d.lam1;
  std::vector<std::string> names;
  std::vector<double> x;
  const std::vector<std::string> free = start_parameters(d, r.fit.offset, request, names, x);
  const std::vector<double> start = x;   // the deck's values
  const std::size_t np = x.size();

  // The points around every matched feature of the offset fit: within two
  // widths of its top, at least three spacings; overlapping windows make
  // one group.
  std::vector<std::pair<double, double>> windows;
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const MeasuredPeak& p = r.peaks[i];
    if (p.edge || i >= r.pair_shift.size() || std::isnan(r.pair_shift[i])) continue;
    const double half = std::max(2 * p.width, 3 * r.spacing);
    windows.emplace_back(p.psi - half, p.psi + half);
  }
  std::sort(windows.begin(), windows.end());
  std::vector<PointGroup> groups;
  double reach = -std::numeric_limits<double>::infinity();
  for (const auto& [lo, hi] : windows) {
    const auto a = static_cast<std::size_t>(std::lower_bound(psi.begin(), psi.end(), lo) - psi.begin());
    const auto b = static_cast<std::size_t>(std::upper_bound(psi.begin(), psi.end(), hi) - psi.begin());
    if (!groups.empty() && lo <= reach) {
      groups.back().last = std::max(groups.back().last, b);
    } else {
      groups.push_back({a, b});
    }
    reach = std::max(reach, hi);
  }
  // Points with no error cannot be weighed.
  for (std::size_t j = 0; j < err.size(); ++j) {
    if (!(err[j] > 0)) return by_pairs();
  }
  const std::size_t ng = groups.size();
  if (ng == 0) return by_pairs();

  // The calculated profile at the trial values, at the measured points.
  const auto profile_at = [&](const std::vector<double>& xs, std::vector<double>& c) {
    const double scale = request.wavelength ? xs[1] / lam1 : 1.0;
    std::vector<double> cellv(xs.begin() + static_cast<std::ptrdiff_t>(np - free.size()), xs.end());
    const CellParameters cell = tied_cell(nominal, free, cellv);
    MeasuredProfile cp;
    if (!calculate(trial_deck(d, xs[0], cell, scale), cp) || !(cp.step > 0) || cp.value.size() < 2) return false;
    c.assign(psi.size(), kNaN);
    for (const PointGroup& g : groups) {
      for (std::size_t j = g.first; j < g.last; ++j) {
        // The grid of the trial run lies on the measured points to the
        // precision of its 32-bit range: the end points within a hundredth
        // of a step are its ends.
        const double u = (psi[j] - xs[0] - cp.psi0) / cp.step;
        const double last = static_cast<double>(cp.value.size() - 1);
        if (u < -0.01 || u > last + 0.01) return false;
        const double k = std::clamp(std::floor(u), 0.0, last - 1);
        const auto m = static_cast<std::size_t>(k);
        const double t = u - k;
        c[j] = (1 - t) * cp.value[m] + t * cp.value[m + 1];
        if (!std::isfinite(c[j])) return false;
      }
    }
    return true;
  };

  // One profile fit from the start values x, every group's level and scale
  // fitted afresh; none where the profile cannot be calculated or the fit
  // fails.
  const auto fit_from = [&](std::vector<double> x) -> std::optional<Refinement> {
    std::vector<PointGroup> gs = groups;
    Refinement out;
    out.profile = true;
    const std::size_t nt = np + 2 * ng;   // the parameters, then level and scale of every group
    std::vector<double> c0;
    if (!profile_at(x, c0)) return std::nullopt;
    // The levels and scales at the start: linear least squares per group.
    for (PointGroup& g : gs) {
      double s0 = 0, s1 = 0, s2 = 0, sy = 0, scy = 0;
      for (std::size_t j = g.first; j < g.last; ++j) {
        const double w = 1 / (err[j] * err[j]);
        s0 += w;
        s1 += w * c0[j];
        s2 += w * c0[j] * c0[j];
        sy += w * y[j];
        scy += w * c0[j] * y[j];
      }
      const double det = s0 * s2 - s1 * s1;
      if (!(det > 0)) {
        g.kept = false;
        continue;
      }
      g.scale = (s0 * scy - s1 * sy) / det;
      g.level = (sy - g.scale * s1) / s0;
    }
    std::vector<std::vector<double>> cov;
    double chi2 = 0;
    int n_points = 0, n_groups = 0;
    bool converged = false;
    constexpr int kProfileSteps = 25;
    int leaving_rounds = 0;
    double last_chi2 = 0;
    // The points in the fit: a point beyond four standard deviations of the
    // scatter (a foreign peak, a feature of no listed event) leaves.
    std::vector<char> use(psi.size(), 1);
    for (int step = 1; step <= kProfileSteps; ++step) {
      out.rounds = step;
      // The derivatives of the profile by central differences.
      std::vector<std::vector<double>> dc(np);
      for (std::size_t j = 0; j < np; ++j) {
        const double h = j == 0 ? 0.1 * r.spacing : 1.0e-5 * std::fabs(x[j]);
        std::vector<double> xp = x, xm = x, cp, cm;
        xp[j] += h;
        xm[j] -= h;
        if (!profile_at(xp, cp) || !profile_at(xm, cm)) return std::nullopt;
        dc[j].assign(psi.size(), 0.0);
        for (const PointGroup& g : gs) {
          for (std::size_t k = g.first; k < g.last; ++k) dc[j][k] = (cp[k] - cm[k]) / (2 * h);
        }
      }
      std::vector<std::vector<double>> a(nt, std::vector<double>(nt, 0.0));
      std::vector<double> v(nt, 0.0), jrow(nt, 0.0);
      chi2 = 0;
      n_points = n_groups = 0;
      std::vector<double> group_chi2(ng, 0.0);
      for (std::size_t gi = 0; gi < ng; ++gi) {
        const PointGroup& g = gs[gi];
        if (!g.kept) continue;
        ++n_groups;
        for (std::size_t k = g.first; k < g.last; ++k) {
          if (!use[k]) continue;
          const double w = 1 / (err[k] * err[k]);
          const double res = y[k] - g.level - g.scale * c0[k];
          group_chi2[gi] += w * res * res;
          std::fill(jrow.begin(), jrow.end(), 0.0);
          for (std::size_t j = 0; j < np; ++j) jrow[j] = g.scale * dc[j][k];
          jrow[np + 2 * gi] = 1;
          jrow[np + 2 * gi + 1] = c0[k];
          ++n_points;
          for (std::size_t p = 0; p < nt; ++p) {
            if (jrow[p] == 0) continue;
            v[p] += w * jrow[p] * res;
            for (std::size_t q = 0; q < nt; ++q) a[p][q] += w * jrow[p] * jrow[q];
          }
        }
        chi2 += group_chi2[gi];
      }
      // A group left out takes no part: its level and scale stay as they are.
      for (std::size_t gi = 0; gi < ng; ++gi) {
        if (gs[gi].kept) continue;
        a[np + 2 * gi][np + 2 * gi] = a[np + 2 * gi + 1][np + 2 * gi + 1] = 1;
      }
      if (n_groups < 1 || n_points <= static_cast<int>(np + 2 * n_groups)) {
        return std::nullopt;
      }
      std::vector<double> dx = v;
      if (!solve(a, dx, &cov)) return std::nullopt;
      bool small = true;
      for (std::size_t j = 0; j < np; ++j) {
        // A hundredth of the uncertainty, or the precision to which the run
        // holds the deck's values (32 bits).
        const double held = j == 0 ? 4.0e-7 * std::max({1.0, std::fabs(psi.front()), std::fabs(psi.back())})
                                   : 4.0e-7 * std::fabs(x[j]);
        if (std::fabs(dx[j]) > std::max(0.01 * std::sqrt(std::max(cov[j][j], 0.0)), held)) small = false;
      }
      // Or the sum of squares no longer falls: the steps are those of the
      // 32-bit values of the deck.
      const double unit = std::max(1.0, chi2 / std::max(1, n_points - static_cast<int>(np) - 2 * n_groups));
      if (step > 2 && std::fabs(chi2 - last_chi2) < 0.5 * unit) small = true;
      last_chi2 = chi2;
      if (small) {
        // Groups that the profile does not describe (a feature of no listed
        // event beside a matched one, a foreign peak in the window) leave,
        // once: beyond nine times the median chi^2 per point of the gs.
        std::vector<double> per;
        for (std::size_t gi = 0; gi < ng; ++gi) {
          if (gs[gi].kept) per.push_back(group_chi2[gi] / static_cast<double>(gs[gi].last - gs[gi].first));
        }
        const auto mid = per.begin() + static_cast<std::ptrdiff_t>(per.size() / 2);
        std::nth_element(per.begin(), mid, per.end());
        const double limit = 9 * std::max(1.0, *mid);
        bool left = false;
        if (leaving_rounds < 3) {
          for (std::size_t gi = 0; gi < ng; ++gi) {
            const double n = static_cast<double>(gs[gi].last - gs[gi].first);
            if (gs[gi].kept && group_chi2[gi] / n > limit) {
              gs[gi].kept = false;
              left = true;
            }
          }
          // The scatter from the median of the squared normalised residuals
          // (0.455 for a normal distribution).
          std::vector<double> z2;
          for (const PointGroup& g : gs) {
            for (std::size_t k = g.first; k < g.last && g.kept; ++k) {
              const double res = (y[k] - g.level - g.scale * c0[k]) / err[k];
              if (use[k]) z2.push_back(res * res);
            }
          }
          if (!z2.empty()) {
            const auto zm = z2.begin() + static_cast<std::ptrdiff_t>(z2.size() / 2);
            std::nth_element(z2.begin(), zm, z2.end());
            const double spread = std::max(1.0, *zm / 0.455);
            for (const PointGroup& g : gs) {
              for (std::size_t k = g.first; k < g.last && g.kept; ++k) {
                const double res = (y[k] - g.level - g.scale * c0[k]) / err[k];
                if (use[k] && res * res > 16 * spread) {
                  use[k] = 0;
                  left = true;
                }
              }
            }
          }
        }
        if (!left) {
          converged = true;
          break;
        }
        ++leaving_rounds;
        continue;
      }
      for (std::size_t j = 0; j < np; ++j) x[j] += dx[j];
      for (std::size_t gi = 0; gi < ng; ++gi) {
        if (!gs[gi].kept) continue;
        gs[gi].level += dx[np + 2 * gi];
        gs[gi].scale += dx[np + 2 * gi + 1];
      }
      if (!profile_at(x, c0)) return std::nullopt;
    }
    if (!converged) return std::nullopt;
    const int dof = n_points - static_cast<int>(np) - 2 * n_groups;
    const double scale = std::max(1.0, chi2 / std::max(1, dof));
    out.done = true;
    out.chi2 = chi2;
    out.pairs = n_groups;
    out.points = n_points;
    values_of(names, x, start, cov, scale, out);
    deck_lines_of(d, request, nominal, free, x, out);
    return out;
  };
  // The chi^2 per degree of freedom of a profile fit.
  const auto misfit = [&](const Refinement& t) {
    const int dof = t.points - static_cast<int>(np) - 2 * t.pairs;
    return t.chi2 / std::max(1, dof);
  };
  std::optional<Refinement> best = fit_from(x);
  if (!best) return by_pairs();
  // A fit that describes the points badly may have settled in a false
  // minimum: the offset of the tops, fitted with the deck's wavelength and
  // cell, can be a tenth of a degree off where they are off by parts in
  // 10^4.  The fit then starts again from a short grid of the wavelength or
  // the lattice lengths (all scaled alike), each with the offset of the
  // coarse search (which the least squares of the tops may have left), and
  // the lowest chi^2 is kept.
  if (np > 1 && misfit(*best) > kProfileMisfit) {
    for (int k = -kRestarts; k <= kRestarts; ++k) {
      const double f = 1 + k * kRestartStep;
      std::vector<double> xs = x;
      for (std::size_t j = 1; j < np; ++j) {
        if (names[j] == "wavelength" || names[j] == "a" || names[j] == "b" || names[j] == "c") xs[j] *= f;
      }
      xs[0] = r.fit.coarse;
      std::optional<Refinement> t = fit_from(xs);
      if (t && misfit(*t) < misfit(*best)) best = std::move(t);
    }
  }
  return *best;
}

}  // namespace talvo
