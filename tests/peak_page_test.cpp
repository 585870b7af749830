// The page of the peak indexing (BASE.peaks.ps): its title names the sample
// and the primary, each feature is labelled with the secondary and coupling
// indices of its strongest event in a readable size and colour, horizontal
// where there is room, inside the frame and clear of the other labels, and
// the caption is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "indexing/index_run.h"
#include "indexing/peak_page.h"
#include "tests/ghostscript.h"
#include "tests/run_deck.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// One text shown on the page: where (points, in the landscape coordinates
// of the drawing), in which font size and colour, and whether turned.
struct ShownText {
  std::string text;
  double x = 0, y = 0, size = 0;
  bool turned = false;
  std::string colour;
};

// Reads the shown texts back from the page: moveto, rotate, findfont,
// setrgbcolor and show records.
std::vector<ShownText> shown_texts(const std::string& page) {
  static const std::regex move(R"(^\s*(-?[0-9.]+)\s+(-?[0-9.]+) m\s*$)");
  static const std::regex font(R"(findfont\s+([0-9]+) scalefont)");
  static const std::regex rgb(R"(^\s*([0-9.]+ [0-9.]+ [0-9.]+) setrgbcolor)");
  static const std::regex show(R"(^\((.*)\) s\s*$)");
  std::vector<ShownText> out;
  double x = 0, y = 0, size = 0;
  bool turned = false;
  std::string colour = "0 0 0";
  for (const std::string& line : testing::lines_of(page)) {
    std::smatch m;
    if (std::regex_match(line, m, move)) {
      x = std::stod(m[1]);
      y = std::stod(m[2]);
    } else if (line.find(" 90.00 rotate") != std::string::npos && line.find('-') == std::string::npos) {
      turned = true;
    } else if (line.find("-90.00 rotate") != std::string::npos) {
      turned = false;
    } else if (std::regex_search(line, m, font)) {
      size = std::stod(m[1]);
    } else if (std::regex_search(line, m, rgb)) {
      colour = m[1];
    } else if (std::regex_match(line, m, show)) {
      out.push_back({m[1], x, y, size, turned, colour});
    }
  }
  return out;
}

// Width in points of a label (digits, blanks, minus signs, a slash, "?") in
// Times-Roman, from the font's published character widths.
double label_width(const std::string& text, double size) {
  double em = 0;
  for (const char c : text) {
    em += c == ' ' ? 0.250 : c == '-' ? 0.333 : c == '/' ? 0.278 : c == '?' ? 0.444 : 0.500;
  }
  return em * size;
}

struct Rect {
  double x0, x1, y0, y1;
};

// The area a label covers: its width along the base line, the height of
// the digits (0.662 em) across it.
Rect area(const ShownText& t) {
  const double w = label_width(t.text, t.size), h = 0.662 * t.size;
  if (t.turned) return {t.x - h, t.x, t.y, t.y + w};
  return {t.x, t.x + w, t.y, t.y + h};
}

constexpr double kCm = 72.0 / 2.54;
// The frame of the panel on the page, points.
constexpr double kFrameLeft = 2.2 * kCm, kFrameRight = 22.2 * kCm;

CalculatedEvent event(double psi, int hs, int ks, int ls, double height) {
  CalculatedEvent e;
  e.psi = psi;
  e.hs = hs;
  e.ks = ks;
  e.ls = ls;
  e.hc = 2 - hs;   // primary 2 0 0
  e.kc = -ks;
  e.lc = -ls;
  e.height = height;
  return e;
}

struct PageCase {
  std::vector<double> peak_psi;   // features (a peak of 100 over 10 each, unless given)
  std::vector<double> peak_height;
  int pairs = 0;                  // matched features of the offset fit
  bool ambiguous = false;         // another offset explains the scan nearly as well
  // With the calculated profile: its features a quarter of the measured
  // heights over no background, 0.0391 degrees before them.
  bool calculated = false;
};

