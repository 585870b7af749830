/*
 * Draws the PostScript pages of a plan, the map over psi and energy and the glitch spectrum at one
 * psi, and reads a finished plan's tables back into a page to be drawn again. Intensities pass
 * through two steps: a level from 0 to 1 on a relative or absolute logarithmic scale, then a grey
 * of even lightness; the map and its scale bar share both. Reading starts with primary.csv,
 * because its energies give the row into which each line of the map falls. Writers return 0 or an
 * error number and commit the file last, after the page is finished.
 */
#include "planning/plan_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "plot/primitives.h"
#include "plot/ps_page.h"
#include "plot/ps_record.h"
#include "planning/csv_table.h"
#include "planning/event_map.h"
#include "planning/page_notes.h"
#include "planning/plan.h"
#include "util/output_file.h"

namespace talvo::sweep {

namespace fs = std::filesystem;

namespace {

constexpr double kDecades = 2;   // of the grey scale: 1/10 to 10 times the primary's intensity

// Lengths in this file are centimetres, while PostScript counts in points; two decimals are a
// hundredth of a point.
std::string pt(float cm) { return fixed(static_cast<double>(cm * kPointsPerCm), 2); }

// An image of cols x rows grey bytes at [x0, x1] x [y0, y1] (cm), rows from
// the bottom up.
void put_image(PsPage& ps, float x0, float x1, float y0, float y1, int cols, int rows,
               const std::vector<unsigned char>& grey) {
  // The image operator paints the unit square, so the origin is moved and the axes scaled until
  // that square covers the rectangle.
  put_record(ps, "gsave " + pt(x0) + " " + pt(y0) + " translate " + pt(x1 - x0) + " " + pt(y1 - y0) + " scale");
  // The positive row factor in the matrix puts the first row at the bottom; a negative one would
  // turn the map upside down. The samples are read from the page itself, so the hex digits must
  // follow this record at once.
  put_record(ps, std::to_string(cols) + " " + std::to_string(rows) + " 8 [" + std::to_string(cols) + " 0 0 " +
                    std::to_string(rows) + " 0 0] currentfile /ASCIIHexDecode filter image");
  static const char* hex = "0123456789abcdef";
  std::string line;
  for (unsigned char g : grey) {
    line += hex[g >> 4];
    line += hex[g & 15];
    // A line is cut at 72 digits, 36 cells. The decoder ignores line ends, so the cuts need not
    // fall at the ends of rows.
    if (line.size() >= 72) {
      put_record(ps, line);
      line.clear();
    }
  }
  // The '>' ends the data for the decoder; without it the filter would go on reading the
  // PostScript that follows as hex digits.
  line += ">";
  put_record(ps, line);
  put_record(ps, "grestore");
}

unsigned char byte_of(double t) { return static_cast<unsigned char>(std::lround(255.0 * grey_of(t))); }

}  // namespace

// Level 0 has lightness 97, nearly white, and level 1 has 10, nearly black, falling evenly
// between. Level 0.5 gives L* 53.5, a luminance of about 0.215 and a grey of about 0.50, byte 128.
double grey_of(double t) {
  // Levels may lie outside 0 to 1, since map_level does not limit them; the clamp gives such
  // values the end greys.
  t = std::clamp(t, 0.0, 1.0);
  const double lstar = 97.0 - 87.0 * t;
  // CIE L* to relative luminance Y, then the sRGB transfer function.
  const double fy = (lstar + 16.0) / 116.0;
  const double y = lstar > 8.0 ? fy * fy * fy : lstar / 903.2963;
  return y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
}

// The level is 0.5 where the intensity equals the primary's, 1 at ten times and 0 at a tenth. It
// is not limited: a hundred times the primary gives (2 + 1) / 2 = 1.5.
double map_level(double intensity, double primary) {
  // A multiple-diffraction peak dark, a dip light, the primary mid-grey.
  if (!(primary > 0)) return intensity > 0 ? 1.0 : 0.0;
  return intensity > 0 ? (std::log10(intensity / primary) + 0.5 * kDecades) / kDecades : 0.0;
}

// The sizes are capped but not raised: 36000 psi steps and 50 energies give 1000 x 50. map_cells
// uses a ready raster just when its size equals the one asked for, so a raster meant for this page
// must be built with these numbers.
std::pair<int, int> page_map_cells(std::size_t psi_steps, std::size_t energies) {
  return {static_cast<int>(std::min<std::size_t>(psi_steps, 1000)), static_cast<int>(std::min<std::size_t>(energies, 600))};
}

// Compares each type's f'' at neighbouring energies, which must ascend. Rows or types missing from
// fpp shorten the search instead of being read out of range.
std::vector<EdgeJump> edge_jumps(const std::vector<double>& energies, const std::vector<std::string>& type_names,
                                 const std::vector<std::vector<double>>& fpp) {
  std::vector<EdgeJump> out;
  for (std::size_t i = 1; i < energies.size() && i < fpp.size(); ++i) {
    for (std::size_t t = 0; t < type_names.size() && t < fpp[i].size() && t < fpp[i - 1].size(); ++t) {
      const double a = fpp[i - 1][t], b = fpp[i][t];
      // A rise must pass both tests. From 0.5 to 3.9 it is an edge; from 3.0 to 3.6 it is more
      // than 0.5 but no doubling, and from 0.1 to 0.4 it is a doubling but too small.
      if (b - a > 0.5 && b > 2 * a) out.push_back({energies[i - 1], energies[i], type_names[t], a, b});
    }
  }
  return out;
}

bool map_is_absolute(MapScale scale, const std::vector<double>& primary, const DeviationRequest& q) {
  if (scale != MapScale::Auto) return scale == MapScale::Absolute;
  // min_element of an empty list gives its end, which must not be read, so no primary means the
  // relative scale.
  if (primary.empty()) return false;
  // The weakest energy decides for the whole map, since one page has one scale.
  return primary_is_weak(q, *std::min_element(primary.begin(), primary.end()));
}

// The strongest value is sought in the full intensities, the rasters and the primary, because a
// page may hold its map in either form and the primary's panel is drawn on the same scale.
AbsoluteScale absolute_scale(const PlanPage& page) {
  double largest = 0;
  for (const auto& row : page.intensity)
    for (float v : row) largest = std::max(largest, static_cast<double>(v));
  // A map reduced to its cells: every psi step and energy lies in a cell.
  for (const MapRaster& r : page.rasters)
    for (double v : r.largest) largest = std::max(largest, v);
  for (double v : page.primary_intensity) largest = std::max(largest, v);
  AbsoluteScale a;
  // The top is the next power of ten: a largest value of 3200 gives 10000. The small subtraction
  // keeps an exact power such as 1000 from being lifted a decade by rounding in the logarithm.
  // Where no value is positive, the top keeps its default.
  if (largest > 0) a.top = std::pow(10.0, std::ceil(std::log10(largest) - 1e-9));
  a.floor = a.top * std::pow(10.0, -kAbsoluteDecades);
  return a;
}

std::string absolute_reason(const PlanPage& page, const DeviationRequest& q) {
  // An empty reason makes write_plan_page leave out its line, and the return comes before the
  // weakest value is read.
  if (page.primary_intensity.empty()) return "";
  const auto weakest = std::min_element(page.primary_intensity.begin(), page.primary_intensity.end());
  const std::size_t i = static_cast<std::size_t>(weakest - page.primary_intensity.begin());
  const double energy = i < page.energies.size() ? page.energies[i] : 0;
  // This is the test map_is_absolute makes for the automatic choice, so a primary that is not weak
  // can have come to this scale just by request.
  if (!primary_is_weak(q, *weakest)) return "absolute scale as asked (--scale absolute)";
  char weakest_text[32];
  // Three significant digits keep the one-line text short; the tolerance, a fraction, is turned
  // into per cent below, 0.05 becoming 5.
  std::snprintf(weakest_text, sizeof weakest_text, "%.3g", *weakest);
  // Weak as the windows judge it: the tolerance's share of the primary
  // below the bound in counts per second.
  return std::string("absolute scale, the primary being weak: ") + weakest_text + " cps at " + plan_number(energy) +
         " keV (" + plan_number(100 * q.tolerance) + " % of it < " + plan_number(deviation_bound(q, *weakest)) +
         " cps)";
}

// The level is the share of the scale's decades that lies below the intensity. With a floor of
// 0.01 and a top of 10000, an intensity of 10 is three decades up out of six, 0.5.
double absolute_level(double intensity, const AbsoluteScale& a) {
  // Values at or under the floor, zero included, become level 0 before a logarithm is taken.
  if (!(intensity > a.floor)) return 0.0;
  return std::log10(intensity / a.floor) / std::log10(a.top / a.floor);
}

namespace {

// The level of a cell's covered values: the one furthest from the
// primary's (relative) or the strongest (absolute).
double cell_level(const PlanPage& page, std::size_t e0, std::size_t e1, std::size_t p0, std::size_t p1) {
  // An energy without a primary intensity counts as 0, which sends map_level into its branch
  // without a ratio.
  auto primary_at = [&](std::size_t e) { return e < page.primary_intensity.size() ? page.primary_intensity[e] : 0.0; };
  // The start value is what a cell without values keeps: white on the absolute scale, the
  // primary's mid-grey on the relative one. With far at -1 the first value is taken, even one at
  // exactly 0.5.
  double t = page.absolute ? 0.0 : 0.5, far = -1;
  for (std::size_t e = e0; e < e1 && e < page.intensity.size(); ++e) {
    for (std::size_t p = p0; p < p1 && p < page.intensity[e].size(); ++p) {
      const double v = page.intensity[e][p];
      if (page.absolute) {
        t = std::max(t, absolute_level(v, *page.absolute));
        continue;
      }
      const double te = map_level(v, primary_at(e));
      // Distance from 0.5 lets a narrow dip survive as well as a narrow peak: of the levels 0.2,
      // 0.5 and 0.9 the cell keeps 0.9, and without the peak it would keep 0.2. At equal distance
      // the first one stays.
      if (std::fabs(te - 0.5) > far) {
        far = std::fabs(te - 0.5);
        t = te;
      }
    }
  }
  return t;
}

}  // namespace

std::vector<double> map_cells(const PlanPage& page, int cols, int rows) {
  // A page may carry its map already reduced. A raster of exactly this size is used in place of
  // the full intensities; other sizes are passed over, not resampled.
  for (const MapRaster& r : page.rasters) {
    if (r.cols != cols || r.rows != rows) continue;
    if (!page.absolute) return r.cells;
    // The strongest intensity of a cell gives its level: the absolute
    // level rises with the intensity.
    std::vector<double> out(r.largest.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = absolute_level(r.largest[k], *page.absolute);
    return out;
  }
  const std::size_t ne = page.energies.size(), np = page.psi.size();
  // Cells are stored row by row, lowest energy first, as put_image expects them.
  std::vector<double> out(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows), 0.5);
  if (ne == 0 || np == 0) return out;
  for (int r = 0; r < rows; ++r) {
    // Integer division shares the energies out without gaps or overlaps: 5 energies in 2 rows give
    // 0 to 2 and 2 to 5, the end excluded.
    const std::size_t e0 = ne * static_cast<std::size_t>(r) / static_cast<std::size_t>(rows);
    // With more rows than energies a share could be empty; at least one energy is taken, so a
    // single energy fills 3 rows by repeating. The psi steps below are shared out in the same way.
    const std::size_t e1 = std::max(e0 + 1, ne * static_cast<std::size_t>(r + 1) / static_cast<std::size_t>(rows));
    for (int c = 0; c < cols; ++c) {
      const std::size_t p0 = np * static_cast<std::size_t>(c) / static_cast<std::size_t>(cols);
      const std::size_t p1 = std::max(p0 + 1, np * static_cast<std::size_t>(c + 1) / static_cast<std::size_t>(cols));
      out[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)] =
          cell_level(page, e0, e1, p0, p1);
    }
  }
  return out;
}

