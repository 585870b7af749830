#include "indexing/refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "indexing/least_squares.h"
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
  std::vector<std::vector<double>> leading(np);
  for (std::size_t j = 0; j < np; ++j) {
    out.values.push_back({names[j], x[j], uncertainty(cov, j, scale), start[j]});
    leading[j].assign(cov[j].begin(), cov[j].begin() + static_cast<std::ptrdiff_t>(np));
  }
  out.correlation = correlations(leading);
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

EventPositions::EventPositions(const DeckAsRead& d, const std::optional<std::array<double, 3>>& reference)
    : hp_{d.hp, d.kp, d.lp}, radtype_(d.radtype), psia_(d.psia), reference_(reference) {}

double EventPositions::psi(const CellParameters& cell, double lambda, int hs, int ks, int ls,
                           int position) const {
  SearchFrame f;
  // The frame as the simulation sets it up, in full double precision from
  // the trial cell (the record holds 32-bit lattice constants).
  double g[3][3];
  reciprocal_metric(cell.a, cell.b, cell.c, cell.alpha, cell.beta, cell.gamma, g);
  frame_of_metric(g, hp_[0], hp_[1], hp_[2], f, reference_);
  f.psid = 0;   // no offset of the diffractometer: it cancels in the moves
  f.radtype = radtype_;
  f.psia = psia_;
  const PassFrame p = sphere_of_pass(f, lambda, 0.0);
  EventGeometry e;
  if (!crosses_sphere(f, p, hs, ks, ls, e)) return kNaN;
  event_angles(f, p, e);
  return position == 1 ? e.psi1 : e.psi2;
}

namespace {

// The refinement by the pairs of tops: the observations, the matching of
// the events to the features and the model of the shifts, step by step.
class PairRefinement {
 public:
  PairRefinement(const intensity_data& d, const PeakIndexing& r, const std::vector<double>& pair_shift,
                 const std::vector<double>& pair_variance, const RefineRequest& request)
      : d_(d), r_(r), request_(request), nominal_(cell_of(d)), geometry_(d, d.options.azimuthal_reference), calc_(r.calculated_features) {
    free_ = start_parameters(d, r.fit.offset, request, names_, x_);
    start_ = x_;
    np_ = x_.size();
    ne_ = r.events.size();
    assignment_ = r.event_peak;
    move_.assign(ne_, 0.0);
    obs_ = pair_shift;
    var_ = pair_variance;
    obs_.resize(r.peaks.size(), kNaN);
    var_.resize(r.peaks.size(), 0.0);
    used_.assign(r.peaks.size(), 0);
    owner_.assign(ne_, -1);
    partner_.assign(r.peaks.size(), -1);
  }
  Refinement run();

 private:
  double turn(double x) const { return r_.fit.circular ? wrapped(x) : x; }
  std::vector<double> moves(const std::vector<double>& xs) const;
  void find_owners();
  std::vector<int> pair_again(const std::vector<double>& m, double offset) const;
  void take_pairs(const std::vector<int>& now);
  void mark_used();
  void model(const std::vector<double>& m, const std::vector<double>& xs, std::vector<double>& shift) const;
  // One round of Gauss-Newton steps with the matches held; false (and the
  // failure told) where it fails.
  bool fit_round(Refinement& out);
  // The normal equations at x, the pairs of keep.
  NormalEquations equations(const std::vector<char>& keep) const;
  // Pairs beyond three standard deviations of the scatter leave keep;
  // false where none does.
  bool clip(std::vector<char>& keep) const;
  // Matched again under the moved positions; false where nothing changed.
  bool match_again();