// A scan from -32 to -20 degrees with the given features, each matched to
// one event (secondary h = 1 .. n, k = 1 + i, l = -3), written as a page.
std::string draw_page(const PageCase& c, std::vector<CalculatedEvent>* events_out = nullptr,
                      const std::string& deck = "", const std::string& title = "GaAs 2 0 0 (zinc blende), 10.3 keV",
                      const std::vector<double>& unmatched_significance = {}) {
  PeakIndexing r;
  r.psi_first = -32;
  r.psi_last = -20;
  r.points = 1201;
  r.fit.fitted = c.pairs > 0;
  r.fit.pairs = c.pairs;
  r.fit.offset = 0.0391;
  r.fit.uncertainty = 0.0019;
  r.fit.ambiguous = c.ambiguous;
  PagePoints pts;
  for (int j = 0; j <= 1200; ++j) {
    const double psi = -32 + j * 0.01;
    double v = 10;
    for (std::size_t i = 0; i < c.peak_psi.size(); ++i) {
      const double h = i < c.peak_height.size() ? c.peak_height[i] : 100;
      v += h * std::exp(-std::pow((psi - c.peak_psi[i]) / 0.03, 2));
    }
    pts.psi.push_back(psi);
    pts.value.push_back(v);
    pts.background.push_back(10);
    if (c.calculated) {
      pts.calculated_psi.push_back(psi);
      double cv = 0;
      for (std::size_t i = 0; i < c.peak_psi.size(); ++i) {
        const double h = i < c.peak_height.size() ? c.peak_height[i] : 100;
        cv += h / 4 * std::exp(-std::pow((psi + 0.0391 - c.peak_psi[i]) / 0.03, 2));
      }
      pts.calculated.push_back(cv);
    }
  }
  for (std::size_t i = 0; i < c.peak_psi.size(); ++i) {
    MeasuredPeak p;
    p.psi = c.peak_psi[i];
    p.height = i < c.peak_height.size() ? c.peak_height[i] : 100;
    p.background = 10;
    // A feature given a significance here is left unmatched.
    const double unmatched = i < unmatched_significance.size() ? unmatched_significance[i] : 0;
    if (unmatched > 0) {
      p.significance = unmatched;
      r.peaks.push_back(p);
      r.peak_calc_psi.push_back(std::nan(""));
      continue;
    }
    r.peaks.push_back(p);
    r.events.push_back(event(c.peak_psi[i] - 0.0391, 1 + static_cast<int>(i) % 5, 1 + static_cast<int>(i), -3, 5));
    r.event_peak.push_back(static_cast<int>(i));
    r.peak_calc_psi.push_back(c.peak_psi[i] - 0.0391);
  }
  if (events_out != nullptr) *events_out = r.events;
  auto d = std::make_unique<intensity_data>();
  d->title = title;
  d->title.resize(80, ' ');
  if (!deck.empty()) d->in.load_text(deck);
  d->hp = 2;
  d->kp = 0;
  d->lp = 0;
  testing::Scratch scratch;
  const std::string path = (scratch.dir / "test.peaks.ps").string();
  EXPECT_EQ(write_peaks_page(path, peak_page_heading(*d), r, pts), 0);
  return testing::slurp_file(path);
}

std::vector<ShownText> labels_of(const std::vector<ShownText>& texts) {
  static const std::regex indices(R"(^-?\d+ -?\d+ -?\d+ / -?\d+ -?\d+ -?\d+$)");
  std::vector<ShownText> labels;
  for (const ShownText& t : texts) {
    if (std::regex_match(t.text, indices) || t.text == "?") labels.push_back(t);
  }
  return labels;
}

TEST(PeakPage, TitleNamesTheSampleAndThePrimary) {
  const auto texts = shown_texts(draw_page({{-26.0}, {}, 1}));
  std::vector<std::string> all;
  for (const auto& t : texts) all.push_back(t.text);
  EXPECT_NE(std::find(all.begin(), all.end(), "Peak indexing of the measured psi-scan, primary 2 0 0"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "GaAs 2 0 0 (zinc blende), 10.3 keV"), all.end());
}

// A strong primary replaces the title of the listing; the page keeps the
// sample's name from the deck's first line.
TEST(PeakPage, TitleKeepsTheDecksTitleOfAStrongPrimary) {
  const auto texts = shown_texts(draw_page({{-26.0}, {}, 1}, nullptr, "Sodium chloride crystal 7\nsodium.ps\n",
                                           "  P r o v i s i o n a l    output"));
  std::vector<std::string> all;
  for (const auto& t : texts) all.push_back(t.text);
  EXPECT_NE(std::find(all.begin(), all.end(), "Sodium chloride crystal 7"), all.end());
}

// Secondary and coupling indices of the event, in a size that reads (at
// least 10 points) and in a dark colour (no pure green, red or blue).
TEST(PeakPage, LabelsGiveSecondaryAndCouplingIndicesReadably) {
  std::vector<CalculatedEvent> events;
  const std::string page = draw_page({{-30.5, -26.0, -22.5}, {}, 3}, &events);
  const auto labels = labels_of(shown_texts(page));
  ASSERT_EQ(labels.size(), 3u);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const CalculatedEvent& e = events[i];
    const std::string expected = std::to_string(e.hs) + " " + std::to_string(e.ks) + " " + std::to_string(e.ls) +
                                 " / " + std::to_string(e.hc) + " " + std::to_string(e.kc) + " " +
                                 std::to_string(e.lc);
    EXPECT_EQ(labels[i].text, expected);
    EXPECT_GE(labels[i].size, 10.0) << labels[i].text;
    EXPECT_NE(labels[i].colour, "0 1 0") << labels[i].text;
  }
  EXPECT_EQ(page.find(" 0 1 0 setrgbcolor"), std::string::npos);
}

