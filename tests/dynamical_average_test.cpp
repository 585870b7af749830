// The dynamical psi-scan averaged over the deck's beam: the Gaussian
// average of a curve on an uneven grid against closed formulas, the rate at
// which an event moves with the wavelength against the event search's own
// positions at two wavelengths, and the averaged curve of Si 2 2 2 at its
// event with -1 -1 1: its area kept, its variance grown by the spread's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "driver/dynamical_average.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// Area, mean and variance of v - base over psi (trapezoids).
struct Moments {
  double area = 0, mean = 0, variance = 0;
};

Moments moments(const std::vector<double>& psi, const std::vector<double>& v, double base) {
  double m0 = 0, m1 = 0, m2 = 0;
  for (std::size_t i = 1; i < psi.size(); ++i) {
    const double h = psi[i] - psi[i - 1];
    const double a = v[i - 1] - base, b = v[i] - base;
    m0 += 0.5 * h * (a + b);
    m1 += 0.5 * h * (a * psi[i - 1] + b * psi[i]);
    m2 += 0.5 * h * (a * psi[i - 1] * psi[i - 1] + b * psi[i] * psi[i]);
  }
  const double mean = m1 / m0;
  return {m0, mean, m2 / m0 - mean * mean};
}

// A Gaussian of standard deviation w on a level of 3, sampled on a grid
// dense at its centre and sparse outside (as the refined grid is), averaged
// with a Gaussian of standard deviation s: the area over the level is kept
// and the variances add (w^2 + s^2), the peak falls to w / sqrt(w^2 + s^2)
// of its height; a level stays a level; sigma 0 leaves the values; a run of
// points without values is bridged where enough weight is left and NaN where
// the Gaussian covers mostly no values.
TEST(DynamicalAverage, GaussianOfAGaussianAddsTheVariances) {
  const double w = 0.002, s = 0.005, level = 3.0;
  std::vector<double> psi;
  for (double p = -0.2; p < -0.02; p += 0.004) psi.push_back(p);
  for (double p = -0.02; p < 0.02; p += 0.0002) psi.push_back(p);
  for (double p = 0.02; p <= 0.2; p += 0.004) psi.push_back(p);
  std::vector<double> v, flat(psi.size(), level), sigma(psi.size(), s);
  for (const double p : psi) v.push_back(level + std::exp(-0.5 * p * p / (w * w)));
  const std::vector<double> a = gaussian_average(psi, v, sigma);
  const Moments before = moments(psi, v, level), after = moments(psi, a, level);
  EXPECT_NEAR(after.area, before.area, 1e-3 * before.area);
  EXPECT_NEAR(before.area, w * std::sqrt(2.0 * std::numbers::pi), 1e-4 * before.area);
  EXPECT_NEAR(after.variance, w * w + s * s, 5e-3 * (w * w + s * s));
  double top = 0;
  for (const double x : a) top = std::max(top, x - level);
  EXPECT_NEAR(top, w / std::hypot(w, s), 2e-3);
  for (const double x : gaussian_average(psi, flat, sigma)) EXPECT_NEAR(x, level, 1e-12);
  EXPECT_EQ(gaussian_average(psi, v, std::vector<double>(psi.size(), 0.0)), v);
  std::vector<double> holes = flat;
  const std::size_t mid = psi.size() / 2;
  holes[mid] = NAN;
  const std::vector<double> bridged = gaussian_average(psi, holes, sigma);
  EXPECT_NEAR(bridged[mid], level, 1e-12);
  for (std::size_t i = mid - 60; i < mid + 60; ++i) holes[i] = NAN;
  EXPECT_TRUE(std::isnan(gaussian_average(psi, holes, sigma)[mid]));
}

// The silicon example at one line (K-alpha1 alone, band 0.000306), its
// divergence normal to the scattering plane `div_norm` degrees, psi range
// `range`.
void write_one_line_deck(const fs::path& dir, const std::string& line4, const std::string& div_norm,
                         const std::string& range) {
  std::string deck = slurp_file(kExamples / "si222_cu.deck");
  deck.replace(deck.find("\nCu\n"), 4, "\n" + line4 + "\n");
  deck.replace(deck.find("0.05 0.05 150."), 14, "0.05 " + div_norm + " 150.");
  deck.replace(deck.find("-30. 30. 20."), 12, range);
  std::ofstream(dir / "si222_cu.deck") << deck;
}

