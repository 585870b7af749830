/*
 * Loads the merged tables of a sweep folder into a SweepMap and renders it, with windows found
 * elsewhere, as CSV, as text and as a PostScript page. Three readers fill the map in a fixed
 * order: the points come first because the status reader numbers its rows against them. A reader
 * that fails leaves its reason in error and ends the load, whereas a point without results is just
 * recorded in map.incomplete for the caller to act on. For the page, a MapFrame turns psi and
 * energy into centimetres, and the drawing steps share the pen, dash and font state of one PsPage,
 * so their order matters.
 */
#include "planning/event_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>

#include "plot/primitives.h"
#include "util/shortest_decimal.h"
#include "plot/ps_page.h"
#include "plot/ps_record.h"
#include "planning/csv_table.h"
#include "planning/page_notes.h"
#include "planning/point_deck.h"
#include "util/output_file.h"

namespace talvo::sweep {

namespace fs = std::filesystem;

namespace {

// The whole text must be a number: "1.5x" fails because strtod stops before its end, and an empty
// text fails although strtod leaves end there. "nan", "inf" and an overflowing "1e999" fail as not
// finite. v is written even when the result is false.
bool to_double(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v);
}

}  // namespace

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// A step of 1, 2 or 5 times a power of ten giving about n intervals.
double nice_step(double span, int n) {
  // The negated test also catches a NaN span; a zero span would reach log10(0) below.
  if (!(span > 0)) return 1;
  const double raw = span / n;
  // For a span of 360 and n = 10, raw is 36 and p is 10; 10 and 20 are too small, so the step is
  // 50. Rounding up keeps the number of intervals at about n or below.
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) return m * p;
  }
  // Reached only when rounding leaves 10 * p a hair below raw.
  return 10 * p;
}