namespace {

// The map, the primary's panel and the scale bar on the landscape page
// (centimetres), and the scales of the map: psi lo ... hi across, the
// energy emin ... emax up.
struct PlanFrame {
  float x0 = 3.0f, x1 = 20.5f, y0 = 4.2f, y1 = 17.5f;
  float sx0 = 21.3f, sx1 = 25.3f;   // the primary's panel
  float bx0 = 26.3f, bx1 = 26.9f;   // the scale bar
  double lo = 0, hi = 1, emin = 0, emax = 1;
  // Both scales are linear and divide by their span, so hi must differ from lo and emax from emin.
  // On a range of 0 to 360, psi 90 lies at 3 + 0.25 x 17.5 = 7.375 cm.
  float px(double psi) const { return static_cast<float>(x0 + (psi - lo) / (hi - lo) * (x1 - x0)); }
  float py(double e) const { return static_cast<float>(y0 + (e - emin) / (emax - emin) * (y1 - y0)); }
};

PlanFrame plan_frame(const PlanPage& page) {
  PlanFrame m;
  m.lo = page.psi_from;
  m.hi = page.psi_to;
  const std::size_t ne = page.energies.size();
  m.emin = ne > 0 ? page.energies.front() : 0;
  m.emax = ne > 0 ? page.energies.back() : 1;
  // A plan of one energy has no span; 0.001 keV on either side gives py something to divide by and
  // puts the energy in the middle.
  if (!(m.emax > m.emin)) {
    m.emin -= 0.001;
    m.emax += 0.001;
  }
  return m;
}

// The map: at most 1000 columns and 600 rows, each pixel the largest value
// of the psi steps and energies it covers (a narrow event stays).
void draw_plan_image(PsPage& ps, const PlanFrame& m, const PlanPage& page) {
  const std::size_t ne = page.energies.size(), np = page.psi.size();
  // The first and last psi are read below, which needs at least one step.
  if (ne == 0 || np == 0) return;
  const auto [cols, rows] = page_map_cells(np, ne);
  std::vector<unsigned char> grey;
  for (double t : map_cells(page, cols, rows)) grey.push_back(byte_of(t));
  // The image spans the energies from half a step below the first to half above the last.
  const double half = ne > 1 ? 0.5 * (m.emax - m.emin) / static_cast<double>(ne - 1) : 0.001;
  // The half steps reach beyond emin and emax, which py puts on the frame, so the limits keep the
  // image inside it.
  const float iy0 = std::max(m.y0, m.py(m.emin - half)), iy1 = std::min(m.y1, m.py(m.emax + half));
  // Across, the image ends at the first and last calculated psi, not at the edges of the frame, so
  // each step stays at its own angle if the two differ.
  put_image(ps, m.px(page.psi.front()), m.px(page.psi.back()), iy0, iy1, cols, rows, grey);
}

// The windows: shaded in a transparent-looking green hatch over the map,
// and a bar under it.
void draw_plan_windows(PsPage& ps, const PlanFrame& m, const std::vector<PsiWindow>& windows) {
  for (const auto& w : windows) {
    // A window may run past the end of the range and go on at its start. On 0 to 360, the window
    // 350 to 370 is drawn as 350 to 360 and 0 to 10.
    std::vector<std::pair<double, double>> pieces = {{w.from, std::min(w.to, m.hi)}};
    if (w.to > m.hi) pieces.push_back({m.lo, w.to - 360.0});
    for (const auto& [a, b] : pieces) {
      const float xa = std::max(m.px(a), m.x0), xb = std::min(m.px(b), m.x1);
      // A piece that lies outside the frame, or has no width after the cut, is passed over.
      if (!(xb > xa)) continue;
      // The colour and line width are set between gsave and grestore, so the axes drawn next do
      // not turn green.
      put_record(ps, "gsave 0 0.62 0.25 setrgbcolor 0.6 setlinewidth");
      for (float x = xa; x <= xb; x += 0.08f) {
        // The last argument is the pen code of the classic plot calls: 3 moves with the pen up, 2
        // draws a line, and 999 ends the page.
        plot(ps, x, m.y0, 3);
        plot(ps, x, m.y1, 2);
      }
      put_record(ps, "4 setlinewidth");
      plot(ps, xa, m.y0 - 0.25f, 3);
      plot(ps, xb, m.y0 - 0.25f, 2);
      put_record(ps, "grestore");
    }
  }
}

// Frame, ticks and labels of the map.
void draw_plan_axes(PsPage& ps, const PlanFrame& m) {
  newpen(ps, 0);
  put_record(ps, " 0.8 setlinewidth");
  // The axes get the same rectangle and limits that px and py use, so their ticks agree with the
  // image and the windows.
  const MapFrame area{m.x0, m.x1, m.y0, m.y1, m.lo, m.hi, m.emin, m.emax};
  draw_map_axes(ps, area, 8, "energy (keV)");
}

// The decades of the absolute scale, as "1e-05" ... labels at their levels.
std::vector<std::pair<double, std::string>> absolute_ticks(const AbsoluteScale& a) {
  std::vector<std::pair<double, std::string>> ticks;
  // Repeated multiplication gathers rounding errors, and the small margin keeps the top decade in.
  // From 0.01 to 10000 this gives seven ticks. The floor must be positive, or v would stay at zero
  // and the loop would not end.
  for (double v = a.floor; v <= a.top * 1.000001; v *= 10) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    ticks.emplace_back(absolute_level(v, a), buf);
  }
  return ticks;
}