// Features far apart: every label horizontal.
TEST(PeakPage, LabelsWithRoomAreHorizontal) {
  const auto labels = labels_of(shown_texts(draw_page({{-30.5, -26.0, -22.5}, {}, 3})));
  ASSERT_EQ(labels.size(), 3u);
  for (const auto& l : labels) EXPECT_FALSE(l.turned) << l.text;
}

// Features at both ends of the scan and a crowd of features close together
// under a strong one: every label inside the frame, none over another.
TEST(PeakPage, LabelsStayInsideTheFrameAndApart) {
  const PageCase cases[] = {
      {{-32.0, -20.0}, {}, 2},
      {{-24.8, -24.45, -24.3, -24.15, -24.0, -23.9}, {60, 800, 120, 30, 50, 20}, 6},
      {{-32.0, -31.95, -31.9, -20.1, -20.05, -20.0}, {}, 6},
  };
  for (const PageCase& c : cases) {
    const auto labels = labels_of(shown_texts(draw_page(c)));
    ASSERT_EQ(labels.size(), c.peak_psi.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const Rect a = area(labels[i]);
      EXPECT_GE(a.x0, kFrameLeft) << labels[i].text;
      EXPECT_LE(a.x1, kFrameRight) << labels[i].text;
      for (std::size_t j = i + 1; j < labels.size(); ++j) {
        const Rect b = area(labels[j]);
        const bool apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
        EXPECT_TRUE(apart) << labels[i].text << " and " << labels[j].text << " at psi " << c.peak_psi[i]
                           << " and " << c.peak_psi[j];
      }
    }
  }
}

// The caption in full, with the number of matched features in the right
// number.
TEST(PeakPage, CaptionIsWhole) {
  const struct {
    int pairs;
    const char* line;
  } cases[] = {{10, "fitted from 10 matched features"}, {1, "fitted from 1 matched feature"}};
  for (const auto& c : cases) {
    std::vector<double> psi;
    for (int i = 0; i < c.pairs; ++i) psi.push_back(-31 + i);
    const auto texts = shown_texts(draw_page({psi, {}, c.pairs}));
    std::vector<std::string> all;
    for (const auto& t : texts) all.push_back(t.text);
    EXPECT_NE(std::find(all.begin(), all.end(), "psi offset (measured - calculated): 0.0391 +/- 0.0019 degrees,"),
              all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), c.line), all.end()) << c.line;
  }
}

// A strong feature (above 8 counting errors) that no event explains is
// framed and marked by a dashed line from the axis, so that it catches the
// eye; a weak one keeps its plain "?".  The page of the weak one is that of
// the strong one without those strokes.
TEST(PeakPage, StrongUnexplainedFeatureIsFramed) {
  const std::string title = "GaAs 2 0 0 (zinc blende), 10.3 keV";
  const std::string weak = draw_page({{-30.0, -26.0}, {}, 1}, nullptr, "", title, {0, 6});
  const std::string strong = draw_page({{-30.0, -26.0}, {}, 1}, nullptr, "", title, {0, 30});
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  };
  const auto marks = labels_of(shown_texts(strong));
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(std::count_if(marks.begin(), marks.end(), [](const ShownText& t) { return t.text == "?"; }), 1);
  EXPECT_GT(strong.size(), weak.size());
  EXPECT_GT(count(strong, "setdash"), count(weak, "setdash"));
  const auto texts = shown_texts(strong);
  std::vector<std::string> all;
  for (const auto& t : texts) all.push_back(t.text);
  EXPECT_NE(std::find(all.begin(), all.end(),
                      "green: matched; red \"?\": unmatched, framed if strong; blue ticks: events not seen"),
            all.end());
  // A line drawn by "l st" strokes its path and leaves no current point:
  // a frame drawn so would stop Ghostscript.
  EXPECT_EQ(testing::line_from_no_point(weak), 0u);
  EXPECT_EQ(testing::line_from_no_point(strong), 0u);
  // And Ghostscript draws the page to its end.
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  const fs::path dir = testing::picture_dir();
  for (const auto& [name, page] : {std::pair<const char*, const std::string*>{"peaks_weak", &weak}, {"peaks_framed", &strong}}) {
    const fs::path ps = dir / (std::string(name) + ".ps");
    {
      std::ofstream out(ps, std::ios::binary);
      out << *page;
    }
    const testing::Rendering r = testing::render_png(ps, dir / (std::string(name) + ".png"));
    EXPECT_EQ(r.status, 0) << name << ": " << r.messages;
    EXPECT_EQ(r.messages.find("Error"), std::string::npos) << name << ": " << r.messages;
  }
}