  const intensity_data& d_;
  const PeakIndexing& r_;
  const RefineRequest& request_;
  const CellParameters nominal_;
  EventPositions geometry_;
  // With the features of the calculated profile: every event belongs to
  // the calculated feature nearest to it (within its tolerance, of its
  // sign), and the pairs are made again each round between the measured
  // features and the calculated ones at their moved places.
  const std::vector<MeasuredPeak>& calc_;
  std::vector<std::string> names_, free_;
  std::vector<double> x_, start_;
  std::size_t np_ = 0, ne_ = 0;
  std::vector<int> assignment_;
  std::vector<double> move_;
  // The observations per measured feature: its shift from its calculated
  // partner, and the variance.
  std::vector<double> obs_, var_;
  std::vector<char> used_;
  std::vector<int> owner_, partner_;
  std::vector<std::vector<double>> cov_;
  double chi2_ = 0;
  int n_used_ = 0;
};

// The psi of every event under parameters xs, less its psi under the
// deck's values: its move.
std::vector<double> PairRefinement::moves(const std::vector<double>& xs) const {
  const double scale = request_.wavelength ? xs[1] / d_.lam1 : 1.0;
  std::vector<double> cellv(xs.begin() + static_cast<std::ptrdiff_t>(np_ - free_.size()), xs.end());
  const CellParameters cell = tied_cell(nominal_, free_, cellv);
  std::vector<double> m(ne_, 0.0);
  for (std::size_t k = 0; k < ne_; ++k) {
    const CalculatedEvent& e = r_.events[k];
    const double lam = e.lambda > 0 ? e.lambda : d_.lam1;
    const double base = geometry_.psi(nominal_, lam, e.hs, e.ks, e.ls, e.position);
    const double now = geometry_.psi(cell, lam * scale, e.hs, e.ks, e.ls, e.position);
    m[k] = std::isnan(base) || std::isnan(now) ? kNaN : wrapped(now - base);
  }
  return m;
}

void PairRefinement::find_owners() {
  for (std::size_t k = 0; k < ne_ && !calc_.empty(); ++k) {
    double best = 1;
    for (std::size_t f = 0; f < calc_.size(); ++f) {
      if ((r_.events[k].height < 0) != calc_[f].dip) continue;
      const double dist = std::fabs(turn(r_.events[k].psi - calc_[f].psi)) / match_tolerance(calc_[f], r_.resolution);
      if (dist <= best) {
        best = dist;
        owner_[k] = static_cast<int>(f);
      }
    }
  }
}

std::vector<int> PairRefinement::pair_again(const std::vector<double>& m, double offset) const {
  std::vector<double> sw(calc_.size(), 0.0), swm(calc_.size(), 0.0);
  for (std::size_t k = 0; k < ne_; ++k) {
    if (owner_[k] < 0 || std::isnan(m[k])) continue;
    const double w = std::fabs(r_.events[k].height) + 1.0e-30;
    sw[static_cast<std::size_t>(owner_[k])] += w;
    swm[static_cast<std::size_t>(owner_[k])] += w * m[k];
  }
  std::vector<int> now(r_.peaks.size(), -1);
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    const MeasuredPeak& p = r_.peaks[i];
    if (p.edge) continue;
    double best = 1;
    for (std::size_t f = 0; f < calc_.size(); ++f) {
      if (!(sw[f] > 0) || calc_[f].dip != p.dip || calc_[f].edge) continue;
      const double at = calc_[f].psi + offset + swm[f] / sw[f];
      const double dist = std::fabs(turn(p.psi - at)) / match_tolerance(p, r_.resolution);
      if (dist <= best) {
        best = dist;
        now[i] = static_cast<int>(f);
      }
    }
  }
  return now;
}

void PairRefinement::take_pairs(const std::vector<int>& now) {
  partner_ = now;
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    obs_[i] = kNaN;
    if (partner_[i] < 0) continue;
    const MeasuredPeak& p = r_.peaks[i];
    // The tops: the shift of the calculated shape would be no move of
    // the events where a blend changes its shape as they move apart.
    obs_[i] = turn(p.psi - calc_[static_cast<std::size_t>(partner_[i])].psi);
    const double sp = p.width / (2 * std::max(p.significance, 1.0));
    var_[i] = sp * sp + r_.spacing * r_.spacing / 12;
  }
  for (std::size_t k = 0; k < ne_; ++k) {
    assignment_[k] = -1;
    for (std::size_t i = 0; i < r_.peaks.size() && owner_[k] >= 0; ++i) {
      if (partner_[i] == owner_[k]) assignment_[k] = static_cast<int>(i);
    }
  }
}

