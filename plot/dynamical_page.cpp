/*
 * Draws one PostScript page of reflectivity curves over psi, and works out the factors and label
 * positions the page depends on. write_dynamical_page opens the output, has draw fill the page and
 * commits only a finished one. draw takes a single Scale from all the curves to be shown, and the
 * helpers map psi and values to centimetres through it. Colour, dash and font are set by records
 * that act on what follows, so the order of calls decides both how a curve looks and what lies on
 * top. mosaic_scale_to and measured_fit are not called while drawing: their results come in
 * through DynamicalCurves, where a factor of 0 switches a curve off.
 */
#include "plot/dynamical_page.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "plot/primitives.h"
#include "plot/ps_page.h"
#include "plot/ps_record.h"
#include "plot/round_ticks.h"
#include "util/output_file.h"
#include "util/text.h"

namespace talvo {

namespace {

constexpr float kTextHeight = 0.5f;
constexpr float kLeft = 2.4f, kRight = 22.4f;      // the panel, cm
constexpr float kBottom = 4.5f, kTop = 19.8f;
// The curves' band inside the panel: half a centimetre is left below it, and 3.8 cm above it where
// the upright beam labels have room.
constexpr float kCurveLow = 5.0f, kCurveHigh = 16.0f;
constexpr float kLabelSize = 0.4f;
constexpr float kKeyLeft = kRight + 0.5f;

constexpr const char* kSigmaColour = " 0 0 0.8 setrgbcolor";
constexpr const char* kPiColour = " 0 0.45 0 setrgbcolor";
constexpr const char* kBeamColour = " 0 0 0 setrgbcolor";
constexpr const char* kMosaicColour = " 0.85 0.4 0 setrgbcolor";
// The caption calls this colour red and the measured scan's grey, in words; a change of either has
// to be made there too.
constexpr const char* kLabelColour = " 0.75 0 0 setrgbcolor";
constexpr const char* kAveragedColour = " 0.8 0 0.6 setrgbcolor";
constexpr const char* kMeasuredColour = " 0.3 0.3 0.3 setrgbcolor";

// The one switch for the measured scan and the averaged curve, asked by the scale, the key, the
// curves and the caption alike so that they agree. It also guards the division by measured_factor.
bool measured_drawn(const DynamicalCurves& c) { return c.measured_factor > 0; }

// Whether a psi of the run's 32-bit scan lies in the dynamical scan's range
// a..b: the two grids come from the same deck values, one in float, one in
// double, so an end point of one may miss the other's by a few units of the
// float's last place; that much slack keeps the mosaic model's and the
// measured scan's end points on the page.
bool in_psi_range(double psi, double a, double b) {
  // For a scan over 0..360 this is about 0.00034 degrees. The 1.0 keeps some slack where both ends
  // lie near zero.
  const double slack = 8 * std::numeric_limits<float>::epsilon() * std::max({1.0, std::fabs(a), std::fabs(b)});
  return psi >= a - slack && psi <= b + slack;
}

// The measured scan as drawn: (measured - offset) / factor.
std::vector<double> measured_drawn_values(const DynamicalCurves& c) {
  // Only to be called where measured_drawn holds, since it divides by the factor. NaN values stay
  // in place, so that index i still belongs to measured_psi[i].
  std::vector<double> v;
  for (const double m : c.measured) v.push_back((m - c.measured_offset) / c.measured_factor);
  return v;
}

// Takes its own copy, as nth_element reorders it. NaN must go first because it has no place in an
// ordering. An even count gives the upper of the two middle values: {1, 2, 3, 4} gives 3.
double median(std::vector<double> v) {
  std::erase_if(v, [](double x) { return !std::isfinite(x); });
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Linear maps from psi a..b to the panel's width and from lo..hi to the curves' band; b > a and hi
// > lo must hold, or they divide by zero. Values outside lo..hi are extrapolated, not clipped,
// which the value axis relies on.
struct Scale {
  double a = 0, b = 1, lo = 0, hi = 1;
  float x(double psi) const { return static_cast<float>(kLeft + (kRight - kLeft) * (psi - a) / (b - a)); }
  float y(double v) const {
    return static_cast<float>(kCurveLow + (kCurveHigh - kCurveLow) * (v - lo) / (hi - lo));
  }
};

Scale scale_of(const DynamicalCurves& c) {
  Scale sc;
  if (!c.psi.empty()) {
    sc.a = c.psi.front();
    // A grid of a single point is widened to one degree, so that x() and the axis step have a
    // range to divide by.
    sc.b = c.psi.back() > sc.a ? c.psi.back() : sc.a + 1;
  }
  // Starts inverted, so the first finite value sets both limits; if there is none, lo stays
  // infinite and the default 0..1 is kept.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  const auto take = [&](const std::vector<double>& v) {
    for (const double x : v) {
      if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    }
  };
  take(c.r_sigma);
  take(c.r_pi);
  take(c.r_beam);
  if (measured_drawn(c)) {
    take(c.r_averaged);
    const std::vector<double> m = measured_drawn_values(c);
    // Only points within the drawn psi range count: a high value outside it would flatten the
    // visible curves.
    for (std::size_t i = 0; i < m.size() && i < c.measured_psi.size(); ++i) {
      if (in_psi_range(c.measured_psi[i], sc.a, sc.b) && std::isfinite(m[i]))
        lo = std::min(lo, m[i]), hi = std::max(hi, m[i]);
    }
  }
  for (std::size_t i = 0; i < c.mosaic.size() && i < c.mosaic_psi.size(); ++i) {
    const double psi = c.mosaic_psi[i];
    if (c.mosaic_scale > 0 && in_psi_range(psi, sc.a, sc.b) && std::isfinite(c.mosaic[i]))
      lo = std::min(lo, c.mosaic[i] * c.mosaic_scale), hi = std::max(hi, c.mosaic[i] * c.mosaic_scale);
  }
  if (std::isfinite(lo)) {
    // Zero is kept in the range: values from 2 to 10 give 0..10, so the 2 is drawn at 5 + 11 * 0.2
    // = 7.2 cm. Where all values are zero, hi becomes 1.
    sc.lo = std::min(lo, 0.0);
    sc.hi = hi > sc.lo ? hi : sc.lo + 1;
  }
  return sc;
}

void show(PsPage& page, float x, float y, const std::string& text, float angle = 0.0f) {
  symbol(page, x, y, kTextHeight, text, angle, static_cast<int>(text.size()));
}

// Ticks at round reflectivities on both sides, their numbers to the left.
void value_axis(PsPage& page, const Scale& sc) {
  // The ticks cover the whole panel, not just the curves' band: with lo 0 and hi 11 one centimetre
  // is one unit, and the axis runs from -0.5 to 14.8.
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
    // A tick that rounding has left just beside zero is printed as plain zero, without a minus
    // sign.
    const std::string text = fixed(std::fabs(v) < ticks.step / 2 ? 0.0 : v, ticks.decimals);
    show(page, kLeft - 0.2f - 0.2f * static_cast<float>(text.size()), y - 0.13f, text);
  }
}

// A curve in pieces: a point without a value (NaN) breaks it.
void curve(PsPage& page, const Scale& sc, const std::vector<double>& psi, const std::vector<double>& v,
           double factor) {
  std::vector<float> x, y;
  const auto flush = [&] {
    // A lone point between two gaps leaves no mark, as a line needs two.
    if (x.size() > 1) line1(page, x, y, 1000.0f, static_cast<int>(x.size()));
    x.clear();
    y.clear();
  };
  for (std::size_t i = 0; i < psi.size() && i < v.size(); ++i) {
    // A point outside the psi range breaks the curve as NaN does, so the parts on either side of
    // it are not joined across the panel.
    if (!std::isfinite(v[i]) || !in_psi_range(psi[i], sc.a, sc.b)) {
      flush();
      continue;
    }
    x.push_back(sc.x(psi[i]));
    y.push_back(sc.y(v[i] * factor));
  }
  flush();
}

void draw_heading(PsPage& page, const DynamicalCurves& c, const Scale& sc) {
  plots(page);
  newpen(page, 0);
  fonts(page, 0.5f, "Times-Bold");
  show(page, kLeft, 20.75f,
       "Dynamical psi-scan of the perfect crystal, primary " + std::to_string(c.hp) + " " +
           std::to_string(c.kp) + " " + std::to_string(c.lp));
  fonts(page, 0.45f, "Times-Roman");
  show(page, kLeft, 20.15f, trim(c.sample));
  frame(page, 1, kLeft, kRight, kBottom, kTop);
  fonts(page, 0.5f, "Times-Roman");
  show(page, 0.6f, 8.0f, "integrated reflectivity (microradians)", 90.0f);
  // axis sets its 21 ticks 1 cm apart whatever the length, which fits this panel of 20 cm; hence a
  // twentieth of the range per tick. Psi 0..60 gives steps of 3, numbered at 0, 15, 30, 45 and 60.
  // 13 is the title's length.
  axis(page, kLeft, kBottom, "psi (degrees)", 13, kRight - kLeft, 0.0f, static_cast<float>(sc.a),
       static_cast<float>((sc.b - sc.a) / 20));
  // axis leaves its own font set, so whatever writes text after it has to choose a font again.
  value_axis(page, sc);
}

void draw_key(PsPage& page, const DynamicalCurves& c) {
  fonts(page, kLabelSize, "Times-Roman");
  float y = kTop - 0.4f;
  // Draws a sample stroke and its text, then moves y down for the next entry: two lines take 1.2
  // cm, so sigma's entry starts at 18.2 cm. The colour and pattern given must match those draw
  // uses for the curve.
  const auto entry = [&](const char* rgb, int pattern, const std::vector<std::string>& lines) {
    put_record(page, rgb);
    dash(page, pattern);
    plot(page, kKeyLeft, y + 0.13f, 3);
    plot(page, kKeyLeft + 0.8f, y + 0.13f, 2);
    dash(page, 0);
    newpen(page, 0);
    for (const std::string& l : lines) {
      show(page, kKeyLeft + 1.0f, y, l);
      y -= 0.5f;
    }
    y -= 0.2f;
  };
  entry(kBeamColour, 0, {"the deck's", "radiation"});
  entry(kSigmaColour, 2, {"sigma"});
  entry(kPiColour, 1, {"pi"});
  if (c.mosaic_scale > 0) entry(kMosaicColour, 0, {"mosaic model,", "times " + fixed(c.mosaic_scale, 3)});
  if (!measured_drawn(c)) return;
  entry(kAveragedColour, 0, {"averaged over", "the beam"});
  // A negative offset is written as an addition: -3 reads as I + 3.
  const std::string offset = (c.measured_offset < 0 ? "(I + " : "(I - ") + fixed(std::fabs(c.measured_offset), 3) + ")";
  entry(kMeasuredColour, 0, {"measured,", offset, "/ " + fixed(c.measured_factor, 3)});
}

void draw_labels(PsPage& page, const DynamicalCurves& c, const Scale& sc) {
  put_record(page, kLabelColour);
  fonts(page, kLabelSize, "Times-Roman");
  // At most eight labels, at least a fortieth of the range apart, which is 0.5 cm on the panel, so
  // that the upright texts keep clear of each other.
  for (const std::size_t i : labelled_points(c, 8, (sc.b - sc.a) / 40)) {
    const float x = sc.x(c.psi[i]), y = std::min(sc.y(c.r_beam[i]), kCurveHigh + 0.2f);
    plot(page, x, y + 0.15f, 3);
    plot(page, x, y + 0.55f, 2);
    show(page, x + 0.13f, y + 0.65f, c.strongest[i], 90.0f);
  }
  newpen(page, 0);
}

void draw_caption(PsPage& page, const DynamicalCurves& c) {
  newpen(page, 0);
  fonts(page, kLabelSize, "Times-Roman");
  // Starts below the axis title at 3.0 cm; with a measured scan the fourth line comes to 0.75 cm,
  // so little room is left for more.
  float at = 2.4f;
  const auto line = [&](const std::string& t) {
    show(page, kLeft, at, t);
    at -= 0.55f;
  };
  line(c.crystal);
  line(c.mosaic_scale > 0 ? "mosaic model: its calculated scan scaled to the highest r_beam"
                          : "mosaic model: no calculated scan to draw");
  line("red: the secondary beam of largest integrated reflectivity at the strongest points");
  if (measured_drawn(c))
    line("grey: the measured scan I as (I - b) / a, its median and top on the averaged curve's");
}

void draw(PsPage& page, const DynamicalCurves& c) {
  const Scale sc = scale_of(c);
  draw_heading(page, c, sc);
  draw_key(page, c);
  // Drawn first, so that the dynamical curves lie on top of it.
  if (c.mosaic_scale > 0) {
    put_record(page, kMosaicColour);
    curve(page, sc, c.mosaic_psi, c.mosaic, c.mosaic_scale);
  }
  put_record(page, kSigmaColour);
  dash(page, 2);
  curve(page, sc, c.psi, c.r_sigma, 1.0);
  put_record(page, kPiColour);
  dash(page, 1);
  curve(page, sc, c.psi, c.r_pi, 1.0);
  // Back to solid before the deck's curve, which would otherwise take over pi's dashes.
  dash(page, 0);
  put_record(page, kBeamColour);
  curve(page, sc, c.psi, c.r_beam, 1.0);
  if (measured_drawn(c)) {
    // the averaged curve broad and the measured scan thin on top of it
    put_record(page, kAveragedColour);
    put_record(page, " 1.5 setlinewidth");
    curve(page, sc, c.psi, c.r_averaged, 1.0);
    put_record(page, " 0.5 setlinewidth");
    put_record(page, kMeasuredColour);
    curve(page, sc, c.measured_psi, measured_drawn_values(c), 1.0);
    newpen(page, 0);
  }
  draw_labels(page, c, sc);
  draw_caption(page, c);
  plot(page, 0.0f, 0.0f, 999);
}

}  // namespace