// A fit that cannot be trusted says so on the page in red, in the words of
// the report's first lines, after the offset; a sentence too long for one
// line is wrapped.  The caption keeps its place: its lines stay apart and
// the lowest stays on an A4 sheet (0.75 cm).  A fit that can be trusted has
// no such line and its caption stands as always.
TEST(PeakPage, UntrustedFitSaysSo) {
  const std::string red = "0.75 0 0";
  const struct {
    PageCase page;
    std::vector<double> unmatched_significance;
    const char* sentence;   // nullptr: trusted
  } cases[] = {
      {{{-31, -30, -29, -28}, {}, 4}, {}, nullptr},
      {{{-31}, {}, 1}, {}, "The fit cannot be trusted: too few matched pairs (1, at least 3 are needed)."},
      {{{-31, -30, -29, -28}, {}, 4, true},
       {},
       "The fit cannot be trusted: the offset is ambiguous: another offset explains the scan nearly as well."},
      {{{-31, -30, -29, -26}, {}, 3},
       {0, 0, 0, 30},
       "The fit cannot be trusted: strong measured features are left unexplained (1 of 1): the offset or the"
       " orientation may be wrong."},
  };
  for (const auto& c : cases) {
    const auto texts = shown_texts(draw_page(c.page, nullptr, "", "GaAs 2 0 0 (zinc blende), 10.3 keV",
                                             c.unmatched_significance));
    std::string said;
    int red_lines = 0;
    double offset_y = -1, legend_y = -1;
    std::vector<const ShownText*> caption;
    std::vector<std::string> caption_text;
    for (const ShownText& t : texts) {
      // The page's strings escape their parentheses.
      const std::string text = std::regex_replace(t.text, std::regex(R"(\\([()]))"), "$1");
      if (t.turned || t.y > 2.7 * kCm) continue;
      caption.push_back(&t);
      caption_text.push_back(text);
      if (text.rfind("psi offset (measured", 0) == 0) offset_y = t.y;
      if (text.rfind("green: matched", 0) == 0) legend_y = t.y;
      if (t.colour != red) continue;
      EXPECT_LT(t.y, offset_y) << text;
      said += (said.empty() ? "" : " ") + text;
      ++red_lines;
    }
    ASSERT_GE(caption.size(), 4u);
    for (std::size_t i = 0; i < caption.size(); ++i) {
      EXPECT_GE(caption[i]->y, 0.75 * kCm - 0.5) << caption_text[i];
      if (i > 0) {
        EXPECT_GE(caption[i - 1]->y - caption[i]->y, caption[i]->size) << caption_text[i];
      }
    }
    if (c.sentence == nullptr) {
      EXPECT_EQ(said, "");
      EXPECT_NEAR(offset_y, 2.4 * kCm, 0.1);
      EXPECT_NEAR(legend_y, 0.75 * kCm, 0.1);
      EXPECT_EQ(caption.size(), 4u);
    } else {
      EXPECT_EQ(said, c.sentence);
      EXPECT_EQ(red_lines, std::string(c.sentence).size() > 86 ? 2 : 1) << said;
      EXPECT_NEAR(legend_y, 0.75 * kCm, 0.1);
    }
  }
}

// The polyline drawn in the calculated scan's colour (orange), points.
std::vector<std::pair<double, double>> calculated_curve(const std::string& page) {
  std::vector<std::pair<double, double>> pts;
  const std::vector<std::string> lines = testing::lines_of(page);
  static const std::regex pair(R"((-?[0-9.]+)\s+(-?[0-9.]+) [ml]\b)");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].find("0.85 0.4 0 setrgbcolor") == std::string::npos) continue;
    if (lines[i + 1].find(" m") == std::string::npos) continue;   // the key's sample starts with a dash
    for (std::size_t j = i + 1; j < lines.size() && pts.size() < 100000; ++j) {
      for (std::sregex_iterator m(lines[j].begin(), lines[j].end(), pair), end; m != end; ++m) {
        pts.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
      }
      if (lines[j] == "st" || lines[j].find(" st") != std::string::npos) break;
    }
    break;
  }
  return pts;
}