// The primary's panel on the absolute scale: its calculated intensity over
// the energy, logarithmic across from the floor (zero drawn at the floor).
void draw_absolute_primary_panel(PsPage& ps, const PlanFrame& m, const PlanPage& page) {
  const AbsoluteScale& a = *page.absolute;
  auto qx = [&](double v) { return static_cast<float>(m.sx0 + absolute_level(v, a) * (m.sx1 - m.sx0)); };
  frame(ps, 1, m.sx0, m.sx1, m.y0, m.y1);
  put_record(ps, " 1.2 setlinewidth");
  // The shorter list sets the end, since each point needs both an energy and an intensity.
  const std::size_t ne = std::min(page.energies.size(), page.primary_intensity.size());
  for (std::size_t i = 1; i < ne; ++i) {
    plot(ps, qx(page.primary_intensity[i - 1]), m.py(page.energies[i - 1]), 3);
    plot(ps, qx(page.primary_intensity[i]), m.py(page.energies[i]), 2);
  }
  put_record(ps, " 0.8 setlinewidth");
  fonts(ps, 0.3f, "Times-Roman");
  int k = 0;
  for (const auto& [t, label] : absolute_ticks(a)) {
    const float x = static_cast<float>(m.sx0 + t * (m.sx1 - m.sx0));
    plot(ps, x, m.y0, 3);
    plot(ps, x, m.y0 + 0.2f, 2);
    // every other decade labelled, lower and upper rows apart
    if (k++ % 2 == 0) symbol(ps, x - 0.35f, m.y0 - 0.6f, 0.3f, label, 0.0f, static_cast<int>(label.size()));
  }
  fonts(ps, 0.4f, "Times-Roman");
  const std::string pl = "primary intensity (cps)";
  symbol(ps, m.sx0, m.y0 - 1.6f, 0.4f, pl, 0.0f, static_cast<int>(pl.size()));
}