void PairRefinement::mark_used() {
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) used_[i] = !std::isnan(obs_[i]) && var_[i] > 0;
}

// The model of the shift of feature i: offset + mean move of its events.
void PairRefinement::model(const std::vector<double>& m, const std::vector<double>& xs,
                           std::vector<double>& shift) const {
  shift.assign(r_.peaks.size(), kNaN);
  std::vector<double> sw(r_.peaks.size(), 0.0), swm(r_.peaks.size(), 0.0);
  std::vector<char> bad(r_.peaks.size(), 0);
  for (std::size_t k = 0; k < ne_; ++k) {
    const int i = assignment_[k];
    if (i < 0) continue;
    const auto u = static_cast<std::size_t>(i);
    if (std::isnan(m[k])) {
      bad[u] = 1;
      continue;
    }
    const double w = std::fabs(r_.events[k].height) + 1.0e-30;
    sw[u] += w;
    swm[u] += w * m[k];
  }
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    if (sw[i] > 0 && !bad[i]) shift[i] = xs[0] + swm[i] / sw[i];
  }
}

NormalEquations PairRefinement::equations(const std::vector<char>& keep) const {
  const std::vector<double> m0 = moves(x_);
  std::vector<double> shift0;
  model(m0, x_, shift0);
  // Derivatives by central differences; the offset moves no event.
  std::vector<std::vector<double>> jac(np_);
  const ModelValues at_m0 = [&](const std::vector<double>& xs, std::vector<double>& s) {
    model(m0, xs, s);
    return true;
  };
  const ModelValues moved = [&](const std::vector<double>& xs, std::vector<double>& s) {
    model(moves(xs), xs, s);
    return true;
  };
  for (std::size_t j = 0; j < np_; ++j) {
    const double h = j == 0 ? 1.0e-3 : 1.0e-6 * std::max(1.0, std::fabs(x_[j]));
    central_difference(j == 0 ? at_m0 : moved, x_, j, h, jac[j]);
  }
  NormalEquations eq(np_);
  std::vector<double> g(np_);
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    if (!keep[i] || std::isnan(shift0[i])) continue;
    bool finite = true;
    for (std::size_t j = 0; j < np_; ++j) finite = finite && std::isfinite(jac[j][i]);
    if (!finite) continue;
    for (std::size_t j = 0; j < np_; ++j) g[j] = jac[j][i];
    eq.add(g, obs_[i] - shift0[i], 1 / var_[i]);
  }
  return eq;
}

bool PairRefinement::clip(std::vector<char>& keep) const {
  std::vector<double> shift1;
  model(moves(x_), x_, shift1);
  std::vector<double> z2;
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    if (!keep[i] || std::isnan(shift1[i])) continue;
    const double res = obs_[i] - shift1[i];
    z2.push_back(res * res / var_[i]);
  }
  const double scale = robust_scatter(z2);
  bool left = false;
  for (std::size_t i = 0; i < r_.peaks.size(); ++i) {
    if (!keep[i] || std::isnan(shift1[i])) continue;
    const double res = obs_[i] - shift1[i];
    if (res * res / var_[i] > 9 * scale) {
      keep[i] = 0;
      left = true;
    }
  }
  return left;
}

bool PairRefinement::fit_round(Refinement& out) {
  std::vector<char> keep = used_;
  for (int step = 0; step < kMaxSteps; ++step) {
    const NormalEquations eq = equations(keep);
    chi2_ = eq.chi2;
    n_used_ = eq.count;
    if (n_used_ < static_cast<int>(np_) + 1) {
      out.failure = "too few matched pairs for the parameters refined.";
      return false;
    }
    LeastSquaresStep s = solve_normal_equations(eq);
    if (!s.solved) {
      out.failure = "the parameters cannot be told apart by these events (singular normal equations).";
      return false;
    }
    cov_ = std::move(s.covariance);
    bool small = true;
    for (std::size_t j = 0; j < np_; ++j) {
      x_[j] += s.step[j];
      if (std::fabs(s.step[j]) > 1.0e-3 * std::sqrt(std::max(cov_[j][j], 0.0))) small = false;
    }
    // Pairs beyond three standard deviations of the scatter leave, once
    // the step has settled.
    if (small && !clip(keep)) return true;
  }
  out.failure = "the least squares did not converge.";
  return false;
}

