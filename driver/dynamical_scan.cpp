// talvo --dynamical: the dynamical psi-scan of the run's crystal and its two
// files.
#include "driver/dynamical_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>

#include "driver/dynamical_average.h"
#include "driver/dynamical_summary.h"
#include "driver/dynamical_tables.h"
#include "kernel/dynamical/susceptibility.h"
#include "kernel/reflection_orbit.h"
#include "kernel/structure_of_record.h"
#include "kernel/upsi.h"
#include "simulation/geometry.h"
#include "record/run_results.h"
#include "util/output_file.h"
#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace talvo {

namespace {

using dynamical::Complex;
using dynamical::Indices;
using dynamical::Vector3;

constexpr double kDeg = std::numbers::pi / 180.0;

double dot(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

constexpr double kNarrowest = 1e-6;          // degrees: no interval is halved below this
// No interval is halved below this fraction of the narrowest event's width
// in psi within the range.
constexpr double kFinestFraction = 1.0 / 64.0;

// The susceptibilities of the run, computed once per indices as they are
// asked for (by any thread).
class SusceptibilityTable {
 public:
  SusceptibilityTable(const StructureView& view, const double g[3][3], double lambda, double volume)
      : view_(view), lambda_(lambda), volume_(volume) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) g_[i][j] = g[i][j];
    }
  }
  Complex operator()(const Indices& h) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = table_.find(h);
      if (it != table_.end()) return it->second;
    }
    double len2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) len2 += h[i] * g_[i][j] * h[j];
    }
    StructureFactorScratch scratch;
    const auto chi = dynamical::structure_susceptibility(view_, h[0], h[1], h[2], 0.5 * std::sqrt(len2), lambda_,
                                                         volume_, scratch);
    const Complex value = chi.value_or(Complex(0.0, 0.0));
    std::lock_guard<std::mutex> lock(mutex_);
    return table_.emplace(h, value).first->second;
  }

 private:
  const StructureView& view_;
  double g_[3][3] = {};
  double lambda_, volume_;
  std::mutex mutex_;
  std::map<Indices, Complex> table_;
};

// The reciprocal axes in Cartesian components from the metric (its
// Cholesky factor: a* along x, b* in the xy plane).
std::array<Vector3, 3> cartesian_axes(const double g[3][3]) {
  const double l00 = std::sqrt(g[0][0]);
  const double l10 = g[1][0] / l00, l20 = g[2][0] / l00;
  const double l11 = std::sqrt(g[1][1] - l10 * l10);
  const double l21 = (g[2][1] - l20 * l10) / l11;
  const double l22 = std::sqrt(g[2][2] - l20 * l20 - l21 * l21);
  return {Vector3{l00, 0, 0}, Vector3{l10, l11, 0}, Vector3{l20, l21, l22}};
}

