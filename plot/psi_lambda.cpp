// The psi-lambda diagram: for every listed event, the psi at which its
// secondary reciprocal-lattice point meets the Ewald sphere, for each
// wavelength of the incident band.  Each event has two loci, the entry
// (psi+) and the exit (psi-) of the point.
#include "plot/psi_lambda.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plot/primitives.h"

namespace talvo {

namespace {

constexpr float kWidth = 20.0f;      // width of the panels, cm
constexpr float kLeft = 1.0f;        // left edge of the panels
constexpr float kRight = 21.0f;      // right edge
constexpr float kBottom = 2.5f;      // lower edge of the psi-lambda panel
constexpr float kTop = 4.5f;         // upper edge
constexpr int kSamples = 1000;       // wavelength steps across the band

struct Band {
  float lo, hi, d;   // lower and upper end, hi - lo
};

// The wavelength band of the panel.  A band given the wrong way round is
// turned; a band of no width (a single line of width 0) is opened to
// +-0.05 % of the wavelength, so that the scale stays finite.
Band panel_band(const intensity_data& d) {
  Band b{std::min(d.lammin, d.lammax), std::max(d.lammin, d.lammax), 0.0f};
  if (b.hi - b.lo == 0.0f) {
    float half = std::fabs(b.lo) * 0.0005f;
    if (half == 0.0f) half = 0.0005f;
    b.lo -= half;
    b.hi += half;
  }
  b.d = b.hi - b.lo;
  return b;
}

struct Locus {
  std::vector<float> x, y;
  bool empty() const { return x.empty(); }
};

// The nearer side edge of the panel.
float side(float x) { return std::fabs(x - kLeft) < std::fabs(x - kRight) ? kLeft : kRight; }

// One psi value folded into -180..180, or into 0..360 where the scan is
// given on that scale.
float fold(const intensity_data& d, float psi) {
  if (psi > 180.0f || psi < -180.0f) psi -= psi >= 0.0f ? 360.0f : -360.0f;
  if (d.radtype > 0 && d.psia >= 0.0f && psi < 0.0f) psi += 360.0f;
  return psi;
}

void draw(PsPage& page, const Locus& l) {
  line1(page, l.x, l.y, kWidth, static_cast<int>(l.x.size()));
}

void event_loci(PsPage& page, const intensity_data& d, const std::array<float, 6>& e, const Band& band, float dpc) {
  const float beta = e[0], hs2 = e[1], hp2 = e[2], hpproj = e[3], perp2 = e[4];
  if (std::isfinite(e[5])) dash(page, static_cast<int>(std::lround(e[5])));
  Locus a, b;
  const float step = std::fabs(band.d) * 0.001f;
  for (int j = 0; j <= kSamples; ++j) {
    const float lambda = j < kSamples ? band.lo + static_cast<float>(j) * step : band.hi;
    const float k = 1.0f / lambda;
    if (hs2 > 4.0f * k * k) continue;   // the point cannot reach the sphere
    const float s = std::sqrt(perp2 * (k * k - 0.25f * hp2));
    const float c = ((hs2 - hpproj) * 0.5f) / s;
    if (c > 1.0f || c < -1.0f) continue;
    const float w = std::acos(c);
    const float psi_plus = fold(d, (beta + w) * kRadToDegPlotF + d.psid);
    const float psi_minus = fold(d, (beta - w) * kRadToDegPlotF + d.psid);
    const float y = (lambda - band.lo) / (band.d * 0.5f) + kBottom;
    if (d.psia < psi_plus && psi_plus <= d.psie) {
      a.x.push_back((psi_plus - d.psia) / dpc + kLeft);
      a.y.push_back(y);
    }
    if (d.psia < psi_minus && psi_minus <= d.psie) {
      b.x.push_back((psi_minus - d.psia) / dpc + kLeft);
      b.y.push_back(y);
    }
  }

  // A locus that ends inside the panel (the point leaves the range of the
  // band or of the scan there) is drawn on to a side edge.
  auto free_last = [](Locus& l) {
    if (l.y.back() != kTop) l.x.back() = side(l.x.back());
  };
  auto free_first = [](Locus& l) {
    if (l.y.front() != kBottom) l.x.front() = side(l.x.front());
  };
  if (a.empty() && b.empty()) return;
  if (b.empty() || a.empty()) {
    Locus& l = a.empty() ? b : a;
    free_last(l);
    free_first(l);
    draw(page, l);
    return;
  }
  free_first(a);
  free_first(b);
  if (std::fabs(a.x.back() - b.x.back()) < 0.9f * kWidth) {
    // The two loci meet: one closed curve.
    plot(page, a.x.back(), a.y.back(), 3);
    plot(page, b.x.back(), b.y.back(), 2);
  } else {
    free_last(a);
    free_last(b);
  }
  draw(page, a);
  draw(page, b);
}

}  // namespace

void psi_lambda_panel(PsPage& page, const intensity_data& d, float dpc) {
  frame(page, 1, kLeft, kRight, kBottom, kTop);
  dash(page, 0);
  const Band band = panel_band(d);
  // The upper end of the first line's band and the lower end of the
  // second's.
  const float y1 = kBottom + (2.0f / band.d) * (2.0f * std::fabs(d.hw1));
  plot(page, kLeft, y1, 3);
  plot(page, kRight, y1, 2);
  const float y2 = kTop - (2.0f / band.d) * (2.0f * std::fabs(d.hw2));
  plot(page, kLeft, y2, 3);
  plot(page, kRight, y2, 2);
  dash(page, 1);

  const int n = std::clamp(d.nev_list, 0, static_cast<int>(d.evplot.size()));
  for (int e = 0; e < n; ++e) event_loci(page, d, d.evplot[static_cast<std::size_t>(e)], band, dpc);

  dash(page, 0);
  fonts(page, 0.5f, "Symbol");
  axis(page, kLeft, kBottom, "y", -1, kWidth, 0.0f, d.psia, dpc);   // psi
  fonts(page, 0.5f, "Symbol");
  symbol(page, 0.5f, 3.2f, 0.5f, "l", 0.0f, 1);                      // lambda
}

}  // namespace talvo