// The primary's panel: its calculated intensity over the energy.
void draw_primary_panel(PsPage& ps, const PlanFrame& m, const PlanPage& page) {
  if (page.absolute) {
    draw_absolute_primary_panel(ps, m, page);
    return;
  }
  const std::size_t ne = page.energies.size();
  double pmax = 0;
  for (double v : page.primary_intensity) pmax = std::max(pmax, v);
  // A primary of zero throughout would give a scale of no length and a division by zero in qx.
  if (!(pmax > 0)) pmax = 1;
  const double pstep = nice_step(pmax, 3);
  // The axis ends on a whole step: with steps of 500, a maximum of 870 gives 1000. The subtraction
  // keeps a maximum of exactly 1000 from gaining another step.
  const double ptop = std::ceil(pmax / pstep - 1e-9) * pstep;
  auto qx = [&](double v) { return static_cast<float>(m.sx0 + v / ptop * (m.sx1 - m.sx0)); };
  frame(ps, 1, m.sx0, m.sx1, m.y0, m.y1);
  put_record(ps, " 1.2 setlinewidth");
  // Each segment stroked by itself, as the plot routines draw lines.
  for (std::size_t i = 1; i < page.primary_intensity.size() && i < ne; ++i) {
    plot(ps, qx(page.primary_intensity[i - 1]), m.py(page.energies[i - 1]), 3);
    plot(ps, qx(page.primary_intensity[i]), m.py(page.energies[i]), 2);
  }
  put_record(ps, " 0.8 setlinewidth");
  fonts(ps, 0.35f, "Times-Roman");
  // The margin of a billionth of a step lets the last tick through although v is a running sum.
  for (double v = 0; v <= ptop + 1e-9 * pstep; v += pstep) {
    const float x = qx(v);
    plot(ps, x, m.y0, 3);
    plot(ps, x, m.y0 + 0.2f, 2);
    const std::string t = fixed(v, decimals_of(pstep));
    // The text starts left of the tick by a rough half of its width, 0.09 cm a character, which
    // about centres it.
    symbol(ps, x - 0.09f * static_cast<float>(t.size()), m.y0 - 0.7f, 0.35f, t, 0.0f, static_cast<int>(t.size()));
  }
  fonts(ps, 0.4f, "Times-Roman");
  const std::string pl = "primary intensity";
  symbol(ps, m.sx0, m.y0 - 1.6f, 0.4f, pl, 0.0f, static_cast<int>(pl.size()));
}

