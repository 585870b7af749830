#include "indexing/peak_page.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "indexing/calculated_overlay.h"
#include "indexing/refinement_verdict.h"
#include "plot/primitives.h"
#include "plot/ps_page.h"
#include "plot/ps_record.h"
#include "plot/round_ticks.h"
#include "util/output_file.h"
#include "util/text.h"

namespace talvo {

namespace {

constexpr float kTextHeight = 0.5f;
constexpr float kLeft = 2.2f, kRight = 22.2f;      // the panel, cm
constexpr float kBottom = 4.5f, kTop = 19.8f;
constexpr float kCurveLow = 5.0f, kCurveHigh = 16.5f;
// The labels of the features: Times-Roman of 0.4 cm (11 points), its
// capital height and the gaps kept around a label.
constexpr float kLabelSize = 0.4f;
constexpr float kLabelHeight = 0.27f;
constexpr float kGap = 0.12f;
// The caption below the axis: its first line, the spacing of its lines,
// its lowest line (on an A4 sheet too, the page turned by 610 20 translate),
// and its type size (cm).
constexpr float kCaptionTop = 2.4f, kCaptionStep = 0.55f, kCaptionLowest = 0.75f;
constexpr float kCaptionSize = 0.4f;
constexpr std::size_t kMaxShownChars = 86;   // the most characters `symbol` shows

// Colours of good contrast on white (the pen colours of the plot routines
// are pure red, green and blue).
constexpr const char* kMatchedColour = " 0 0.45 0 setrgbcolor";
constexpr const char* kUnmatchedColour = " 0.75 0 0 setrgbcolor";
constexpr const char* kUnseenColour = " 0 0 0.8 setrgbcolor";
constexpr const char* kCalculatedColour = " 0.85 0.4 0 setrgbcolor";
// The key beside the panel: its left edge and its first line (cm).
constexpr float kKeyLeft = kRight + 0.6f, kKeyTop = kTop - 0.4f;

std::string indices(int h, int k, int l) {
  return std::to_string(h) + " " + std::to_string(k) + " " + std::to_string(l);
}

// "secondary / coupling"
std::string event_label(const CalculatedEvent& e) {
  return indices(e.hs, e.ks, e.ls) + " / " + indices(e.hc, e.kc, e.lc);
}

// The deck's title without the blanks that pad it.
std::string trimmed(const std::string& s) { return trim(s); }

void colour(PsPage& page, const char* rgb) { put_record(page, rgb); }

struct Scale {
  double a = 0, b = 1, lo = 0, hi = 1;
  float x(double psi) const { return static_cast<float>(kLeft + (kRight - kLeft) * (psi - a) / (b - a)); }
  float y(double v) const {
    return static_cast<float>(kCurveLow + (kCurveHigh - kCurveLow) * (v - lo) / (hi - lo));
  }
};

// The width of text in Times-Roman of the given size (centimetres, the size
// `fonts` takes).
float times_roman_width(std::string_view text, float size) {
  // Character widths of Times-Roman in thousandths of the font size, from
  // its font metrics, for the printable ASCII characters (32 to 126).
  static const short widths[95] = {
      250, 333, 408, 500, 500, 833, 778, 333, 333, 333, 500, 564, 250, 333, 250, 278,   //  !"#$%&'()*+,-./
      500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 278, 278, 564, 564, 564, 444,   // 0-9 :;<=>?
      921, 722, 667, 667, 722, 611, 556, 722, 722, 333, 389, 722, 611, 889, 722, 722,   // @A-O
      556, 722, 667, 556, 611, 722, 722, 944, 722, 722, 611, 333, 278, 333, 469, 500,   // P-Z [\]^_
      333, 444, 500, 444, 500, 444, 333, 500, 500, 278, 278, 500, 278, 778, 500, 500,   // `a-o
      500, 500, 333, 389, 278, 500, 500, 722, 500, 500, 444, 480, 200, 480, 541};       // p-z {|}~
  // The point size as `fonts` sets it.
  const float points = std::trunc(kPointsPerCm * size);
  long total = 0;
  for (const char c : text) {
    const int i = static_cast<unsigned char>(c) - 32;
    total += i >= 0 && i < 95 ? widths[i] : 500;
  }
  return static_cast<float>(total) / 1000.0f * points / kPointsPerCm;
}

struct Box {
  float x0, x1, y0, y1;
  bool overlaps(const Box& o) const {
    return x0 < o.x1 + kGap && o.x0 < x1 + kGap && y0 < o.y1 + kGap && o.y0 < y1 + kGap;
  }
};

struct Label {
  std::string text;
  const char* rgb;
  float px, top;          // the feature's place and the top of its curve
  bool upright = true;    // horizontal text; false: turned by 90 degrees
  bool alarm = false;     // a strong feature that no event explains
  Box box{};
};

// The highest point of the drawn curve within x0..x1 (kCurveLow where
// none lies there).
float curve_top(const std::vector<float>& x, const std::vector<float>& y, float x0, float x1) {
  float top = kCurveLow;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] >= x0 && x[i] <= x1) top = std::max(top, y[i]);
  }
  return top;
}