struct Columns {
  std::vector<double> psi, r_beam, r_averaged, spread;
};

Columns read_columns(const fs::path& csv) {
  std::istringstream in(slurp_file(csv));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "psi,r_sigma,r_pi,r_beam,peak_sigma,peak_pi,beams,h,k,l,geometry,r_averaged,spread");
  Columns c;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() != 13) ADD_FAILURE() << line;
    if (f.size() != 13) continue;
    c.psi.push_back(std::stod(f[0]));
    c.r_beam.push_back(std::stod(f[3]));
    c.r_averaged.push_back(std::stod(f[11]));
    c.spread.push_back(std::stod(f[12]));
  }
  return c;
}

// The psi of the mosaic model's event of -1 -1 1 (its BASE.events.csv).
double mosaic_event_psi(const fs::path& csv) {
  std::istringstream in(slurp_file(csv));
  std::string line;
  double psi = NAN;
  while (std::getline(in, line)) {
    if (line.rfind("-1,-1,1,", 0) == 0) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
      psi = std::stod(f.at(17));
    }
  }
  return psi;
}

// The spread of the event -1 -1 1: the divergence's part is
// div_norm / cos(theta_B) (the beam tilted out of the scattering plane meets
// the crystal turned about Hp), the band's part the rate d psi / d ln(lambda)
// times the band; the rate equals the event search's own: its event at
// lambda (1 + 0.001) less that at lambda, over 0.001 (-43.5 degrees; the
// mosaic model's listed width adds the reciprocal point's own thickness).
// The averaged curve keeps the area of the event over the two-beam level
// within 1 % (the range's ends cut the 1/psi^2 wings) and its variance
// grows by the spread's, s^2, within 5 %.
TEST(DynamicalAverage, EventAreaKeptAndVarianceGrownBySpread) {
  Scratch at, longer;
  write_one_line_deck(at.dir, "1.540598 0.000306 1.0 1.7 0.000413 0.0", "0.01", "-30.0 -29.8 200.");
  write_one_line_deck(longer.dir, "1.542139 0.000306 1.0 1.7 0.000413 0.0", "0.01", "-30.0 -29.8 200.");
  const auto r = run_talvo({"--dynamical", "--csv", "-q", "si222_cu.deck"}, at.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_talvo({"--csv", "-q", "si222_cu.deck"}, longer.dir).status, 0);
  const double rate = (mosaic_event_psi(longer.dir / "si222_cu.events.csv") -
                       mosaic_event_psi(at.dir / "si222_cu.events.csv")) / (1.542139 / 1.540598 - 1.0);
  ASSERT_TRUE(std::isfinite(rate));
  EXPECT_NEAR(rate, -43.5, 0.5);

  const Columns c = read_columns(at.dir / "si222_cu.dynamical.csv");
  ASSERT_GT(c.psi.size(), 40u);
  const double bragg = std::asin(1.540598 * std::sqrt(12.0) / (2.0 * 5.43102));
  const double fwhm = 1.0 / std::sqrt(8.0 * std::log(2.0));
  const double tilt = 0.01 / std::cos(bragg) * fwhm, band = rate * 0.000306 * fwhm;
  const double s = std::hypot(tilt, band);
  for (const double x : c.spread) EXPECT_NEAR(x, s, 0.01 * s);   // the one event's, at every point
  const double level = c.r_beam.front();
  const Moments before = moments(c.psi, c.r_beam, level), after = moments(c.psi, c.r_averaged, level);
  EXPECT_GT(before.area, 0.04);   // microradian degrees
  EXPECT_NEAR(after.area, before.area, 0.01 * before.area);
  EXPECT_NEAR(after.variance - before.variance, s * s, 0.05 * s * s);
  EXPECT_NEAR(after.mean, before.mean, 0.1 * s);
}

}  // namespace
}  // namespace talvo