bool PairRefinement::match_again() {
  // The pairs of the calculated features, or else the events to the
  // measured features.
  move_ = moves(x_);
  if (!calc_.empty()) {
    const std::vector<int> now = pair_again(move_, x_[0]);
    if (now == partner_) return false;
    take_pairs(now);
    mark_used();
    return true;
  }
  std::vector<CalculatedEvent> moved = r_.events;
  for (std::size_t k = 0; k < ne_; ++k) {
    if (!std::isnan(move_[k])) moved[k].psi += move_[k];
  }
  PeakMatcher matcher;
  std::vector<int> again = matcher.assign(r_.peaks, moved, x_[0], r_.resolution);
  if (r_.fit.circular) {
    for (double t : {-360.0, 360.0}) {
      std::vector<CalculatedEvent> shifted = moved;
      for (CalculatedEvent& e : shifted) e.psi += t;
      const std::vector<int> other = matcher.assign(r_.peaks, shifted, x_[0], r_.resolution);
      for (std::size_t k = 0; k < ne_; ++k) {
        if (again[k] < 0) again[k] = other[k];
      }
    }
  }
  if (again == assignment_) return false;
  assignment_ = again;
  return true;
}

Refinement PairRefinement::run() {
  Refinement out;
  find_owners();
  if (!calc_.empty()) take_pairs(pair_again(move_, x_[0]));
  mark_used();
  for (int round = 1; round <= kMaxRounds; ++round) {
    out.rounds = round;
    if (!fit_round(out)) return out;
    if (!match_again()) break;
  }
  const double scale = variance_scale(chi2_, n_used_, static_cast<int>(np_));
  out.done = true;
  out.chi2 = chi2_;
  out.pairs = n_used_;
  values_of(names_, x_, start_, cov_, scale, out);
  // The deck lines that use the refined values.
  deck_lines_of(d_, request_, nominal_, free_, x_, out);
  return out;
}

}  // namespace