// The words of text in lines no wider than width (cm) in Times-Roman of
// the given size, and of no more characters than `symbol` shows.
std::vector<std::string> wrapped_words(const std::string& text, float width, float size) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string word = text.substr(from, to - from);
    from = to + 1;
    if (word.empty()) continue;
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && (times_roman_width(longer, size) > width || longer.size() > kMaxShownChars)) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool intersects(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// What the labels placed so far take: their boxes and their leaders (thin
// boxes from the feature up to the label); and the column above every
// feature that its own leader and turned label need.
struct Taken {
  std::vector<Box> labels, leaders, columns;
};

Box leader_of(const Label& l, const Box& b) {
  const float x = std::clamp(l.px, b.x0, b.x1);
  return {std::min(x, l.px) - 0.03f, std::max(x, l.px) + 0.03f, l.top + 0.15f, b.y0};
}

// Free: under the top of the frame, clear of the labels and leaders placed,
// and its own leader crosses no label.
bool free_place(const Label& l, const Box& b, const Taken& taken, std::size_t self) {
  if (b.y1 > kTop - kGap) return false;
  for (std::size_t i = 0; i < taken.columns.size(); ++i) {
    if (i != self && intersects(b, taken.columns[i])) return false;
  }
  const Box lead = leader_of(l, b);
  for (const Box& o : taken.labels) {
    if (b.overlaps(o) || intersects(lead, o)) return false;
  }
  for (const Box& o : taken.leaders) {
    if (intersects(b, o)) return false;
  }
  return true;
}

// Horizontal above its feature where there is room, moved aside a little
// or raised where other labels stand; turned by 90 degrees (narrow) where
// that stands at least 1 cm lower; always inside the frame and above the
// curve, with a leader from the top of the feature.
void place(Label& l, std::size_t self, const std::vector<float>& x, const std::vector<float>& y, Taken& taken) {
  const float w = times_roman_width(l.text, kLabelSize);
  // Inside the frame: a label of a feature near either end stands beside
  // its leader, not across the frame's edge.
  const auto inside = [](Box b) {
    if (b.x0 < kLeft + kGap) {
      b.x1 += kLeft + kGap - b.x0;
      b.x0 = kLeft + kGap;
    }
    if (b.x1 > kRight - kGap) {
      b.x0 -= b.x1 - (kRight - kGap);
      b.x1 = kRight - kGap;
    }
    return b;
  };
  struct Option {
    Box box;        // at height 0
    float floor;    // the lowest it may stand: above its feature and the curve
    bool upright;
  };
  std::vector<Option> options;
  for (const float shift : {0.0f, -0.3f, 0.3f, -0.45f, 0.45f}) {
    const Box b = inside({l.px - w / 2 + shift * w, l.px + w / 2 + shift * w, 0, kLabelHeight});
    options.push_back({b, std::max(l.top + 0.5f, curve_top(x, y, b.x0 - kGap, b.x1 + kGap) + 0.3f), true});
  }
  const Box t = inside({l.px - kLabelHeight / 2, l.px + kLabelHeight / 2, 0, w});
  const Option turned{t, std::max(l.top + 0.5f, curve_top(x, y, t.x0 - kGap, t.x1 + kGap) + 0.3f), false};
  const auto at = [](const Option& o, float y0) {
    Box b = o.box;
    b.y1 = y0 + (b.y1 - b.y0);
    b.y0 = y0;
    return b;
  };
  const float lowest = std::min(options.front().floor, turned.floor);
  for (float level = lowest; level <= kTop + 1.0f; level += 0.05f) {
    for (const Option& o : options) {
      if (level < o.floor) continue;
      const Box b = at(o, level);
      if (free_place(l, b, taken, self)) {
        l.upright = true;
        l.box = b;
        taken.labels.push_back(b);
        taken.leaders.push_back(leader_of(l, b));
        return;
      }
    }
    const float lower = level - 1.0f;
    if (lower >= turned.floor && free_place(l, at(turned, lower), taken, self)) {
      l.upright = false;
      l.box = at(turned, lower);
      taken.labels.push_back(l.box);
      taken.leaders.push_back(leader_of(l, l.box));
      return;
    }
  }
  // No free place (a crowd of features under a strong one): turned, as
  // low as it stands clear of the other labels.
  Box b = at(turned, turned.floor);
  for (bool moved = true; moved;) {
    moved = false;
    for (const Box& o : taken.labels) {
      if (b.overlaps(o)) {
        b = at(turned, o.y1 + kGap);
        moved = true;
      }
    }
  }
  l.upright = false;
  l.box = b;
  taken.labels.push_back(b);
  taken.leaders.push_back(leader_of(l, b));
}

// Ticks on both sides of the frame at round intensities, their numbers to
// the left of it, right-aligned.
void intensity_axis(PsPage& page, const Scale& sc) {
  const double per_cm = (sc.hi - sc.lo) / (kCurveHigh - kCurveLow);
  const double bottom = sc.lo - (kCurveLow - kBottom) * per_cm, top = sc.hi + (kTop - kCurveHigh) * per_cm;
  const RoundTicks ticks = round_ticks(bottom, top);
  if (ticks.values.empty()) return;
  fonts(page, kLabelSize, "Times-Roman");
  for (double v : ticks.values) {
    const float y = sc.y(v);
    plot(page, kLeft, y, 3);
    plot(page, kLeft + 0.25f, y, 2);
    plot(page, kRight - 0.25f, y, 3);
    plot(page, kRight, y, 2);
    const std::string text = fixed(std::fabs(v) < ticks.step / 2 ? 0.0 : v, ticks.decimals);
    symbol(page, kLeft - 0.15f - times_roman_width(text, kLabelSize), y - kLabelHeight / 2, kTextHeight, text,
           0.0f, static_cast<int>(text.size()));
  }
}

// A number of four significant digits (whole from 1000 on, never in
// powers of ten).
std::string significant(double v) {
  if (std::fabs(v) >= 1000) return fixed(v, 0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// The key beside the panel: a sample of each line and what it is.
void draw_key(PsPage& page, const CalculatedOverlay& calc, const PeakIndexing& r, bool drawn) {
  fonts(page, kLabelSize, "Times-Roman");
  float y = kKeyTop;
  const auto entry = [&](const char* rgb, int pattern, const std::vector<std::string>& lines) {
    colour(page, rgb);
    dash(page, pattern);
    plot(page, kKeyLeft, y + kLabelHeight / 2, 3);
    plot(page, kKeyLeft + 0.8f, y + kLabelHeight / 2, 2);
    dash(page, 0);
    newpen(page, 0);
    for (const std::string& l : lines) {
      symbol(page, kKeyLeft + 1.0f, y, kTextHeight, l, 0.0f, static_cast<int>(l.size()));
      y -= 0.5f;
    }
    y -= 0.2f;
  };
  entry(" 0 0 0 setrgbcolor", 0, {"measured"});
  entry(kUnseenColour, 2, {"background"});
  if (!drawn) return;
  std::vector<std::string> lines{"calculated,"};
  lines.push_back(r.fit.fitted ? "moved by " + fixed(r.fit.offset, 4) + " degrees," : "not moved (no offset fitted)");
  lines.push_back(std::string(calc.least_squares ? "fitted" : "matched in range") + " to the measured:");
  lines.push_back(significant(calc.level) + " + " + significant(calc.scale) + " I-calc");
  entry(kCalculatedColour, 0, lines);
}

// The calculated scan in its colour; its points join those of the measured
// curve (x, y) that the labels keep clear of.
void draw_calculated(PsPage& page, const Scale& sc, const CalculatedOverlay& calc, std::vector<float>& x,
                     std::vector<float>& y) {
  std::vector<float> cx(calc.psi.size()), cy(calc.psi.size());
  for (std::size_t i = 0; i < calc.psi.size(); ++i) {
    cx[i] = sc.x(calc.psi[i]);
    cy[i] = sc.y(calc.value[i]);
  }
  colour(page, kCalculatedColour);
  line1(page, cx, cy, 1000.0f, static_cast<int>(cx.size()));
  newpen(page, 0);
  x.insert(x.end(), cx.begin(), cx.end());
  y.insert(y.end(), cy.begin(), cy.end());
}

// The psi range of the page across.
Scale psi_scale(const PeakIndexing& r) {
  Scale sc;
  sc.a = r.psi_first;
  sc.b = r.psi_last > r.psi_first ? r.psi_last : r.psi_first + 1;
  return sc;
}

// The values up: the measured ones and, where drawn, the calculated scan.
void value_scale(Scale& sc, const PagePoints& pts, const CalculatedOverlay& calc, bool drawn) {
  std::vector<double> all = pts.value;
  if (drawn) all.insert(all.end(), calc.value.begin(), calc.value.end());
  if (!all.empty()) {
    const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
    sc.lo = *lo;
    sc.hi = *hi > *lo ? *hi : *lo + 1;
  }
}

// The heading, the frame and the axes.
void draw_axes(PsPage& page, const PeakPageHeading& head, const Scale& sc, const CalculatedOverlay& calc,
               const PeakIndexing& r, bool drawn) {
  plots(page);
  newpen(page, 0);
  fonts(page, 0.5f, "Times-Bold");
  const std::string heading =
      "Peak indexing of the measured psi-scan, primary " + indices(head.hp, head.kp, head.lp);
  symbol(page, kLeft, 20.75f, kTextHeight, heading, 0.0f, static_cast<int>(heading.size()));
  fonts(page, 0.45f, "Times-Roman");
  const std::string sample = trimmed(head.sample);
  symbol(page, kLeft, 20.15f, kTextHeight, sample, 0.0f, static_cast<int>(sample.size()));
  frame(page, 1, kLeft, kRight, kBottom, kTop);
  fonts(page, 0.5f, "Times-Roman");
  symbol(page, 0.6f, 10.0f, kTextHeight, "I-obs (cps)", 90.0f, 12);
  axis(page, kLeft, kBottom, "psi (degrees)", 13, kRight - kLeft, 0.0f, static_cast<float>(sc.a),
       static_cast<float>((sc.b - sc.a) / 20));
  intensity_axis(page, sc);
  draw_key(page, calc, r, drawn);
  newpen(page, 0);
}

// The measured scan and its background; x and y: its points on the page.
void draw_scan(PsPage& page, const PagePoints& pts, const Scale& sc, std::vector<float>& x, std::vector<float>& y) {
  // The measured scan and its background.
  x.assign(pts.psi.size(), 0.0f);
  y.assign(pts.psi.size(), 0.0f);
  std::vector<float> yb(pts.psi.size());
  for (std::size_t i = 0; i < pts.psi.size(); ++i) {
    x[i] = sc.x(pts.psi[i]);
    y[i] = sc.y(pts.value[i]);
    yb[i] = sc.y(std::clamp(pts.background[i], sc.lo, sc.hi));
  }
  const int n = static_cast<int>(x.size());
  if (n > 0) {
    newpen(page, 0);
    line1(page, x, y, 1000.0f, n);
    colour(page, kUnseenColour);
    dash(page, 2);
    line1(page, x, yb, 1000.0f, n);
    dash(page, 0);
  }
}

// The labels of the features, placed clear of the scan and of each other.
std::vector<Label> feature_labels(const PeakIndexing& r, const Scale& sc, const std::vector<float>& x,
                                  const std::vector<float>& y) {
  // The features: matched ones in green with the secondary and coupling
  // indices of the strongest event, unmatched ones in red with "?".
  std::vector<Label> labels;
  Taken taken;
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const MeasuredPeak& p = r.peaks[i];
    Label l;
    l.text = "?";
    l.rgb = kUnmatchedColour;
    l.px = sc.x(p.psi);
    l.top = sc.y(std::max(p.background + p.height, p.background));
    double strongest = -1;
    for (std::size_t k = 0; k < r.events.size(); ++k) {
      if (r.event_peak[k] != static_cast<int>(i)) continue;
      if (std::fabs(r.events[k].height) > strongest) {
        strongest = std::fabs(r.events[k].height);
        l.text = event_label(r.events[k]);
        l.rgb = kMatchedColour;
      }
    }
    // Kept free for the feature's own leader and turned label, so that
    // the labels of its neighbours never leave it without a place.
    const float length = times_roman_width(l.text, kLabelSize);
    taken.columns.push_back({l.px - kLabelHeight / 2, l.px + kLabelHeight / 2, l.top + 0.15f,
                             std::min(kTop, l.top + 0.5f + length + kGap)});
    l.alarm = l.rgb == kUnmatchedColour && p.significance > kStrongSignificance;
    labels.push_back(std::move(l));
  }
  for (std::size_t i = 0; i < labels.size(); ++i) place(labels[i], i, x, y, taken);
  return labels;
}

// The labels with their leaders; a strong unexplained feature framed.
void draw_labels(PsPage& page, const std::vector<Label>& labels) {
  fonts(page, kLabelSize, "Times-Roman");
  for (const Label& l : labels) {
    colour(page, l.rgb);
    // The leader from the top of the feature to its label.
    plot(page, l.px, l.top + 0.15f, 3);
    plot(page, std::clamp(l.px, l.box.x0, l.box.x1), l.box.y0 - 0.08f, 2);
    if (l.upright) {
      symbol(page, l.box.x0, l.box.y0, kTextHeight, l.text, 0.0f, static_cast<int>(l.text.size()));
    } else {
      // Turned: the letters stand to the left of the base line.
      symbol(page, l.box.x1, l.box.y0, kTextHeight, l.text, 90.0f, static_cast<int>(l.text.size()));
    }
    if (l.alarm) {
      // A strong feature left unexplained: its label framed twice and a
      // dashed line from the axis up to it, so that it catches the eye.
      // Each frame one closed path: a pen-down move strokes its line at
      // once and leaves no current point to go on from.
      for (const float m : {0.08f, 0.14f}) {
        frame(page, 1, l.box.x0 - m, l.box.x1 + m, l.box.y0 - m, l.box.y1 + m);
      }
      dash(page, 2);
      plot(page, l.px, kBottom, 3);
      plot(page, l.px, l.top, 2);
      dash(page, 0);
    }
  }

}

void draw_unseen(PsPage& page, const PeakIndexing& r, const Scale& sc) {
  // The events not seen: blue ticks above the axis at their expected psi.
  colour(page, kUnseenColour);
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (!r.unseen(k)) continue;
    const float px = sc.x(r.events[k].psi + r.fit.offset);
    plot(page, px, kBottom, 3);
    plot(page, px, kBottom + 0.3f, 2);
  }

}

// The caption, with the warnings of a fit or refinement that cannot be trusted.
void draw_caption(PsPage& page, const PeakIndexing& r, const Refinement* refined) {
  newpen(page, 0);
  // The caption from the top down; a fit that cannot be trusted says so
  // in red after the offset, as the report's first lines do, the lines
  // closer together and smaller so that the caption keeps its place.
  const IndexingQuality q = indexing_quality(r);
  std::vector<std::string> warning;
  if (r.outcome == IndexingOutcome::indexed && !q.trusted) {
    warning = wrapped_words("The fit cannot be trusted: " + q.reason, kRight - kLeft, kCaptionSize);
  }
  if (refined != nullptr) {
    const RefinementVerdict v = refinement_verdict(*refined, r);
    if (!v.trusted) {
      const std::size_t n = v.doubts.size();
      const std::vector<std::string> more =
          wrapped_words("The refined values cannot be trusted (" + std::to_string(n) +
                            (n == 1 ? " doubt" : " doubts") + ", see the report).",
                        kRight - kLeft, kCaptionSize);
      warning.insert(warning.end(), more.begin(), more.end());
    }
  }
  const float step =
      warning.empty() ? kCaptionStep
                      : std::min(kCaptionStep, (kCaptionTop - kCaptionLowest) / static_cast<float>(3 + warning.size()));
  fonts(page, std::min(kCaptionSize, step / 1.15f), "Times-Roman");
  float at = kCaptionTop;
  const auto caption = [&](const std::string& text) {
    symbol(page, kLeft, at, kTextHeight, text, 0.0f, static_cast<int>(text.size()));
    at -= step;
  };
  if (r.fit.fitted) {
    caption("psi offset (measured - calculated): " + fixed(r.fit.offset, 4) + " +/- " +
            fixed(r.fit.uncertainty, 4) + " degrees,");
    caption("fitted from " + std::to_string(r.fit.pairs) +
            (r.fit.pairs == 1 ? " matched feature" : " matched features"));
  } else {
    caption("psi offset not fitted");
    if (warning.empty()) at -= step;
  }
  if (!warning.empty()) {
    colour(page, kUnmatchedColour);
    for (const std::string& w : warning) caption(w);
    newpen(page, 0);
  }
  caption(r.outcome == IndexingOutcome::indexed
              ? "labels: secondary / coupling indices of the strongest event of the feature"
              : std::string(nothing_to_index(r.outcome)));
  if (r.outcome == IndexingOutcome::indexed) {
    caption("green: matched; red \"?\": unmatched, framed if strong; blue ticks: events not seen");
  }
}

void draw(PsPage& page, const PeakPageHeading& head, const PeakIndexing& r,
          const PagePoints& pts, const Refinement* refined) {
  Scale sc = psi_scale(r);
  const double offset = r.fit.fitted ? r.fit.offset : 0.0;
  const CalculatedOverlay calc =
      calculated_overlay(pts.calculated_psi, pts.calculated, pts.psi, pts.value, offset, sc.a, sc.b);
  const bool drawn = calc.psi.size() > 1;
  value_scale(sc, pts, calc, drawn);
  draw_axes(page, head, sc, calc, r, drawn);
  std::vector<float> x, y;
  draw_scan(page, pts, sc, x, y);
  // The calculated scan over it; the labels keep clear of both curves.
  if (drawn) draw_calculated(page, sc, calc, x, y);
  draw_labels(page, feature_labels(r, sc, x, y));
  draw_unseen(page, r, sc);
  draw_caption(page, r, refined);
  plot(page, 0.0f, 0.0f, 999);
}

}  // namespace

int write_peaks_page(const std::string& path, const PeakPageHeading& heading,
                     const PeakIndexing& r, const PagePoints& points, const Refinement* refined) {
  OutputFile file(path);
  if (!file.open()) return file.error();
  // A label too wide for its field is no business of the listing: the page
  // has none.  The end of the page leaves the file open for its commit.
  PsPage page = page_on(file);
  draw(page, heading, r, points, refined);
  if (!page.finished) return EIO;   // the page was not drawn to its end
  return file.commit() ? 0 : file.error();
}

}  // namespace talvo