double mosaic_scale_to(const std::vector<double>& psi, const std::vector<double>& r_beam,
                       const std::vector<double>& mosaic_psi, const std::vector<double>& mosaic) {
  // front() and back() below need a point; psi must ascend for them to be the range's ends.
  if (psi.empty()) return 0.0;
  double dynamical = 0.0, calculated = 0.0;
  for (const double v : r_beam) {
    if (std::isfinite(v)) dynamical = std::max(dynamical, v);
  }
  for (std::size_t i = 0; i < mosaic_psi.size() && i < mosaic.size(); ++i) {
    if (in_psi_range(mosaic_psi[i], psi.front(), psi.back()) && std::isfinite(mosaic[i]))
      calculated = std::max(calculated, mosaic[i]);
  }
  // Both maxima start at 0, so a curve without a positive value gives 0, which leaves the mosaic
  // model undrawn. Tops of 12 and 300 give 0.04.
  return dynamical > 0 && calculated > 0 ? dynamical / calculated : 0.0;
}

std::array<double, 2> measured_fit(const std::vector<double>& psi, const std::vector<double>& averaged,
                                   const std::vector<double>& measured_psi, const std::vector<double>& measured) {
  // both curves at the measured points: the averaged one on the straight
  // lines between its own points
  std::vector<double> m, x;
  for (std::size_t i = 0; i < measured_psi.size() && i < measured.size() && !psi.empty(); ++i) {
    const double p = measured_psi[i];
    // No slack here, unlike in_psi_range: p <= psi.back() guarantees that lower_bound finds a
    // point, so j is a valid index as long as averaged has a value for each psi.
    if (!std::isfinite(measured[i]) || p < psi.front() || p > psi.back()) continue;
    const std::size_t j = static_cast<std::size_t>(std::lower_bound(psi.begin(), psi.end(), p) - psi.begin());
    double v = averaged[j];
    // Between psi 10 and 12 with values 4 and 8, p = 10.5 gives 4 + 0.5 / 2 * 4 = 5. A point
    // exactly on the grid takes that value alone, so a NaN beside it does no harm.
    if (j > 0 && psi[j] > p) v = averaged[j - 1] + (p - psi[j - 1]) / (psi[j] - psi[j - 1]) * (averaged[j] - averaged[j - 1]);
    if (!std::isfinite(v)) continue;
    m.push_back(measured[i]);
    x.push_back(v);
  }
  if (m.size() < 3) return {0.0, 0.0};
  const double m_level = median(m), x_level = median(x);
  const double m_top = *std::max_element(m.begin(), m.end()), x_top = *std::max_element(x.begin(), x.end());
  // Both tops must stand above their medians, which keeps the factor positive and the division
  // defined.
  if (!(m_top > m_level) || !(x_top > x_level)) return {0.0, 0.0};
  // Measured median 120 and top 520 against 2 and 10 give a = 400 / 8 = 50 and b = 120 - 50 * 2 =
  // 20; the top is then drawn at (520 - 20) / 50 = 10. The two tops need not lie at the same psi.
  const double a = (m_top - m_level) / (x_top - x_level);
  return {a, m_level - a * x_level};
}