// The labels of the absolute scale bar: each decade from the floor.
void draw_absolute_bar_labels(PsPage& ps, const PlanFrame& m, const AbsoluteScale& a) {
  for (const auto& [t, label] : absolute_ticks(a)) {
    // Each label stands at the height of its level, so it meets the grey that the map gives to the
    // same intensity.
    const float y = static_cast<float>(m.y0 + t * (m.y1 - m.y0));
    plot(ps, m.bx1, y, 3);
    plot(ps, m.bx1 + 0.15f, y, 2);
    symbol(ps, m.bx1 + 0.25f, y - 0.1f, 0.35f, label, 0.0f, static_cast<int>(label.size()));
  }
  const std::string bl = "I (cps)";
  symbol(ps, m.bx0 - 0.3f, m.y1 + 0.3f, 0.35f, bl, 0.0f, static_cast<int>(bl.size()));
}

// The scale bar: over the primary's intensity, or absolute.
void draw_scale_bar(PsPage& ps, const PlanFrame& m, const PlanPage& page) {
  const int steps = 256;
  std::vector<unsigned char> bar(steps);
  // Each of the 256 strips takes the grey at its middle, the lowest being 0.5 / 256. Using byte_of
  // as the map does makes the bar a true key to it.
  for (int i = 0; i < steps; ++i) bar[static_cast<std::size_t>(i)] = byte_of((i + 0.5) / steps);
  put_image(ps, m.bx0, m.bx1, m.y0, m.y1, 1, steps, bar);
  frame(ps, 1, m.bx0, m.bx1, m.y0, m.y1);
  fonts(ps, 0.35f, "Times-Roman");
  if (page.absolute) {
    draw_absolute_bar_labels(ps, m, *page.absolute);
    return;
  }
  for (int k = 0; k <= static_cast<int>(kDecades); ++k) {
    // For two decades the values are 0.1, 1 and 10, and map_level with a primary of 1 puts them at
    // 0, 0.5 and 1, the bottom, middle and top of the bar.
    const double v = std::pow(10.0, k - 0.5 * kDecades);
    const double t = map_level(v, 1.0);
    if (t < 0 || t > 1) continue;
    const float y = static_cast<float>(m.y0 + t * (m.y1 - m.y0));
    plot(ps, m.bx1, y, 3);
    plot(ps, m.bx1 + 0.15f, y, 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    const std::string s = buf;
    symbol(ps, m.bx1 + 0.25f, y - 0.1f, 0.35f, s, 0.0f, static_cast<int>(s.size()));
  }
  const std::string bl = "I / I(primary)";
  symbol(ps, m.bx0 - 0.8f, m.y1 + 0.3f, 0.35f, bl, 0.0f, static_cast<int>(bl.size()));
}

// Each edge: a red line across the primary's panel midway between its two
// energies, its type beside it, and one line under the legend.
void draw_edges(PsPage& ps, const PlanFrame& m, const std::vector<EdgeJump>& edges) {
  // The sentence further down reads the first edge, so an empty list must end here.
  if (edges.empty()) return;
  put_record(ps, "gsave 0.8 0.1 0.1 setrgbcolor 1.2 setlinewidth");
  fonts(ps, 0.35f, "Times-Roman");
  for (const EdgeJump& e : edges) {
    // The jump lies somewhere between two calculated energies; their middle stands for it.
    const float y = m.py(0.5 * (e.below + e.above));
    plot(ps, m.sx0, y, 3);
    plot(ps, m.sx1, y, 2);
    const std::string label = e.type + " edge";
    symbol(ps, m.sx1 - 0.25f * static_cast<float>(label.size()), y + 0.12f, 0.35f, label, 0.0f,
           static_cast<int>(label.size()));
  }
  put_record(ps, "grestore");
  // Every edge has its line and label, but the sentence describes the first one, which is the
  // lowest in energy when the list comes from edge_jumps.
  const EdgeJump& e = edges.front();
  const std::string line = "red: the " + e.type + " edge, its f'' from " + fixed(e.fpp_below, 2) + " to " +
                           fixed(e.fpp_above, 2) + " between " + plan_number(e.below) + " and " +
                           plan_number(e.above) + " keV (free atom)";
  fonts(ps, 0.4f, "Times-Roman");
  symbol(ps, m.x0, m.y0 - 3.5f, 0.4f, line, 0.0f, static_cast<int>(line.size()));
  const std::string hint1 = "measured f' and f''", hint2 = "there: --dispersion FILE";
  symbol(ps, m.sx0, m.y0 - 2.9f, 0.4f, hint1, 0.0f, static_cast<int>(hint1.size()));
  symbol(ps, m.sx0, m.y0 - 3.5f, 0.4f, hint2, 0.0f, static_cast<int>(hint2.size()));
}

}  // namespace