int decimals_of(double step) {
  // A step of 0.05 gives 1.30, so 2 decimals; 20 gives a negative number, so 0. The 1e-9 keeps a
  // step of 0.01, whose logarithm may come out just off -2, from getting a third decimal.
  return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

namespace {

// The least and largest drumin of the point decks into map.
void read_drumins(const fs::path& folder, SweepMap& map) {
  // Until a deck has been read, the zeros in map are placeholders and must not enter the minimum.
  // If no deck can be read, both values stay 0.
  bool any = false;
  for (const SweepPoint& p : map.points) {
    auto text = read_file((folder / p.deck).string());
    // A deck that is missing or does not parse is passed over without a message, so it does not
    // fail the load.
    if (!text) continue;
    std::string ignored;
    const auto deck = read_deck_template(*text, ignored);
    if (!deck) continue;
    map.drumin_least = any ? std::min(map.drumin_least, deck->drumin) : deck->drumin;
    map.drumin_largest = any ? std::max(map.drumin_largest, deck->drumin) : deck->drumin;
    any = true;
  }
}

// The points of manifest.csv (one primary) and the psi range of the deck
// of point 1, into map.
bool read_map_points(const fs::path& folder, const std::string& dir, SweepMap& map, std::string& error) {
  auto manifest = read_file((folder / "manifest.csv").string());
  if (!manifest) {
    error = "no manifest.csv in " + dir + ": not a sweep folder";
    return false;
  }
  auto points = parse_manifest(*manifest, error);
  if (!points) {
    error = "manifest.csv: " + error;
    return false;
  }
  if (points->empty()) {
    error = "the sweep in " + dir + " has no points";
    return false;
  }
  map.points = *points;
  // The check for an empty list above is what makes front() valid here and for the deck below.
  map.primary = map.points.front().primary;
  // A set keeps one entry per distinct h, k, l, so its size is the number of primaries, which the
  // message quotes.
  std::set<std::tuple<int, int, int>> primaries;
  for (const auto& p : map.points) primaries.insert({p.primary.h, p.primary.k, p.primary.l});
  if (primaries.size() > 1) {
    error = "the map shows a sweep of one primary; " + dir + " holds " + std::to_string(primaries.size());
    return false;
  }
  auto deck_text = read_file((folder / map.points.front().deck).string());
  // deck stays empty both when the file cannot be read and when it does not parse; deck_text tells
  // the two apart for the message.
  std::optional<DeckTemplate> deck;
  if (deck_text) deck = read_deck_template(*deck_text, error);
  if (!deck) {
    error = "the deck of point 1: " + (deck_text ? error : std::string("cannot be read"));
    return false;
  }
  map.psi_from = deck->psia;
  map.psi_to = deck->psie;
  map.notes = read_notes((folder / "warnings.txt").string());
  read_drumins(folder, map);
  return true;
}

// Which points have results: the status column of the merged table
// points.csv; those without into map.incomplete.
bool read_map_status(const fs::path& folder, const std::string& dir, SweepMap& map, std::string& error) {
  auto points_text = read_file((folder / "points.csv").string());
  if (!points_text) {
    error = "no points.csv in " + dir + ": run talvo-sweep merge first";
    return false;
  }
  auto status = parse_csv(*points_text, error);
  if (!status) {
    error = "points.csv: " + error;
    return false;
  }
  const int cpoint = status->column("point"), cstatus = status->column("status");
  if (cpoint < 0 || cstatus < 0) {
    error = "points.csv lacks the column point or status";
    return false;
  }
  // Indexed by point number minus 1. A point that has no row in points.csv keeps false and so ends
  // up among the incomplete ones.
  std::vector<bool> ok(map.points.size(), false);
  for (const auto& row : status->rows) {
    const std::string& n = row[static_cast<std::size_t>(cpoint)];
    char* end = nullptr;
    const long i = std::strtol(n.c_str(), &end, 10);
    // strtol must have used the whole field, and an empty field needs its own test because *end is
    // '\0' there too. With 5 points, "0", "6" and "3a" are refused; the range check must come
    // before i - 1 is used as an index.
    if (n.empty() || *end != '\0' || i < 1 || i > static_cast<long>(ok.size())) {
      error = "points.csv: \"" + n + "\" is not a point of manifest.csv";
      return false;
    }
    // If a point has several rows, the last one decides.
    ok[static_cast<std::size_t>(i - 1)] = row[static_cast<std::size_t>(cstatus)] == "ok";
  }
  for (std::size_t i = 0; i < ok.size(); ++i) {
    if (!ok[i]) map.incomplete.push_back(map.points[i]);
  }
  return true;
}

// The events of the merged table events.csv into map.events.
bool read_map_events(const fs::path& folder, const std::string& dir, SweepMap& map, std::string& error) {
  auto events_text = read_file((folder / "events.csv").string());
  if (!events_text) {
    error = "no events.csv in " + dir + ": run talvo-sweep merge first";
    return false;
  }
  auto table = parse_csv(*events_text, error);
  if (!table) {
    error = "events.csv: " + error;
    return false;
  }
  const int cy = table->column(map.by_wavelength ? "wavelength" : "energy");
  const int cpsi = table->column("psi"), cw = table->column("fwhm");
  const int ci = table->column("italvo"), cd = table->column("iaufhe");
  // Tested before the columns, so a table without rows is accepted whatever its header says.
  if (table->rows.empty()) return true;   // no events at all (or no complete point)
  if (cy < 0 || cpsi < 0 || cw < 0 || ci < 0 || cd < 0) {
    error = "events.csv lacks one of the columns energy, wavelength, psi, fwhm, italvo, iaufhe";
    return false;
  }
  for (std::size_t r = 0; r < table->rows.size(); ++r) {
    const auto& row = table->rows[r];
    MapEvent e;
    double det = 0, dec = 0;
    if (!to_double(row[static_cast<std::size_t>(cy)], e.y) ||
        !to_double(row[static_cast<std::size_t>(cpsi)], e.psi) ||
        !to_double(row[static_cast<std::size_t>(cw)], e.fwhm) ||
        !to_double(row[static_cast<std::size_t>(ci)], det) ||
        !to_double(row[static_cast<std::size_t>(cd)], dec)) {
      // The row number counts from 1 and leaves out the header line.
      error = "events.csv: row " + std::to_string(r + 1) + " holds a value that is not a number";
      return false;
    }
    // With the larger of the two, an event counts as soon as either value exceeds the threshold.
    e.intensity = std::max(det, dec);
    map.events.push_back(e);
  }
  return true;
}

}  // namespace

// The || chain stops at the first reader that fails, so error holds that reader's message and the
// partly filled map is dropped. A map with incomplete points is still returned: the caller has to
// look at map.incomplete before reading windows off it.
std::optional<SweepMap> load_sweep_map(const std::string& dir, bool by_wavelength,
                                       std::string& error) {
  SweepMap map;
  map.by_wavelength = by_wavelength;
  const fs::path folder(dir);
  if (!read_map_points(folder, dir, map, error) || !read_map_status(folder, dir, map, error) ||
      !read_map_events(folder, dir, map, error))
    return std::nullopt;
  return map;
}

std::string incomplete_message(const std::string& dir, const SweepMap& map) {
  const std::size_t n = map.incomplete.size();
  std::string s = "the sweep in " + dir + " is incomplete: " + std::to_string(n) + " of " +
                  std::to_string(map.points.size()) + " points have no results (" +
                  (map.by_wavelength ? "Angstrom" : "keV") + ": ";
  // With 23 points missing, 20 are named and the text goes on with "and 3 more".
  for (std::size_t i = 0; i < n && i < 20; ++i) {
    const SweepPoint& p = map.incomplete[i];
    if (i > 0) s += ", ";
    s += format_value(map.by_wavelength ? p.wavelength : p.energy);
  }
  if (n > 20) s += " and " + std::to_string(n - 20) + " more";
  s += "); no map and no windows: run the sweep again (the same run command) to complete it, "
       "or merge it if its points have ended since";
  return s;
}

// For example 12.3404 to 15.6789 becomes 12.341 to 15.678. The 1e-6 is in thousandths, which makes
// it 1e-9 degrees; without it a from of 12.34 stored a hair too high would move up to 12.341.
PsiWindow rounded_inward(const PsiWindow& w) {
  // The thousandths inside the window (a value within 1e-9 of a thousandth is that thousandth).
  return {std::ceil(w.from * 1000.0 - 1e-6) / 1000.0, std::floor(w.to * 1000.0 + 1e-6) / 1000.0};
}

std::string windows_csv(const std::vector<PsiWindow>& windows) {
  CsvTable t;
  t.header = {"psi_from", "psi_to", "width"};
  for (const auto& w : windows) {
    // The width is taken from the rounded ends so that the three columns agree; it can therefore
    // be up to about 0.002 smaller than the width that was tested against min_width.
    const PsiWindow r = rounded_inward(w);
    t.rows.push_back({fixed(r.from, 3), fixed(r.to, 3), fixed(r.width(), 3)});
  }
  return csv_text(t);
}

// An asked threshold of 5 with a largest drumin of 8 gives 8; with a largest drumin of 2 it stays
// 5.
double threshold_in_effect(double threshold, double largest_drumin) { return std::max(threshold, largest_drumin); }

std::string threshold_line(double threshold, double least_drumin, double largest_drumin) {
  // drumin is a float in SweepMap and arrives here widened to double. Going back to float drops
  // the extra digits that widening brings out, such as those of 0.1f.
  auto text_of = [](double v) { return shortest_decimal(static_cast<float>(v)); };
  std::string line = "talvo-sweep: events counted above ";
  line.append(text_of(threshold_in_effect(threshold, largest_drumin)));
  line.append(" cps: the larger of --threshold ");
  line.append(text_of(threshold));
  line.append(" and the largest listing threshold of the energies' decks (drumin ");
  line.append(text_of(least_drumin));
  if (least_drumin != largest_drumin) {
    line.append(" to ");
    line.append(text_of(largest_drumin));
  }
  line.append(")\n");
  return line;
}

// The heading shows request.threshold as it stands, without applying threshold_in_effect, so the
// request must already hold the value the windows were found with. A negative margin is shown as
// "half width", matching event_margin.
std::string windows_table(const std::vector<PsiWindow>& windows, const WindowRequest& request) {
  std::string out;
  out += "Event-free psi windows of at least " + fixed(request.min_width, 3) +
         " degrees (events above " + fixed(request.threshold, 2) + ", margin " +
         (request.margin >= 0 ? fixed(request.margin, 3) + " degrees" : std::string("half width")) +
         "):\n";
  out += "  psi_from    psi_to     width\n";
  for (const auto& w : windows) {
    char buf[96];
    const PsiWindow r = rounded_inward(w);
    std::snprintf(buf, sizeof buf, "%10.3f%10.3f%10.3f\n", r.from, r.to, r.width());
    out += buf;
  }
  if (windows.empty()) out += "  (none)\n";
  return out;
}

namespace {

// The frame of the map on the landscape page (centimetres) and its scales:
// psi lo ... hi across, the energy (or wavelength) ymin ... ymax up.
MapFrame map_frame(const SweepMap& map, const WindowRequest& request) {
  MapFrame m;
  m.lo = request.psi_from;
  // Same upper end as in blocked_intervals and windows_between, so windows and frame agree even
  // when the asked range exceeds 360 degrees.
  m.hi = full_circle(request) ? m.lo + 360.0 : request.psi_to;
  double ymin = 0, ymax = 0;
  for (std::size_t i = 0; i < map.points.size(); ++i) {
    const double y = map.by_wavelength ? map.points[i].wavelength : map.points[i].energy;
    // The first point sets both limits; starting from the zeros would stretch the axis down to 0.
    if (i == 0 || y < ymin) ymin = y;
    if (i == 0 || y > ymax) ymax = y;
  }
  // Energies from 8 to 10 get 0.06 on either side. A single energy of 8 gets 0.08, and the floor
  // of 1e-3 covers values near 0: ymax must exceed ymin because MapFrame::py divides by the
  // difference.
  const double pad = ymax > ymin ? 0.03 * (ymax - ymin) : std::max(1e-3, 0.01 * std::fabs(ymin));
  m.ymin = ymin - pad;
  m.ymax = ymax + pad;
  return m;
}

// The windows: green, over the full height, edges dashed.
void draw_windows(PsPage& page, const MapFrame& m, const std::vector<PsiWindow>& windows) {
  newpen(page, 2);
  for (const auto& w : windows) {
    std::vector<std::pair<double, double>> pieces = {{w.from, std::min(w.to, m.hi)}};
    // A window across the end of the circle is drawn as two pieces: in a frame from 0 to 360, 350
    // to 370 becomes 350 to 360 and 0 to 10.
    if (w.to > m.hi) pieces.push_back({m.lo, w.to - 360.0});
    for (const auto& [a, b] : pieces) {
      put_record(page, " 3 setlinewidth");
      dash(page, 0);
      // In plot, 3 moves with the pen up and 2 draws. The thick bar lies 0.25 cm below the frame,
      // clear of the event marks.
      plot(page, m.px(a), m.y0 - 0.25f, 3);
      plot(page, m.px(b), m.y0 - 0.25f, 2);
      put_record(page, " 0.5 setlinewidth");
      dash(page, 1);
      for (double e : {a, b}) {
        plot(page, m.px(e), m.y0, 3);
        plot(page, m.px(e), m.y1, 2);
      }
    }
  }
  // The dash pattern stays set on the page, so it is reset here for the event bars that follow.
  dash(page, 0);
}

// The events: a bar of the event's width at its psi and energy.
void draw_events(PsPage& page, const MapFrame& m, const SweepMap& map, double threshold) {
  newpen(page, 3);
  put_record(page, " 1.5 setlinewidth");
  const float min_len = 0.04f;
  for (const auto& e : map.events) {
    // The same strict comparison as in blocked_intervals, so that with one request the bars shown
    // are of events that count against the windows.
    if (!(e.intensity > threshold)) continue;
    const float y = m.py(e.y);
    float a = m.px(e.psi - 0.5 * e.fwhm), b = m.px(e.psi + 0.5 * e.fwhm);
    // Over a full circle the 23 cm frame gives an event 0.01 degrees wide less than 0.001 cm. Such
    // a bar is widened to 0.04 cm about its centre to remain visible, so its drawn length no
    // longer shows the width.
    if (b - a < min_len) {
      const float c = 0.5f * (a + b);
      a = c - 0.5f * min_len;
      b = c + 0.5f * min_len;
    }
    // A bar that crosses a side of the frame is cut there. One that lies wholly outside ends up
    // with b <= a and is skipped.
    a = std::max(a, m.x0);
    b = std::min(b, m.x1);
    if (b <= a) continue;
    plot(page, a, y, 3);
    plot(page, b, y, 2);
  }
}


}  // namespace

void draw_map_axes(PsPage& page, const MapFrame& m, int psi_steps, const std::string& y_title) {
  frame(page, 1, m.x0, m.x1, m.y0, m.y1);
  fonts(page, 0.4f, "Times-Roman");
  const double xs = nice_step(m.hi - m.lo, psi_steps);
  // Ticks lie on multiples of the step, not on lo: a range from 10 with a step of 50 starts at 50.
  // The 1e-9 terms keep a tick that falls on either end from being lost to rounding.
  for (double v = std::ceil(m.lo / xs - 1e-9) * xs; v <= m.hi + 1e-9 * xs; v += xs) {
    const float x = m.px(v);
    plot(page, x, m.y0, 3);
    plot(page, x, m.y0 + 0.2f, 2);
    const std::string t = fixed(v, decimals_of(xs));
    // Centres the label by reckoning 0.2 cm per character, so "150" starts 0.3 cm left of its
    // tick.
    symbol(page, x - 0.1f * static_cast<float>(t.size()), m.y0 - 0.8f, 0.4f, t, 0.0f,
           static_cast<int>(t.size()));
  }
  const double ys = nice_step(m.ymax - m.ymin, 8);
  for (double v = std::ceil(m.ymin / ys - 1e-9) * ys; v <= m.ymax + 1e-9 * ys; v += ys) {
    const float y = m.py(v);
    plot(page, m.x0, y, 3);
    plot(page, m.x0 + 0.2f, y, 2);
    const std::string t = fixed(v, decimals_of(ys));
    // Labels end near the axis, so the full 0.2 cm per character is taken off; the 0.12 lowers the
    // text to sit about level with the tick.
    symbol(page, m.x0 - 0.25f - 0.2f * static_cast<float>(t.size()), y - 0.12f, 0.4f, t, 0.0f,
           static_cast<int>(t.size()));
  }
  fonts(page, 0.5f, "Times-Roman");
  const std::string xl = "psi (degrees)";
  symbol(page, 0.5f * (m.x0 + m.x1) - 1.2f, m.y0 - 1.6f, 0.5f, xl, 0.0f, static_cast<int>(xl.size()));
  symbol(page, m.x0 - 1.9f, 0.5f * (m.y0 + m.y1) - 1.2f, 0.5f, y_title, 90.0f,
         static_cast<int>(y_title.size()));
}

int write_map_postscript(const std::string& path, const SweepMap& map,
                         const std::vector<PsiWindow>& windows, const WindowRequest& request) {
  // The page is written under a temporary name and gets its name when
  // complete; the end of the page leaves the file open for that.
  OutputFile file(path);
  if (!file.open()) return file.error();
  PsPage page = page_on(file, stderr);
  const MapFrame m = map_frame(map, request);

  plots(page);
  fonts(page, 0.5f, "Times-Bold");
  const Primary& p = map.primary;
  const std::string title = "Multiple-diffraction events of the primary " + std::to_string(p.h) +
                            " " + std::to_string(p.k) + " " + std::to_string(p.l) + ", " +
                            std::to_string(map.points.size()) + " points";
  symbol(page, m.x0, m.y1 + 1.0f, 0.5f, title, 0.0f, static_cast<int>(title.size()));
  draw_page_notes(page, m.x0, m.y1 + 1.5f, map.notes);
  // Windows come before events so that the bars lie over the green edges, and the pen is set back
  // before the axes, which draw in the current one.
  draw_windows(page, m, windows);
  draw_events(page, m, map, request.threshold);
  newpen(page, 0);
  draw_map_axes(page, m, 10, map.by_wavelength ? "wavelength (Angstrom)" : "energy (keV)");
  fonts(page, 0.4f, "Times-Roman");
  const std::string legend =
      "blue: events above " + fixed(request.threshold, 2) + " (bar: FWHM); green: windows of at least " +
      fixed(request.min_width, 2) + " degrees";
  symbol(page, m.x0, m.y0 - 2.4f, 0.4f, legend, 0.0f, static_cast<int>(legend.size()));
  // The pen code 999 ends the plot; page.finished is read after it.
  plot(page, 0.0f, 0.0f, 999);
  // Returning before commit keeps an unfinished page from taking the final name. EIO stands for
  // the failure, since 0 would mean success.
  if (!page.finished) return EIO;
  return file.commit() ? 0 : file.error();
}

}  // namespace talvo::sweep