std::vector<std::size_t> labelled_points(const DynamicalCurves& c, std::size_t most, double min_gap) {
  const double level = median(c.r_beam);
  std::vector<std::size_t> candidates;
  const std::size_t n = std::min({c.psi.size(), c.r_beam.size(), c.strongest.size()});
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(c.r_beam[i])) largest = std::max(largest, std::fabs(c.r_beam[i] - level));
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double v = c.r_beam[i], before = c.r_beam[i - 1], after = c.r_beam[i + 1];
    if (!std::isfinite(v) || c.strongest[i].empty()) continue;
    // Dips count as well as peaks. Equal neighbours are allowed, so each point of a flat top may
    // qualify and min_gap thins them out; a NaN neighbour fails both tests.
    const bool extreme = (v >= before && v >= after) || (v <= before && v <= after);
    // With the median at 10 and the highest peak at 50, a point must depart by at least 2. A flat
    // curve has largest 0 and gets no labels.
    if (extreme && std::fabs(v - level) >= largest / 20 && largest > 0) candidates.push_back(i);
  }
  // Stable, so that equally strong points stay in order of psi and the choice is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(c.r_beam[a] - level) > std::fabs(c.r_beam[b] - level);
  });
  std::vector<std::size_t> chosen;
  for (const std::size_t i : candidates) {
    if (chosen.size() >= most) break;
    // The stronger point keeps its place and a weaker one too near it is passed over, without
    // using up one of the `most` places.
    const bool clear = std::none_of(chosen.begin(), chosen.end(),
                                    [&](std::size_t j) { return std::fabs(c.psi[i] - c.psi[j]) < min_gap; });
    if (clear) chosen.push_back(i);
  }
  return chosen;
}

int write_dynamical_page(const std::string& path, const DynamicalCurves& c) {
  OutputFile file(path);
  if (!file.open()) return file.error();
  PsPage page = page_on(file);
  draw(page, c);
  // Leaves before commit, so an unfinished page does not appear under path; the page gives no
  // error number of its own here, hence the general EIO.
  if (!page.finished) return EIO;
  return file.commit() ? 0 : file.error();
}

}  // namespace talvo
