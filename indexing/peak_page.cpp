#include "indexing/peak_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/primitives.h"

namespace talvo {

namespace {

constexpr float kTextHeight = 0.5f;
constexpr float kLeft = 1.0f, kRight = 21.0f;      // the panel, cm
constexpr float kBottom = 4.5f, kTop = 20.3f;
constexpr float kCurveLow = 5.0f, kCurveHigh = 16.5f;

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string indices(const CalculatedEvent& e) {
  return std::to_string(e.hs) + " " + std::to_string(e.ks) + " " + std::to_string(e.ls);
}

struct Scale {
  double a = 0, b = 1, lo = 0, hi = 1;
  float x(double psi) const { return static_cast<float>(kLeft + (kRight - kLeft) * (psi - a) / (b - a)); }
  float y(double v) const {
    return static_cast<float>(kCurveLow + (kCurveHigh - kCurveLow) * (v - lo) / (hi - lo));
  }
};

void draw(intensity_data& d, const PeakIndexing& r, const PagePoints& pts) {
  Scale sc;
  sc.a = r.psi_first;
  sc.b = r.psi_last > r.psi_first ? r.psi_last : r.psi_first + 1;
  if (!pts.value.empty()) {
    const auto [lo, hi] = std::minmax_element(pts.value.begin(), pts.value.end());
    sc.lo = *lo;
    sc.hi = *hi > *lo ? *hi : *lo + 1;
  }

  plots(d);
  newpen(d, 0);
  fonts(d, 0.5f, "Times-Bold");
  symbol(d, 1.0f, 20.5f, kTextHeight, "Peak indexing of the measured psi-scan", 0.0f, 40);
  frame(d, 1, kLeft, kRight, kBottom, kTop);
  fonts(d, 0.5f, "Times-Roman");
  symbol(d, 0.7f, 10.0f, kTextHeight, "I-obs (cps)", 90.0f, 12);
  axis(d, kLeft, kBottom, "psi (degrees)", 13, kRight - kLeft, 0.0f, static_cast<float>(sc.a),
       static_cast<float>((sc.b - sc.a) / 20));

  // The measured scan and its background.
  std::vector<float> x(pts.psi.size()), y(pts.psi.size()), yb(pts.psi.size());
  for (std::size_t i = 0; i < pts.psi.size(); ++i) {
    x[i] = sc.x(pts.psi[i]);
    y[i] = sc.y(pts.value[i]);
    yb[i] = sc.y(std::clamp(pts.background[i], sc.lo, sc.hi));
  }
  const int n = static_cast<int>(x.size());
  if (n > 0) {
    newpen(d, 0);
    line1(d, x, y, 1000.0f, n);
    newpen(d, 3);
    dash(d, 2);
    line1(d, x, yb, 1000.0f, n);
    dash(d, 0);
  }

  // The features: matched ones in green with the indices of the strongest
  // event, unmatched ones in red with "?".
  fonts(d, 0.3f, "Times-Roman");
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const MeasuredPeak& p = r.peaks[i];
    const float px = sc.x(p.psi);
    const float top = sc.y(std::max(p.background + p.height, p.background));
    std::string label = "?";
    double strongest = -1;
    for (std::size_t k = 0; k < r.events.size(); ++k) {
      if (r.event_peak[k] != static_cast<int>(i)) continue;
      if (std::fabs(r.events[k].height) > strongest) {
        strongest = std::fabs(r.events[k].height);
        label = indices(r.events[k]);
      }
    }
    newpen(d, strongest >= 0 ? 2 : 1);
    plot(d, px, top + 0.15f, 3);
    plot(d, px, top + 0.55f, 2);
    symbol(d, px + 0.1f, top + 0.65f, kTextHeight, label, 90.0f, static_cast<int>(label.size()));
  }

  // The events not seen: blue ticks above the axis at their expected psi.
  newpen(d, 3);
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (!r.unseen(k)) continue;
    const float px = sc.x(r.events[k].psi + r.fit.offset);
    plot(d, px, kBottom, 3);
    plot(d, px, kBottom + 0.3f, 2);
  }

  newpen(d, 0);
  fonts(d, 0.4f, "Times-Roman");
  std::string line;
  if (r.fit.fitted) {
    line = "psi offset (measured - calculated): " + fixed(r.fit.offset, 4) + " +/- " +
           fixed(r.fit.uncertainty, 4) + " degrees, from " + std::to_string(r.fit.pairs) +
           " matched features";
  } else {
    line = "psi offset not fitted";
  }
  symbol(d, 1.0f, 2.4f, kTextHeight, line, 0.0f, static_cast<int>(line.size()));
  line = r.outcome == IndexingOutcome::indexed
             ? "green: matched (secondary indices), red: unmatched, blue ticks: calculated, not seen"
             : std::string(nothing_to_index(r.outcome));
  symbol(d, 1.0f, 1.8f, kTextHeight, line, 0.0f, static_cast<int>(line.size()));
  plot(d, 0.0f, 0.0f, 999);
}

}  // namespace

bool write_peaks_page(intensity_data& d, const std::string& path, const PeakIndexing& r,
                      const PagePoints& points) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::FILE* const plot_unit = d.plot;
  std::FILE* const listing = d.out;
  d.plot = f;
  d.out = nullptr;   // a label too wide for its field is no business of the listing
  draw(d, r, points);
  if (d.plot != nullptr) std::fclose(d.plot);
  d.plot = plot_unit;
  d.out = listing;
  return true;
}

}  // namespace talvo