Refinement refine_parameters(const intensity_data& d, const PeakIndexing& r,
                             const std::vector<double>& pair_shift,
                             const std::vector<double>& pair_variance, const RefineRequest& request) {
  return PairRefinement(d, r, pair_shift, pair_variance, request).run();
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
// Gauss-Newton steps of one profile fit.
constexpr int kProfileSteps = 25;

// The groups of measured points around every matched feature of the offset
// fit: within two widths of its top, at least three spacings; overlapping
// windows make one group.
std::vector<PointGroup> point_groups(const PeakIndexing& r, const std::vector<double>& psi) {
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
  return groups;
}

// The refinement by the profile: the measured points of the groups against
// the profile calculated for trial values.
class ProfileRefinement {
 public:
  ProfileRefinement(const intensity_data& d, const PeakIndexing& r, const PeakFinder& measured,
                    const DeckProfile& calculate, const RefineRequest& request, std::vector<PointGroup> groups)
      : d_(d), r_(r), calculate_(calculate), request_(request), nominal_(cell_of(d)), psi_(measured.psi()),
        y_(measured.values()), err_(measured.errors()), groups_(std::move(groups)) {
    free_ = start_parameters(d, r.fit.offset, request, names_, start_);
    np_ = start_.size();
  }
  // The fit from the deck's values, and from fresh starts where it
  // describes the points badly; none where the profile cannot be
  // calculated or every fit fails.
  std::optional<Refinement> run() const;

 private:
  // The state of one fit: the parameters, the groups' levels and scales,
  // the points in it and the profile at the parameters.
  struct Fit {
    std::vector<double> x;
    std::vector<PointGroup> gs;
    std::vector<char> use;
    std::vector<double> c0;
    std::vector<double> group_chi2;
    std::vector<std::vector<double>> cov;
    double chi2 = 0;
    int n_points = 0, n_groups = 0;
  };
  bool profile_at(const std::vector<double>& xs, std::vector<double>& c) const;
  void start_levels(Fit& f) const;
  // The normal equations of the parameters and the levels and scales at
  // f's values; false where the derivatives cannot be calculated.
  bool equations(Fit& f, NormalEquations& eq) const;
  bool settled(const Fit& f, const LeastSquaresStep& s, double& last_chi2, int step) const;
  // Groups and points the profile does not describe leave; false where
  // none does.
  bool leave(Fit& f) const;
  std::optional<Refinement> fit_from(std::vector<double> x) const;
  double misfit(const Refinement& t) const;

  const intensity_data& d_;
  const PeakIndexing& r_;
  const DeckProfile& calculate_;
  const RefineRequest& request_;
  const CellParameters nominal_;
  const std::vector<double>& psi_;
  const std::vector<double>& y_;
  const std::vector<double>& err_;
  const std::vector<PointGroup> groups_;
  std::vector<std::string> names_, free_;
  std::vector<double> start_;   // the deck's values
  std::size_t np_ = 0;
};

// The calculated profile at the trial values, at the measured points.
bool ProfileRefinement::profile_at(const std::vector<double>& xs, std::vector<double>& c) const {
  const double scale = request_.wavelength ? xs[1] / d_.lam1 : 1.0;
  std::vector<double> cellv(xs.begin() + static_cast<std::ptrdiff_t>(np_ - free_.size()), xs.end());
  const CellParameters cell = tied_cell(nominal_, free_, cellv);
  MeasuredProfile cp;
  if (!calculate_(trial_deck(d_, xs[0], cell, scale), cp) || !(cp.step > 0) || cp.value.size() < 2) return false;
  c.assign(psi_.size(), kNaN);
  for (const PointGroup& g : groups_) {
    for (std::size_t j = g.first; j < g.last; ++j) {
      // The grid of the trial run lies on the measured points to the
      // precision of its 32-bit range: the end points within a hundredth
      // of a step are its ends.
      const double u = (psi_[j] - xs[0] - cp.psi0) / cp.step;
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
}

// The levels and scales at the start: linear least squares per group.
void ProfileRefinement::start_levels(Fit& f) const {
  for (PointGroup& g : f.gs) {
    double s0 = 0, s1 = 0, s2 = 0, sy = 0, scy = 0;
    for (std::size_t j = g.first; j < g.last; ++j) {
      const double w = 1 / (err_[j] * err_[j]);
      s0 += w;
      s1 += w * f.c0[j];
      s2 += w * f.c0[j] * f.c0[j];
      sy += w * y_[j];
      scy += w * f.c0[j] * y_[j];
    }
    const double det = s0 * s2 - s1 * s1;
    if (!(det > 0)) {
      g.kept = false;
      continue;
    }
    g.scale = (s0 * scy - s1 * sy) / det;
    g.level = (sy - g.scale * s1) / s0;
  }
}

bool ProfileRefinement::equations(Fit& f, NormalEquations& eq) const {
  const std::size_t ng = f.gs.size(), nt = eq.size;
  // The derivatives of the profile by central differences.
  const ModelValues profile = [&](const std::vector<double>& xs, std::vector<double>& c) {
    return profile_at(xs, c);
  };
  std::vector<std::vector<double>> dc(np_);
  for (std::size_t j = 0; j < np_; ++j) {
    const double h = j == 0 ? 0.1 * r_.spacing : 1.0e-5 * std::fabs(f.x[j]);
    if (!central_difference(profile, f.x, j, h, dc[j])) return false;
  }
  std::vector<double> jrow(nt, 0.0);
  f.chi2 = 0;
  f.n_points = f.n_groups = 0;
  f.group_chi2.assign(ng, 0.0);
  for (std::size_t gi = 0; gi < ng; ++gi) {
    const PointGroup& g = f.gs[gi];
    if (!g.kept) continue;
    ++f.n_groups;
    for (std::size_t k = g.first; k < g.last; ++k) {
      if (!f.use[k]) continue;
      const double w = 1 / (err_[k] * err_[k]);
      const double res = y_[k] - g.level - g.scale * f.c0[k];
      f.group_chi2[gi] += w * res * res;
      std::fill(jrow.begin(), jrow.end(), 0.0);
      for (std::size_t j = 0; j < np_; ++j) jrow[j] = g.scale * dc[j][k];
      jrow[np_ + 2 * gi] = 1;
      jrow[np_ + 2 * gi + 1] = f.c0[k];
      ++f.n_points;
      eq.add(jrow, res, w);
    }
    f.chi2 += f.group_chi2[gi];
  }
  // A group left out takes no part: its level and scale stay as they are.
  for (std::size_t gi = 0; gi < ng; ++gi) {
    if (f.gs[gi].kept) continue;
    eq.hold(np_ + 2 * gi);
    eq.hold(np_ + 2 * gi + 1);
  }
  return true;
}

// The step is small: a hundredth of the uncertainty, or the precision to
// which the run holds the deck's values (32 bits); or the sum of squares
// no longer falls (the steps are those of the 32-bit values of the deck).
bool ProfileRefinement::settled(const Fit& f, const LeastSquaresStep& s, double& last_chi2, int step) const {
  bool small = true;
  for (std::size_t j = 0; j < np_; ++j) {
    const double held = j == 0 ? 4.0e-7 * std::max({1.0, std::fabs(psi_.front()), std::fabs(psi_.back())})
                               : 4.0e-7 * std::fabs(f.x[j]);
    if (std::fabs(s.step[j]) > std::max(0.01 * std::sqrt(std::max(s.covariance[j][j], 0.0)), held)) small = false;
  }
  const double unit = variance_scale(f.chi2, f.n_points, static_cast<int>(np_) + 2 * f.n_groups);
  if (step > 2 && std::fabs(f.chi2 - last_chi2) < 0.5 * unit) small = true;
  last_chi2 = f.chi2;
  return small;
}

bool ProfileRefinement::leave(Fit& f) const {
  // Groups that the profile does not describe (a feature of no listed
  // event beside a matched one, a foreign peak in the window) leave:
  // beyond nine times the median chi^2 per point of the groups.
  const std::size_t ng = f.gs.size();
  std::vector<double> per;
  for (std::size_t gi = 0; gi < ng; ++gi) {
    if (f.gs[gi].kept) per.push_back(f.group_chi2[gi] / static_cast<double>(f.gs[gi].last - f.gs[gi].first));
  }
  const auto mid = per.begin() + static_cast<std::ptrdiff_t>(per.size() / 2);
  std::nth_element(per.begin(), mid, per.end());
  const double limit = 9 * std::max(1.0, *mid);
  bool left = false;
  for (std::size_t gi = 0; gi < ng; ++gi) {
    const double n = static_cast<double>(f.gs[gi].last - f.gs[gi].first);
    if (f.gs[gi].kept && f.group_chi2[gi] / n > limit) {
      f.gs[gi].kept = false;
      left = true;
    }
  }
  // And points beyond four standard deviations of the scatter.
  const auto z = [&](const PointGroup& g, std::size_t k) { return (y_[k] - g.level - g.scale * f.c0[k]) / err_[k]; };
  std::vector<double> z2;
  for (const PointGroup& g : f.gs) {
    for (std::size_t k = g.first; k < g.last && g.kept; ++k) {
      if (f.use[k]) z2.push_back(z(g, k) * z(g, k));
    }
  }
  const double spread = robust_scatter(z2);
  for (const PointGroup& g : f.gs) {
    for (std::size_t k = g.first; k < g.last && g.kept; ++k) {
      if (f.use[k] && z(g, k) * z(g, k) > 16 * spread) {
        f.use[k] = 0;
        left = true;
      }
    }
  }
  return left;
}

// One profile fit from the start values x, every group's level and scale
// fitted afresh.
std::optional<Refinement> ProfileRefinement::fit_from(std::vector<double> x) const {
  Fit f;
  f.x = std::move(x);
  f.gs = groups_;
  // The points in the fit: a point beyond four standard deviations of the
  // scatter (a foreign peak, a feature of no listed event) leaves.
  f.use.assign(psi_.size(), 1);
  if (!profile_at(f.x, f.c0)) return std::nullopt;
  start_levels(f);
  const std::size_t ng = f.gs.size();
  Refinement out;
  out.profile = true;
  bool converged = false;
  int leaving_rounds = 0;
  double last_chi2 = 0;
  for (int step = 1; step <= kProfileSteps; ++step) {
    out.rounds = step;
    NormalEquations eq(np_ + 2 * ng);   // the parameters, then level and scale of every group
    if (!equations(f, eq)) return std::nullopt;
    if (f.n_groups < 1 || f.n_points <= static_cast<int>(np_) + 2 * f.n_groups) return std::nullopt;
    LeastSquaresStep s = solve_normal_equations(eq);
    if (!s.solved) return std::nullopt;
    const bool small = settled(f, s, last_chi2, step);
    f.cov = std::move(s.covariance);
    if (small) {
      // The outliers leave, in three rounds at most.
      if (leaving_rounds >= 3 || !leave(f)) {
        converged = true;
        break;
      }
      ++leaving_rounds;
      continue;
    }
    for (std::size_t j = 0; j < np_; ++j) f.x[j] += s.step[j];
    for (std::size_t gi = 0; gi < ng; ++gi) {
      if (!f.gs[gi].kept) continue;
      f.gs[gi].level += s.step[np_ + 2 * gi];
      f.gs[gi].scale += s.step[np_ + 2 * gi + 1];
    }
    if (!profile_at(f.x, f.c0)) return std::nullopt;
  }
  if (!converged) return std::nullopt;
  const double scale = variance_scale(f.chi2, f.n_points, static_cast<int>(np_) + 2 * f.n_groups);
  out.done = true;
  out.chi2 = f.chi2;
  out.pairs = f.n_groups;
  out.points = f.n_points;
  values_of(names_, f.x, start_, f.cov, scale, out);
  deck_lines_of(d_, request_, nominal_, free_, f.x, out);
  return out;
}

// The chi^2 per degree of freedom of a profile fit.
double ProfileRefinement::misfit(const Refinement& t) const {
  const int dof = t.points - static_cast<int>(np_) - 2 * t.pairs;
  return t.chi2 / std::max(1, dof);
}

std::optional<Refinement> ProfileRefinement::run() const {
  std::optional<Refinement> best = fit_from(start_);
  if (!best) return best;
  // A fit that describes the points badly may have settled in a false
  // minimum: the offset of the tops, fitted with the deck's wavelength and
  // cell, can be a tenth of a degree off where they are off by parts in
  // 10^4.  The fit then starts again from a short grid of the wavelength or
  // the lattice lengths (all scaled alike), each with the offset of the
  // coarse search (which the least squares of the tops may have left), and
  // the lowest chi^2 is kept.
  if (np_ > 1 && misfit(*best) > kProfileMisfit) {
    for (int k = -kRestarts; k <= kRestarts; ++k) {
      const double f = 1 + k * kRestartStep;
      std::vector<double> xs = start_;
      for (std::size_t j = 1; j < np_; ++j) {
        if (names_[j] == "wavelength" || names_[j] == "a" || names_[j] == "b" || names_[j] == "c") xs[j] *= f;
      }
      xs[0] = r_.fit.coarse;
      std::optional<Refinement> t = fit_from(xs);
      if (t && misfit(*t) < misfit(*best)) best = std::move(t);
    }
  }
  return best;
}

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
  std::vector<PointGroup> groups = point_groups(r, psi);
  // Points with no error cannot be weighed.
  for (std::size_t j = 0; j < err.size(); ++j) {
    if (!(err[j] > 0)) return by_pairs();
  }
  if (groups.empty()) return by_pairs();
  std::optional<Refinement> best = ProfileRefinement(d, r, measured, calculate, request, std::move(groups)).run();
  return best ? *best : by_pairs();
}

}  // namespace talvo