Vector3 unit(const Vector3& v) {
  const double l = std::sqrt(dot(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

// The azimuths (crystal psi, radians) at which point gv crosses the Ewald
// sphere with the incidence at the centre of the rocking range, with the
// half-width in psi of its own dynamical width.
struct Crossing {
  double psi = 0.0, half = 0.0;
  double profile = 0.0;   // the event's width in psi with the primary's reflection range (radians)
};

void crossings(const dynamical::PsiScanCrystal& c, const Vector3& gv, double width, double centre,
               double primary_width, std::vector<Crossing>& out) {
  const dynamical::PsiFrame& f = c.frame;
  const double t = f.bragg + centre, st = std::sin(t), ct = std::cos(t);
  const double gu = dot(gv, f.u), gz = dot(gv, f.zero), gn = dot(gv, f.ninety);
  const double rho = std::hypot(gz, gn);
  if (rho < 1e-9 * f.k) return;
  const double x = (dot(gv, gv) - 2.0 * f.k * st * gu) / (2.0 * f.k * ct * rho);
  if (std::fabs(x) > 1.0) return;
  const double phi = std::atan2(gn, gz), w = std::acos(x);
  for (const double psi : {phi + w, phi - w}) {
    // d alpha / d psi
    const double slope = 2.0 * ct * (gz * std::sin(psi) - gn * std::cos(psi)) / f.k;
    // d alpha / d theta, the rocking of the primary
    const double tilt = 2.0 * (st * x * rho - ct * gu) / f.k;
    if (std::fabs(slope) > 0.0)
      out.push_back({psi, width / std::fabs(slope), (width + std::fabs(tilt) * primary_width) / std::fabs(slope)});
  }
}

// Every crossing of a point with a susceptibility above the rule's floor.
std::vector<Crossing> all_crossings(const dynamical::PsiScanCrystal& c) {
  std::vector<Crossing> out;
  const auto range = dynamical::rocking_range(c);
  const double centre = 0.5 * (range[0] + range[1]);
  const double primary_width = (range[1] - range[0]) / c.half_widths;
  std::array<int, 3> lim{};
  for (int i = 0; i < 3; ++i) {
    lim[i] = static_cast<int>(std::ceil(2.0 * c.frame.k / std::sqrt(dot(c.axes[i], c.axes[i])))) + 1;
  }
  for (int h = -lim[0]; h <= lim[0]; ++h) {
    for (int k = -lim[1]; k <= lim[1]; ++k) {
      for (int l = -lim[2]; l <= lim[2]; ++l) {
        const Indices idx = {h, k, l};
        if (idx == Indices{0, 0, 0} || idx == c.primary) continue;
        const Vector3 gv = dynamical::reciprocal_vector(c.axes, idx);
        if (dot(gv, gv) > 4.0 * c.frame.k * c.frame.k) continue;
        const double strength = std::sqrt(std::abs(c.chi(idx) * c.chi({-h, -k, -l})));
        if (strength < c.rule.chi_floor) continue;
        crossings(c, gv, 2.0 * strength, centre, primary_width, out);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<double> dynamical_grid(const intensity_data& d, const DynamicalRun&) {
  std::vector<double> psi;
  for (int j = 0; j <= d.nstep; ++j) psi.push_back(d.psia + j / static_cast<double>(d.zsw));
  return psi;
}

// The first points about every crossing in the range, and the finest
// interval of the refinement: a fraction of the narrowest event's width in
// psi there (degrees).
struct EventSeeds {
  std::vector<double> psi;
  double finest = 0.0;
};

// Seeds of one crossing at offsets of its own width; where the event's
// width in psi (with the primary's reflection range) is wider, seeds closer
// than a quarter of it would resolve nothing and are left out.
EventSeeds event_seeds(const intensity_data& d, const DynamicalRun& run) {
  EventSeeds out;
  const double lo = std::min<double>(d.psia, d.psie), hi = std::max<double>(d.psia, d.psie);
  static const double kOffsets[] = {0.0, 0.5, 2.0, 8.0, 30.0};
  std::vector<Crossing> all = all_crossings(run.crystal);
  if (run.alpha2) {
    const std::vector<Crossing> more = all_crossings(*run.alpha2);
    all.insert(all.end(), more.begin(), more.end());
  }
  double narrowest = std::numeric_limits<double>::infinity();
  for (const Crossing& x : all) {
    double last = -std::numeric_limits<double>::infinity();
    for (const double o : kOffsets) {
      if (o > 0.0 && (o - last) * x.half < 0.25 * x.profile) continue;
      last = o;
      for (const double sign : {1.0, -1.0}) {
        double p = (x.psi + sign * o * x.half) / kDeg + run.psid;
        p -= 360.0 * std::floor((p - lo) / 360.0);
        if (p > hi) continue;
        out.psi.push_back(p);
        if (o == 0.0) narrowest = std::min(narrowest, x.profile / kDeg);
      }
    }
  }
  std::sort(out.psi.begin(), out.psi.end());
  out.psi.erase(std::unique(out.psi.begin(), out.psi.end(), [](double a, double b) { return b - a < 1e-9; }),
                out.psi.end());
  out.finest = std::isfinite(narrowest) ? std::max(kFinestFraction * narrowest, kNarrowest) : kNarrowest;
  return out;
}

// The crystal of one wavelength: frame, susceptibilities, surface, thickness.
dynamical::PsiScanCrystal line_crystal(intensity_data& d, const double g[3][3], const SearchFrame& f,
                                       double lambda) {
  dynamical::PsiScanCrystal c;
  c.axes = cartesian_axes(g);
  c.primary = {d.hp, d.kp, d.lp};
  const Vector3 hp = dynamical::reciprocal_vector(c.axes, c.primary);
  Vector3 zero{};
  for (int i = 0; i < 3; ++i) zero[i] = f.ref[0] * c.axes[0][i] + f.ref[1] * c.axes[1][i] + f.ref[2] * c.axes[2][i];
  c.frame = dynamical::psi_frame(hp, zero, lambda);
  auto table = std::make_shared<SusceptibilityTable>(*run_structure_view(d), g, lambda, 1.0 / f.vstar);
  c.chi = [table](const Indices& h) { return (*table)(h); };
  const Indices s = d.options.surface_given ? Indices{d.options.surface[0], d.options.surface[1], d.options.surface[2]}
                                            : c.primary;
  const Vector3 n = unit(dynamical::reciprocal_vector(c.axes, s));
  c.normal = {-n[0], -n[1], -n[2]};
  if (d.options.thickness_um > 0.0) c.thickness = d.options.thickness_um * 1e4;
  return c;
}

// The crystal's symmetry about the primary and the surface normal (the
// identity alone where the run's operators do not form a group).
std::vector<dynamical::PsiSymmetry> psi_symmetries_of(intensity_data& d, const dynamical::PsiScanCrystal& c) {
  const OrbitSymmetry group = make_orbit_symmetry(*run_structure_view(d));
  std::vector<dynamical::IndexMatrix> rotations;
  if (group.usable) rotations = group.r;
  return dynamical::psi_symmetries(c, rotations);
}

DynamicalRun dynamical_run(intensity_data& d) {
  DynamicalRun run;
  double g[3][3];
  reciprocal_metric(d, g);
  SearchFrame f;
  frame_of_metric(g, d.hp, d.kp, d.lp, f, d.options.azimuthal_reference);
  run.crystal = line_crystal(d, g, f, d.lam1);
  // A tube's K-alpha2 line, weighed against K-alpha1 as the run weighs its
  // two passes (their relative intensities w1 and w2).
  if (d.radtype == 0 && d.lam2 > 0.0f && d.w2 > 0.0f && d.w1 > 0.0f) {
    run.alpha2 = line_crystal(d, g, f, d.lam2);
    if (!std::isfinite(run.alpha2->frame.bragg)) run.alpha2.reset();
  }
  if (run.alpha2) {
    run.weight_alpha1 = d.w1 / (static_cast<double>(d.w1) + d.w2);
    run.weight_alpha2 = d.w2 / (static_cast<double>(d.w1) + d.w2);
  }
  // PsiD of the orientation matrix (the simulation has set it back to 0
  // when its passes ended).
  run.psid = d.hasub != 0 ? psi_offset(d.hp, d.kp, d.lp, d.ref[0], d.ref[1], d.ref[2], d.ub) : d.psid;
  run.divergence_normal = d.div_norm;
  run.band_alpha1 = d.dlam1;
  run.band_alpha2 = d.dlam2;
  if (d.radtype == 0) {
    run.weight_sigma = d.monoK / (1.0 + d.monoK);
    run.weight_pi = 1.0 / (1.0 + d.monoK);
  } else {
    run.weight_sigma = (1.0 + d.polbeam) / 2.0;
    run.weight_pi = (1.0 - d.polbeam) / 2.0;
  }
  EventSeeds seeds = event_seeds(d, run);
  run.event_psi = std::move(seeds.psi);
  run.finest = seeds.finest;
  run.symmetries = psi_symmetries_of(d, run.crystal);
  return run;
}

}  // namespace talvo

namespace talvo {

namespace {

// One computed point of the grid: `back` where the incident beam would
// enter through the back face (not computed); the K-alpha2 line's point
// where the deck's tube has one.
struct ComputedPoint {
  dynamical::PsiPoint point;
  std::optional<dynamical::PsiPoint> alpha2;
  bool back = false;
  bool laue = false;   // the primary's beam leaves through the back face
};

// The two-beam point of each line, where it is the same at every psi (the
// surface normal along the primary): computed once, for every psi far from
// every event.
using TwoBeam = std::array<std::optional<dynamical::PsiPoint>, 2>;

std::optional<dynamical::PsiPoint> two_beam_of(const dynamical::PsiScanCrystal& c) {
  if (!dynamical::two_beam_same_at_every_psi(c)) return std::nullopt;
  std::vector<dynamical::Candidate> beams = dynamical::psi_beams(c, 0.0);
  beams.resize(2);
  return dynamical::dynamical_psi_point(c, 0.0, std::move(beams));
}

TwoBeam two_beam_points(const DynamicalRun& run) {
  TwoBeam out;
  out[0] = two_beam_of(run.crystal);
  if (run.alpha2) out[1] = two_beam_of(*run.alpha2);
  return out;
}

// The point of one line: the two-beam point where only the origin and the
// primary are beams and it holds at every psi.
dynamical::PsiPoint line_point(const dynamical::PsiScanCrystal& c, double psi,
                               const std::optional<dynamical::PsiPoint>& two_beam) {
  std::vector<dynamical::Candidate> beams = dynamical::psi_beams(c, psi);
  if (beams.size() == 2 && two_beam) {
    dynamical::PsiPoint p = *two_beam;
    p.beams = std::move(beams);
    return p;
  }
  return dynamical::dynamical_psi_point(c, psi, std::move(beams));
}

// The point at the crystal's azimuth psi (radians).
ComputedPoint compute_point(const DynamicalRun& run, double psi, const TwoBeam& two_beam) {
  ComputedPoint out;
  const dynamical::PsiScanCrystal& c = run.crystal;
  const auto range = dynamical::rocking_range(c);
  const Vector3 k0 = dynamical::psi_incidence(c.frame, psi, 0.5 * (range[0] + range[1]));
  if (!(dot(k0, c.normal) > 0.0)) {
    out.back = true;
    return out;
  }
  const Vector3 hp = dynamical::reciprocal_vector(c.axes, c.primary);
  out.laue = dot({k0[0] + hp[0], k0[1] + hp[1], k0[2] + hp[2]}, c.normal) > 0.0;
  out.point = line_point(c, psi, two_beam[0]);
  if (run.alpha2) {
    const dynamical::PsiScanCrystal& c2 = *run.alpha2;
    const auto range2 = dynamical::rocking_range(c2);
    const Vector3 k2 = dynamical::psi_incidence(c2.frame, psi, 0.5 * (range2[0] + range2[1]));
    out.alpha2 = dot(k2, c2.normal) > 0.0 ? line_point(c2, psi, two_beam[1]) : dynamical::PsiPoint{};
  }
  return out;
}

// The primary's integrated reflectivity for the deck's radiation: sigma and
// pi weighed, and the K-alpha lines as the run weighs them.
double beam_value(const DynamicalRun& run, const dynamical::PsiPoint& a1, const dynamical::PsiPoint* a2) {
  const double one = run.weight_sigma * a1.r_sigma + run.weight_pi * a1.r_pi;
  if (!a2) return one;
  return run.weight_alpha1 * one + run.weight_alpha2 * (run.weight_sigma * a2->r_sigma + run.weight_pi * a2->r_pi);
}

// The beam (index into p.beams) of the secondary of largest integrated
// reflectivity for the deck's radiation; 0: none leaves the crystal.
std::size_t strongest_secondary(const DynamicalRun& run, const dynamical::PsiPoint& p) {
  std::size_t best = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < p.secondary.size(); ++i) {
    const double v = run.weight_sigma * p.secondary[i][0] + run.weight_pi * p.secondary[i][1];
    if (v > largest) {
      largest = v;
      best = i + 2;
    }
  }
  return best;
}

// The points computed so far, each at the representative of its class of
// azimuths equivalent under the crystal's symmetry (radians).
using Representatives = std::map<double, ComputedPoint>;

// The point of a class already computed: its representative within 1e-10
// radian (roundoff of the images; the refined grid's points are 1.7e-8 apart
// or more).
const ComputedPoint* computed(const Representatives& done, double psi) {
  const auto it = done.lower_bound(psi - 1e-10);
  return it != done.end() && it->first <= psi + 1e-10 ? &it->second : nullptr;
}

// The point at an azimuth from the point at its image under s.
ComputedPoint point_before(const ComputedPoint& image, const dynamical::PsiSymmetry& s) {
  ComputedPoint out = image;
  out.point = dynamical::point_before(image.point, s);
  if (image.alpha2) out.alpha2 = dynamical::point_before(*image.alpha2, s);
  return out;
}

// Computes the points of psi (degrees) on the pool and adds them to scan:
// each class of equivalent azimuths once, at its representative (in the
// order of the representatives, so that the points are the same for any
// number of threads and any order of the requests).
void compute_points(ThreadPool& pool, const DynamicalRun& run, const TwoBeam& two_beam,
                    const std::vector<double>& psi, std::map<double, ComputedPoint>& scan,
                    Representatives& done) {
  std::vector<dynamical::PsiRepresentative> reps(psi.size());
  std::vector<double> todo;
  for (std::size_t i = 0; i < psi.size(); ++i) {
    reps[i] = dynamical::psi_representative(run.symmetries, (psi[i] - run.psid) * kDeg);
    if (!computed(done, reps[i].psi)) todo.push_back(reps[i].psi);
  }
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end(), [](double a, double b) { return b - a <= 1e-10; }), todo.end());
  std::vector<ComputedPoint> points(todo.size());
  pool.run(points.size(), [&](std::size_t i, int) { points[i] = compute_point(run, todo[i], two_beam); });
  for (std::size_t i = 0; i < todo.size(); ++i) done.emplace(todo[i], std::move(points[i]));
  for (std::size_t i = 0; i < psi.size(); ++i)
    scan.emplace(psi[i], point_before(*computed(done, reps[i].psi), run.symmetries[reps[i].symmetry]));
}

// The primary's sigma, pi and the deck's radiation's integrals of a point
// less the two-beam values (where those are the same at every psi).
std::array<double, 3> departure(const DynamicalRun& run, const ComputedPoint& c, const TwoBeam& two_beam) {
  if (c.back) return {0.0, 0.0, 0.0};
  const dynamical::PsiPoint none;
  const dynamical::PsiPoint& t1 = two_beam[0] ? *two_beam[0] : none;
  const dynamical::PsiPoint* t2 = c.alpha2 ? (two_beam[1] ? &*two_beam[1] : &none) : nullptr;
  return {c.point.r_sigma - t1.r_sigma, c.point.r_pi - t1.r_pi,
          beam_value(run, c.point, c.alpha2 ? &*c.alpha2 : nullptr) - beam_value(run, t1, t2)};
}

// What the integrals of a point cannot resolve: each meets its tolerance
// times the larger of its value and the quadrature's absolute scale (the
// rocking range times 1e-6), and a midpoint compared with the line between
// two ends is twice as uncertain.  Where the departures from the two-beam
// value are no larger (a secondary whose detour does not reach the
// primary), they are roundoff, and halving would never end.
double unresolved(const DynamicalRun& run, const ComputedPoint& c) {
  if (c.back) return 0.0;
  const auto range = dynamical::rocking_range(run.crystal);
  const double value =
      std::max({std::fabs(c.point.r_sigma), std::fabs(c.point.r_pi), (range[1] - range[0]) * 1e-6});
  return 2.0 * run.crystal.tolerance * value;
}

constexpr double kLocalTolerance = 0.02;     // of the largest departure nearby
constexpr double kScanTolerance = 1e-3;      // of the largest departure of the scan
constexpr int kRounds = 24;

// The points about the events refined: an interval at least one of whose
// ends has more than two beams is halved; the midpoint's departure from the
// two-beam value is compared with the straight line between the ends, and
// where they differ by more than kLocalTolerance of the largest departure
// within three interval widths (or kScanTolerance of the scan's largest, or
// more than the integrals resolve), both halves are examined again.  Each
// round's midpoints are computed together on the pool: the grid depends on
// the values alone, never on the number of threads.
void refine_about_events(ThreadPool& pool, const DynamicalRun& run,
                         const TwoBeam& two_beam, std::map<double, ComputedPoint>& scan, Representatives& done) {
  auto multi = [](const ComputedPoint& c) {
    return !c.back && (c.point.beams.size() > 2 || (c.alpha2 && c.alpha2->beams.size() > 2));
  };
  std::vector<std::pair<double, double>> open;
  for (auto it = scan.begin(); it != scan.end() && std::next(it) != scan.end(); ++it) {
    const auto next = std::next(it);
    if ((multi(it->second) || multi(next->second)) && !it->second.back && !next->second.back)
      open.push_back({it->first, next->first});
  }
  for (int round = 0; round < kRounds && !open.empty(); ++round) {
    double largest = 0.0;
    for (const auto& [p, c] : scan) {
      const auto v = departure(run, c, two_beam);
      largest = std::max({largest, std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    }
    std::vector<double> mids;
    for (const auto& [a, b] : open) {
      if (b - a > run.finest) mids.push_back(0.5 * (a + b));
    }
    compute_points(pool, run, two_beam, mids, scan, done);
    std::vector<std::pair<double, double>> next;
    for (const auto& [a, b] : open) {
      if (!(b - a > run.finest)) continue;
      const double m = 0.5 * (a + b), w = b - a;
      const auto va = departure(run, scan.at(a), two_beam), vb = departure(run, scan.at(b), two_beam);
      const auto vm = departure(run, scan.at(m), two_beam);
      double nearby = 0.0;
      for (auto it = scan.lower_bound(a - 3.0 * w); it != scan.end() && it->first <= b + 3.0 * w; ++it) {
        const auto v = departure(run, it->second, two_beam);
        nearby = std::max({nearby, std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
      }
      const double allowed =
          std::max({kLocalTolerance * nearby, kScanTolerance * largest, unresolved(run, scan.at(m))});
      bool split = false;
      for (int k = 0; k < 3; ++k) split = split || std::fabs(vm[k] - 0.5 * (va[k] + vb[k])) > allowed;
      if (split && !scan.at(m).back) {
        next.push_back({a, m});
        next.push_back({m, b});
      }
    }
    open = std::move(next);
  }
}

// The scan as arrays: the primary's integrals in microradians, the
// strongest secondary and every secondary beam's integrals.
DynamicalArrays arrays_of(const DynamicalRun& run, const std::vector<double>& psi,
                          const std::vector<ComputedPoint>& points) {
  DynamicalArrays a;
  a.psi = psi;
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const ComputedPoint& c = points[i];
    const dynamical::PsiPoint& p = c.point;
    a.geometry.push_back(c.back ? "back" : std::string(c.laue ? "laue" : "bragg") + (p.converged ? "" : " unconverged"));
    a.r_sigma.push_back(c.back ? none : p.r_sigma * 1e6);
    a.r_pi.push_back(c.back ? none : p.r_pi * 1e6);
    a.r_beam.push_back(c.back ? none : beam_value(run, p, c.alpha2 ? &*c.alpha2 : nullptr) * 1e6);
    a.peak_sigma.push_back(c.back ? none : p.peak_sigma);
    a.peak_pi.push_back(c.back ? none : p.peak_pi);
    a.beams.push_back(c.back ? 0 : static_cast<int>(p.beams.size()));
    const std::size_t best = c.back ? 0 : strongest_secondary(run, p);
    a.hkl.push_back(best > 0 ? p.beams[best].hkl : Indices{0, 0, 0});
    if (c.back) continue;
    for (std::size_t j = 0; j < p.secondary.size(); ++j) {
      const auto& s = p.secondary[j];
      a.secondary.push_back({psi[i], p.beams[j + 2].hkl, s[0] * 1e6, s[1] * 1e6,
                             (run.weight_sigma * s[0] + run.weight_pi * s[1]) * 1e6});
    }
  }
  return a;
}

// r_beam averaged over the deck's divergence normal to the scattering plane
// and its band: each line's part with the spread of its own events.
void average_over_the_beam(const DynamicalRun& run, const std::vector<ComputedPoint>& points, DynamicalArrays& a) {
  const std::size_t n = points.size();
  std::vector<double> one(n), two(n);
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < n; ++i) {
    const ComputedPoint& c = points[i];
    one[i] = c.back ? none : (run.weight_sigma * c.point.r_sigma + run.weight_pi * c.point.r_pi) * 1e6;
    two[i] = c.back || !c.alpha2 ? none : (run.weight_sigma * c.alpha2->r_sigma + run.weight_pi * c.alpha2->r_pi) * 1e6;
  }
  a.spread = point_spreads(run.crystal, run.psid, a.psi, a.hkl, run.band_alpha1, run.divergence_normal);
  a.r_averaged = gaussian_average(a.psi, one, a.spread);
  if (!run.alpha2) return;
  const std::vector<double> spread2 =
      point_spreads(*run.alpha2, run.psid, a.psi, a.hkl, run.band_alpha2, run.divergence_normal);
  const std::vector<double> averaged2 = gaussian_average(a.psi, two, spread2);
  for (std::size_t i = 0; i < n; ++i) {
    a.r_averaged[i] = run.weight_alpha1 * a.r_averaged[i] + run.weight_alpha2 * averaged2[i];
  }
}

// The scan as the page and the summary take it.
DynamicalTable dynamical_table(const intensity_data& d, const DynamicalArrays& a) {
  DynamicalTable t;
  t.surface_given = d.options.surface_given;
  t.surface = d.options.surface;
  t.thickness_um = d.options.thickness_um;
  t.psi = a.psi;
  t.r_sigma = a.r_sigma;
  t.r_pi = a.r_pi;
  t.r_beam = a.r_beam;
  t.r_averaged = a.r_averaged;
  for (std::size_t i = 0; i < a.psi.size(); ++i) {
    t.geometry.push_back(a.geometry[i] == "back" ? 'x' : a.geometry[i][0] == 'l' ? 'l' : 'b');
    const std::array<int, 3>& h = a.hkl[i];
    t.strongest.push_back(h == std::array<int, 3>{0, 0, 0} ? std::string()
                          : std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]));
  }
  return t;
}

}  // namespace

int write_dynamical_scan(intensity_data& d, const FileNames& names, const DynamicalRun& run) {
  ThreadPool pool(d.options.threads > 0 ? d.options.threads : run_thread_count());
  const TwoBeam two_beam = two_beam_points(run);
  std::map<double, ComputedPoint> scan, events;
  Representatives done;
  compute_points(pool, run, two_beam, run.event_psi, events, done);
  refine_about_events(pool, run, two_beam, events, done);
  std::vector<double> deck;
  for (const double p : run.psi) {
    const auto near = events.lower_bound(p - 1e-9);
    if (near == events.end() || near->first > p + 1e-9) deck.push_back(p);
  }
  compute_points(pool, run, two_beam, deck, scan, done);
  scan.merge(events);
  std::vector<double> psi;
  std::vector<ComputedPoint> points;
  for (auto& [p, c] : scan) {
    psi.push_back(p);
    points.push_back(std::move(c));
  }
  DynamicalArrays arrays = arrays_of(run, psi, points);
  average_over_the_beam(run, points, arrays);
  DynamicalTable table = dynamical_table(d, arrays);
  int status = 0;
  if (d.options.write_files) {
    const std::string base = output_base(d.options, names);
    for (const auto& [kind, suffix, text] : {std::tuple{"dynamical", ".dynamical.csv", dynamical_csv(arrays)},
                                             std::tuple{"dynamical_beams", ".dynamical_beams.csv",
                                                        dynamical_beams_csv(arrays)}}) {
      const int err = write_whole_file(base + suffix, text);
      note_output_file(d.results, kind, base + suffix, err);
      if (err == 0) table.files.emplace_back(kind, base + suffix);
      if (status == 0) status = err;
    }
  }
  d.results.dynamical_scan = std::move(arrays);
  write_dynamical_summary(d, names, std::move(table));
  return status;
}

}  // namespace talvo