int write_plan_page(const std::string& path, const PlanPage& page) {
  OutputFile file(path);
  if (!file.open()) return file.error();
  PsPage ps = page_on(file, stderr);
  const PlanFrame m = plan_frame(page);

  plots(ps);
  fonts(ps, 0.5f, "Times-Bold");
  std::string title = "Calculated intensity of the primary";
  if (page.primary) {
    for (int index : {page.primary->h, page.primary->k, page.primary->l}) {
      title += ' ';
      title += std::to_string(index);
    }
  }
  title += ", ";
  title += std::to_string(page.energies.size());
  title += " energies";
  symbol(ps, m.x0, m.y1 + 1.0f, 0.5f, title, 0.0f, static_cast<int>(title.size()));
  draw_page_notes(ps, m.x0, m.y1 + 1.5f, page.notes);
  // The image is opaque and comes first; windows, frame and ticks drawn earlier would vanish under
  // it.
  draw_plan_image(ps, m, page);
  draw_plan_windows(ps, m, page.windows);
  draw_plan_axes(ps, m);
  draw_primary_panel(ps, m, page);
  draw_scale_bar(ps, m, page);
  fonts(ps, 0.4f, "Times-Roman");
  const std::string legend1 =
      page.absolute ? "grey: the calculated intensity in counts per second, logarithmic from " +
                          plan_number(page.absolute->floor) + " cps (white) up,"
                    : "grey: the calculated intensity over that of the primary at the energy, logarithmic,";
  const std::string legend2 = "equal steps of lightness L* (CIE); green: windows free of events, within the tolerance";
  symbol(ps, m.x0, m.y0 - 2.3f, 0.4f, legend1, 0.0f, static_cast<int>(legend1.size()));
  symbol(ps, m.x0, m.y0 - 2.9f, 0.4f, legend2, 0.0f, static_cast<int>(legend2.size()));
  if (page.absolute && !page.scale_reason.empty())
    symbol(ps, m.x0, m.y1 + 0.35f, 0.4f, page.scale_reason, 0.0f, static_cast<int>(page.scale_reason.size()));
  draw_edges(ps, m, page.edges);
  // This call ends the page and must precede the test of ps.finished below.
  plot(ps, 0.0f, 0.0f, 999);
  // A page that was not finished returns before commit, so an incomplete drawing is not committed.
  if (!ps.finished) return EIO;
  return file.commit() ? 0 : file.error();
}

int write_glitch_page(const std::string& path, double psi, const std::vector<double>& energies,
                      const std::vector<float>& intensity, const std::vector<bool>& event_at) {
  OutputFile file(path);
  if (!file.open()) return file.error();
  PsPage ps = page_on(file, stderr);
  const float x0 = 3.0f, x1 = 26.0f, y0 = 4.2f, y1 = 17.0f;
  // Energies and intensities are paired by position, and the shorter list sets the number of
  // points.
  const std::size_t n = std::min(energies.size(), intensity.size());
  double emin = n > 0 ? energies.front() : 0, emax = n > 0 ? energies[n - 1] : 1;
  // A single energy is widened as in plan_frame, for the same division in px.
  if (!(emax > emin)) {
    emin -= 0.001;
    emax += 0.001;
  }
  double imax = 0;
  for (std::size_t i = 0; i < n; ++i) imax = std::max(imax, static_cast<double>(intensity[i]));
  if (!(imax > 0)) imax = 1;
  const double ys = nice_step(imax, 6);
  // At least 8 per cent is left above the highest point, then the axis is rounded up to a step:
  // 1000 with steps of 200 gives 1080, then 1200. On this frame that is more than 0.9 cm, so the
  // curve stays below the 0.5 cm event marks at the top.
  const double top = std::ceil(imax * 1.08 / ys - 1e-9) * ys;
  auto px = [&](double e) { return static_cast<float>(x0 + (e - emin) / (emax - emin) * (x1 - x0)); };
  auto py = [&](double v) { return static_cast<float>(y0 + v / top * (y1 - y0)); };
  plots(ps);
  fonts(ps, 0.5f, "Times-Bold");
  const std::string title = "Glitch spectrum: calculated intensity at psi = " + plan_number(psi) + " degrees";
  symbol(ps, x0, y1 + 1.0f, 0.5f, title, 0.0f, static_cast<int>(title.size()));
  newpen(ps, 1);
  put_record(ps, " 0.8 setlinewidth");
  // An energy beyond the end of event_at gets no mark. The marks come before the curve, which is
  // drawn over them.
  for (std::size_t i = 0; i < n && i < event_at.size(); ++i) {
    if (!event_at[i]) continue;
    plot(ps, px(energies[i]), y1 - 0.5f, 3);
    plot(ps, px(energies[i]), y1, 2);
  }
  newpen(ps, 0);
  put_record(ps, " 1.2 setlinewidth");
  for (std::size_t i = 1; i < n; ++i) {
    plot(ps, px(energies[i - 1]), py(intensity[i - 1]), 3);
    plot(ps, px(energies[i]), py(intensity[i]), 2);
  }
  put_record(ps, " 0.8 setlinewidth");
  frame(ps, 1, x0, x1, y0, y1);
  fonts(ps, 0.4f, "Times-Roman");
  const double xs = nice_step(emax - emin, 8);
  // The first tick is the first multiple of the step inside the range: from 10.03 with steps of
  // 0.05 it is 10.05. The margins keep ticks that fall exactly on either end.
  for (double v = std::ceil(emin / xs - 1e-9) * xs; v <= emax + 1e-9 * xs; v += xs) {
    const float x = px(v);
    plot(ps, x, y0, 3);
    plot(ps, x, y0 + 0.2f, 2);
    const std::string t = fixed(v, decimals_of(xs));
    symbol(ps, x - 0.1f * static_cast<float>(t.size()), y0 - 0.8f, 0.4f, t, 0.0f, static_cast<int>(t.size()));
  }
  for (double v = 0; v <= top + 1e-9 * ys; v += ys) {
    const float y = py(v);
    plot(ps, x0, y, 3);
    plot(ps, x0 + 0.2f, y, 2);
    const std::string t = fixed(v, decimals_of(ys));
    // The start moves left by 0.2 cm a character, so longer numbers grow away from the axis and
    // not into it.
    symbol(ps, x0 - 0.25f - 0.2f * static_cast<float>(t.size()), y - 0.12f, 0.4f, t, 0.0f,
           static_cast<int>(t.size()));
  }
  fonts(ps, 0.5f, "Times-Roman");
  const std::string xl = "energy (keV)";
  symbol(ps, 0.5f * (x0 + x1) - 1.2f, y0 - 1.6f, 0.5f, xl, 0.0f, static_cast<int>(xl.size()));
  const std::string yl = "intensity (counts per second)";
  symbol(ps, x0 - 1.9f, 0.5f * (y0 + y1) - 3.0f, 0.5f, yl, 90.0f, static_cast<int>(yl.size()));
  fonts(ps, 0.4f, "Times-Roman");
  const std::string legend = "red marks: the energies where an event above the threshold lies within its half width";
  symbol(ps, x0, y0 - 2.3f, 0.4f, legend, 0.0f, static_cast<int>(legend.size()));
  plot(ps, 0.0f, 0.0f, 999);
  if (!ps.finished) return EIO;
  return file.commit() ? 0 : file.error();
}