// The calculated scan stands over the measured one, moved by the fitted
// offset (a calculated top 0.0391 degrees early is drawn at the measured
// top) and brought to the measured counts (a quarter of the heights over
// no background: 10 + 4 I-calc, as the key says); without a fitted offset
// it stands where it was calculated, and the key says so.
TEST(PeakPage, CalculatedScanStandsOverTheMeasuredMovedByTheOffset) {
  const double x_per_degree = 20.0 * kCm / 12.0;
  const double x_of_top = kFrameLeft + (-26 - -32) * x_per_degree;
  const struct {
    int pairs;
    double top_x;            // the calculated top, points
    const char* moved_line;  // in the key
  } cases[] = {
      {3, x_of_top, "moved by 0.0391 degrees,"},
      {0, x_of_top - 0.0391 * x_per_degree, "not moved (no offset fitted)"},
  };
  for (const auto& c : cases) {
    PageCase pc{{-31, -26, -22}, {40, 100, 60}, c.pairs};
    pc.calculated = true;
    const std::string page = draw_page(pc);
    const auto curve = calculated_curve(page);
    ASSERT_GT(curve.size(), 1000u) << c.moved_line;
    const auto top = std::max_element(curve.begin(), curve.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_NEAR(top->first, c.top_x, 0.6) << c.moved_line;
    // Every drawn point inside the measured range, in increasing psi.
    EXPECT_GE(curve.front().first, kFrameLeft - 0.1);
    EXPECT_LE(curve.back().first, kFrameRight + 0.1);
    for (std::size_t i = 1; i < curve.size(); ++i) ASSERT_GE(curve[i].first, curve[i - 1].first) << i;
    std::vector<std::string> all;
    for (const ShownText& t : shown_texts(page)) all.push_back(t.text);
    EXPECT_NE(std::find(all.begin(), all.end(), c.moved_line), all.end()) << c.moved_line;
    if (c.pairs > 0) {
      // The calculation sampled every 0.01 degree between its points
      // fits within a few per cent.
      static const std::regex key(R"(^(-?[0-9.]+) \+ ([0-9.]+) I-calc$)");
      const auto line = std::find_if(all.begin(), all.end(), [](const std::string& t) { return std::regex_match(t, key); });
      ASSERT_NE(line, all.end());
      std::smatch m;
      std::regex_match(*line, m, key);
      EXPECT_NEAR(std::stod(m[1]), 10, 0.3) << *line;
      EXPECT_NEAR(std::stod(m[2]), 4, 0.12) << *line;
      // Moved onto the measured tops, the calculated one reaches the
      // measured height: 110 counts, the top of the curve's band (16.5 cm).
      EXPECT_NEAR(top->second, 16.5 * kCm, 0.5);
    }
  }
  // Without the calculated profile the page draws none and its key names
  // only the measured scan and its background.
  const std::string plain = draw_page({{-31, -26, -22}, {40, 100, 60}, 3});
  EXPECT_TRUE(calculated_curve(plain).empty());
  for (const ShownText& t : shown_texts(plain)) EXPECT_EQ(t.text.find("I-calc"), std::string::npos);
}

// The intensity axis has numbers, as a fit is judged: round values (0 to
// 120 counts by 20 for a scan of 10 to 110), right-aligned to the left of
// the frame, each at the height of its value.
TEST(PeakPage, IntensityAxisHasNumbersAtTheirHeights) {
  const std::string page = draw_page({{-31, -26, -22}, {40, 100, 60}, 3});
  std::vector<ShownText> numbers;
  for (const ShownText& t : shown_texts(page)) {
    if (!t.turned && t.x < kFrameLeft && std::regex_match(t.text, std::regex(R"(-?[0-9]+)"))) numbers.push_back(t);
  }
  std::vector<std::string> values;
  for (const ShownText& t : numbers) values.push_back(t.text);
  EXPECT_EQ(values, (std::vector<std::string>{"20", "40", "60", "80", "100", "120"}));
  ASSERT_GE(numbers.size(), 3u);
  // Equal steps in height for equal steps in value; the scan's lowest
  // (10) and highest (110) values on the curve's band from 5 to 16.5 cm.
  const double per_count = (16.5 - 5.0) * kCm / 100.0;
  for (const ShownText& t : numbers) {
    const double v = std::stod(t.text);
    // The number's middle (half its digit height) at its value's height.
    EXPECT_NEAR(t.y + 0.662 * t.size / 2, 5.0 * kCm + (v - 10) * per_count, 1.5) << t.text;
    EXPECT_NEAR(t.x + label_width(t.text, t.size), kFrameLeft - 0.15 * kCm, 1.0) << t.text;
  }
}

}  // namespace
}  // namespace talvo
