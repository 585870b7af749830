// Shared pieces of the tests of the N-beam solver: silicon's
// susceptibilities and the three-beam points of the numpy reference
// (tests/fixtures/nbeam_si222_cu.txt, made by
// tests/fixtures/gen/gen_nbeam_reference.py), and the geometry of a
// two-beam case in a cubic crystal.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <complex>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "kernel/dynamical/nbeam_solver.h"
#include "kernel/dynamical/susceptibility.h"
#include "kernel/structure_of_record.h"
#include "run_deck.h"

namespace talvo::testing {

using dynamical::Complex;
using dynamical::Vector3;

inline constexpr double kSiliconA = 5.43102;         // Angstrom
inline constexpr double kCuKAlpha1 = 1.540562;       // Angstrom, as in the reference script
using Hkl = std::array<int, 3>;

struct ReferencePoint {
  Vector3 k0{};
  std::vector<std::array<double, 4>> flux;   // per beam: Rs Rp Ts Tp
};

struct ReferenceCase {
  std::string name;
  double thickness = 0;
  std::vector<Hkl> beams;
  Vector3 normal{};
  std::vector<ReferencePoint> points;
};

struct NBeamReference {
  std::map<Hkl, Complex> chi;
  std::vector<ReferenceCase> cases;
};

inline NBeamReference read_nbeam_reference() {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/nbeam_si222_cu.txt");
  NBeamReference ref;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    if (key == "chi") {
      Hkl h{};
      double re = 0, im = 0;
      is >> h[0] >> h[1] >> h[2] >> re >> im;
      ref.chi[h] = {re, im};
    } else if (key == "case") {
      ReferenceCase c;
      std::string t;
      is >> c.name >> t;
      c.thickness = t == "inf" ? INFINITY : std::stod(t);
      ref.cases.push_back(c);
    } else if (key == "beam") {
      Hkl h{};
      is >> h[0] >> h[1] >> h[2];
      ref.cases.back().beams.push_back(h);
    } else if (key == "normal") {
      Vector3& n = ref.cases.back().normal;
      is >> n[0] >> n[1] >> n[2];
    } else if (key == "point") {
      ReferencePoint p;
      is >> p.k0[0] >> p.k0[1] >> p.k0[2];
      std::array<double, 4> f{};
      while (is >> f[0] >> f[1] >> f[2] >> f[3]) p.flux.push_back(f);
      ref.cases.back().points.push_back(p);
    }
  }
  return ref;
}

inline Vector3 reciprocal(const Hkl& h) {
  return {h[0] / kSiliconA, h[1] / kSiliconA, h[2] / kSiliconA};
}

inline Hkl difference(const Hkl& a, const Hkl& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The problem of the reference's beams with its susceptibilities; without
// absorption (the Hermitian part: chi_g and conj(chi_-g) averaged) where asked.
inline dynamical::NBeamProblem reference_problem(const NBeamReference& ref, const ReferenceCase& c,
                                                 const Vector3& k0, bool absorbing = true) {
  dynamical::NBeamProblem p;
  p.k0 = k0;
  p.normal = c.normal;
  p.thickness = c.thickness;
  for (const Hkl& h : c.beams) p.beams.push_back(reciprocal(h));
  for (const Hkl& a : c.beams) {
    for (const Hkl& b : c.beams) {
      const Complex x = ref.chi.at(difference(a, b));
      const Complex y = ref.chi.at(difference(b, a));
      p.chi.push_back(absorbing ? x : 0.5 * (x + std::conj(y)));
    }
  }
  return p;
}

inline Vector3 unit(const Vector3& v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

inline double dot3(const Vector3& a, const Vector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vector3 cross3(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A two-beam case of reflection h: the scattering plane holds h and `side`
// (a unit vector normal to h); the glancing angle theta is measured from the
// lattice planes.
struct TwoBeam {
  Hkl hkl{};
  Vector3 h{}, down{}, side{};   // down = -h / |h|
  double k = 1.0 / kCuKAlpha1;
  double sin_bragg = 0;

  explicit TwoBeam(Hkl r) : hkl(r), h(reciprocal(r)) {
    down = unit({-h[0], -h[1], -h[2]});
    const Vector3 trial = std::fabs(down[0]) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0};
    side = unit(cross3(down, trial));
    sin_bragg = std::sqrt(dot3(h, h)) / (2.0 * k);
  }
  double bragg() const { return std::asin(sin_bragg); }
  Vector3 k0(double theta) const {
    const double s = std::sin(theta), c = std::cos(theta);
    return {k * (s * down[0] + c * side[0]), k * (s * down[1] + c * side[1]), k * (s * down[2] + c * side[2])};
  }
  // The glancing angle at which alpha = (|k0 + h|^2 - K^2) / K^2 has the given value.
  double theta_of_alpha(double alpha) const { return std::asin(sin_bragg - alpha / (4.0 * sin_bragg)); }
};

// The deck read up to the crystal's report (the structure complete, as the
// simulation sees it), in a scratch folder for its plot file.
inline bool read_crystal(intensity_data& d, const std::string& deck) {
  Scratch scratch;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(scratch.dir);
  char* buf = nullptr;
  std::size_t len = 0;
  d.out = open_memstream(&buf, &len);
  d.in.load_text(deck);
  chuk1();
  FileNames names;
  const bool ok = read_title(d, d) && read_plot_name(d, names) && open_plot_file(d, names) && read_lines_3_to_7(d, d) &&
                  read_deck_body(d, names) && crystal_report(d);
  std::fclose(d.out);
  d.out = nullptr;
  std::free(buf);
  settle_plot_file(d);
  if (d.plot != nullptr) std::fclose(d.plot);
  d.plot = nullptr;
  std::filesystem::current_path(here);
  return ok;
}

// The susceptibilities of the silicon example (U = 0.0058668 A^2, B =
// 0.4632 A^2) from the program's own structure factors at Cu K-alpha1,
// kept as they are asked for.
class SiliconChi {
 public:
  SiliconChi() {
    std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/examples/si222_cu.deck");
    std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string u = "0.0058 0.0058 0.0058";
    deck.replace(deck.find(u), u.size(), "0.0058668 0.0058668 0.0058668");
    auto d = std::make_unique<intensity_data>();
    ok_ = read_crystal(*d, deck);
    view_ = make_structure_view(*d);
  }
  bool ok() const { return ok_; }
  Complex operator()(const Hkl& h) {
    auto it = cache_.find(h);
    if (it != cache_.end()) return it->second;
    const Vector3 g = reciprocal(h);
    const double stl = 0.5 * std::sqrt(dot3(g, g));
    const auto chi = dynamical::structure_susceptibility(view_, h[0], h[1], h[2], stl, kLambda, volume(), work_);
    return cache_[h] = chi.value_or(Complex(NAN, NAN));
  }
  static constexpr double kLambda = 1.540598;   // the program's Cu K-alpha1
  static double volume() { return kSiliconA * kSiliconA * kSiliconA; }

 private:
  bool ok_ = false;
  StructureView view_;
  StructureFactorScratch work_;
  std::map<Hkl, Complex> cache_;
};

}  // namespace talvo::testing