// A folder holding manifest.csv is refused even with both plan tables in it, so that file marks
// some other kind of result.
bool is_plan_folder(const std::string& dir) {
  std::error_code ec;
  const fs::path f(dir);
  return fs::exists(f / "primary.csv", ec) && fs::exists(f / "map.csv", ec) && !fs::exists(f / "manifest.csv", ec);
}

namespace {

// A table of the plan in folder; nullopt with error where it cannot be read.
std::optional<CsvTable> read_plan_table(const fs::path& folder, const char* name, std::string& error) {
  const std::string path = (folder / name).string();
  std::string why;
  auto text = read_file(path, &why);
  if (!text) {
    error = "cannot read " + path + ": " + why;
    return std::nullopt;
  }
  auto t = parse_csv(*text, why);
  // A failed parse sets the message and the empty table is returned as it is, so callers need to
  // test just the result.
  if (!t) error = path + ": " + why;
  return t;
}

// A whole cell that is a finite number.
bool cell_number(const std::string& s, double& v) {
  // strtod must use up the whole cell: "1.5x" stops at the x and is refused. Empty cells, "nan",
  // "inf" and numbers too large for a double are refused as well. v is written even when the
  // answer is false.
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v);
}

// The energies and the primary's intensities of primary.csv (columns pe
// and pi) into page, with the row of each energy.
bool read_primary_rows(const fs::path& folder, const CsvTable& primary, int pe, int pi, PlanPage& page,
                       std::map<double, std::size_t>& row_of, std::string& error) {
  for (const auto& r : primary.rows) {
    double e = 0, v = 0;
    if (!cell_number(r[static_cast<std::size_t>(pe)], e) || !cell_number(r[static_cast<std::size_t>(pi)], v)) {
      error = (folder / "primary.csv").string() + ": a row without a number of energy and intensity";
      return false;
    }
    // The key is the exact double, so an energy in the other tables must read back to the same
    // value to be found. If an energy occurs twice, the later row receives its map lines.
    row_of[e] = page.energies.size();
    page.energies.push_back(e);
    page.primary_intensity.push_back(v);
  }
  return true;
}

// map.csv, line by line (a fine plan has millions of lines):
// psi,energy,intensity, into the psi and intensities of page.
bool read_map_rows(const fs::path& folder, const std::map<double, std::size_t>& row_of, PlanPage& page,
                   std::string& error) {
  // Every energy gets its list before the lines are read, so a line can be added by row number
  // whatever the order of the energies.
  page.intensity.resize(page.energies.size());
  const std::string map_path = (folder / "map.csv").string();
  std::string why;
  auto text = read_file(map_path, &why);
  if (!text) {
    error = "cannot read " + map_path + ": " + why;
    return false;
  }
  std::size_t at = text->find('\n');
  // The first line must match in full; a different order of columns or an added one is refused,
  // because the fields below are taken by position.
  if (at == std::string::npos || text->compare(0, at, "psi,energy,intensity") != 0) {
    error = map_path + " is not a map of a plan (psi,energy,intensity)";
    return false;
  }
  int line = 1;
  for (++at; at < text->size();) {
    std::size_t end = text->find('\n', at);
    // A last line without a line end is still read, and a line end at the close of the file starts
    // no empty row.
    if (end == std::string::npos) end = text->size();
    ++line;
    const std::string row = text->substr(at, end - at);
    at = end + 1;
    // Without a first comma the second search starts over at 0 and also finds nothing. A further
    // comma stays in the third field, which then is no number, so the line is refused.
    const auto c1 = row.find(','), c2 = row.find(',', c1 == std::string::npos ? 0 : c1 + 1);
    double p = 0, e = 0, v = 0;
    if (c1 == std::string::npos || c2 == std::string::npos || !cell_number(row.substr(0, c1), p) ||
        !cell_number(row.substr(c1 + 1, c2 - c1 - 1), e) || !cell_number(row.substr(c2 + 1), v)) {
      error = map_path + ", line " + std::to_string(line) + ": not psi,energy,intensity";
      return false;
    }
    const auto it = row_of.find(e);
    if (it == row_of.end()) {
      error = map_path + ", line " + std::to_string(line) + ": the energy " + row.substr(c1 + 1, c2 - c1 - 1) +
              " is not in primary.csv";
      return false;
    }
    // The psi steps are taken from the lines of the first energy alone. Intensities of other
    // energies are matched to them by position, so each energy must list the same steps in the
    // same order.
    if (it->second == 0) page.psi.push_back(p);
    page.intensity[it->second].push_back(static_cast<float>(v));
  }
  // Two steps are the least that give the psi scale a span, and read_plan_page relies on this when
  // it takes the first and last.
  if (page.psi.size() < 2) {
    error = map_path + " holds fewer than two psi steps";
    return false;
  }
  return true;
}

// The primary from the first row of events.csv: a secondary and its
// coupling reflection add up to it.  Nothing where the file or its indices
// are missing.
std::optional<Primary> primary_of_events(const fs::path& folder) {
  // No message is given on failure: the page is still drawn, with a title that lacks the indices.
  auto events = read_file((folder / "events.csv").string());
  if (!events) return std::nullopt;
  std::string ignored;
  auto t = parse_csv(*events, ignored);
  if (!t || t->rows.empty()) return std::nullopt;
  // Just the first index of each reflection is looked up by name; the other two must stand in the
  // columns right after it.
  const int hs = t->column("hs"), hc = t->column("hc");
  if (hs < 0 || hc < 0) return std::nullopt;
  int idx[6];
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    double a = 0, b = 0;
    ok = ok && cell_number(t->rows[0][static_cast<std::size_t>(hs + k)], a) &&
         cell_number(t->rows[0][static_cast<std::size_t>(hc + k)], b);
    idx[k] = static_cast<int>(a);
    idx[k + 3] = static_cast<int>(b);
  }
  if (!ok) return std::nullopt;
  // A secondary 1 1 1 with a coupling reflection 1 1 -1 gives the primary 2 2 0.
  return Primary{idx[0] + idx[3], idx[1] + idx[4], idx[2] + idx[5]};
}

// The edges of dispersion.csv (energy,type,fp,fpp), where the plan has
// one (a plan of neutrons or of an older version has none).
std::vector<EdgeJump> edges_of_folder(const fs::path& folder, const PlanPage& page) {
  auto text = read_file((folder / "dispersion.csv").string());
  if (!text) return {};
  std::string ignored;
  auto t = parse_csv(*text, ignored);
  if (!t) return {};
  const int ce = t->column("energy"), ct = t->column("type"), cf = t->column("fpp");
  if (ce < 0 || ct < 0 || cf < 0) return {};
  std::vector<std::string> types;
  std::map<double, std::size_t> row_of;
  for (std::size_t i = 0; i < page.energies.size(); ++i) row_of[page.energies[i]] = i;
  std::vector<std::vector<double>> fpp(page.energies.size());
  for (const auto& r : t->rows) {
    double e = 0, v = 0;
    // One row without numbers, or below with an energy unknown to primary.csv, drops all the
    // edges. They are notes on the page, so the map is still shown without them.
    if (!cell_number(r[static_cast<std::size_t>(ce)], e) || !cell_number(r[static_cast<std::size_t>(cf)], v))
      return {};
    const auto it = row_of.find(e);
    if (it == row_of.end()) return {};
    const std::string& type = r[static_cast<std::size_t>(ct)];
    // The first energy's rows name the types; rows of other energies are matched to them by
    // position, so the types must keep their order.
    if (it->second == 0) types.push_back(type);
    fpp[it->second].push_back(v);
  }
  return edge_jumps(page.energies, types, fpp);
}

}  // namespace

std::optional<PlanPage> read_plan_page(const std::string& dir, std::string& error) {
  PlanPage page;
  const fs::path folder(dir);
  auto primary = read_plan_table(folder, "primary.csv", error);
  if (!primary) return std::nullopt;
  auto windows = read_plan_table(folder, "windows.csv", error);
  if (!windows) return std::nullopt;
  const int pe = primary->column("energy"), pi = primary->column("intensity");
  // A missing column has a negative index, which must be caught before it is used to reach into
  // the rows.
  if (pe < 0 || pi < 0 || windows->column("psi_from") < 0 || windows->column("psi_to") < 0) {
    error = dir + " does not hold the tables of a plan (primary.csv, map.csv, windows.csv)";
    return std::nullopt;
  }
  std::map<double, std::size_t> row_of;
  if (!read_primary_rows(folder, *primary, pe, pi, page, row_of, error)) return std::nullopt;
  // This needs the row numbers that read_primary_rows has just filled in.
  if (!read_map_rows(folder, row_of, page, error)) return std::nullopt;
  if (auto p = primary_of_events(folder)) page.primary = *p;
  // The requested range is not in the tables read here, so the calculated steps give the ends of
  // the page.
  page.psi_from = page.psi.front();
  page.psi_to = page.psi.back();
  for (const auto& r : windows->rows) {
    double a = 0, b = 0;
    // A window without two numbers is left out, while a bad line in the map or the primary's table
    // ends the reading.
    if (cell_number(r[0], a) && cell_number(r[1], b)) page.windows.push_back({a, b});
  }
  // A plan made before the warnings were kept has none.
  page.notes = read_notes((folder / "warnings.txt").string());
  page.edges = edges_of_folder(folder, page);
  return page;
}

}  // namespace talvo::sweep
