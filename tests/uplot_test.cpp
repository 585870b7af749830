// The psi-scan plot page: the parameter block, the profile panels, the
// loci of the psi-lambda diagram, and whole pages rendered by Ghostscript.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "ghostscript.h"
#include "plot/uplot.h"
#include "plot_capture.h"
#include "util/record_layout.h"

namespace talvo {
namespace {

using testing::PlotCapture;
using testing::records;

const ClockReading kClock{2026, 3, 5, 9, 7, 3, 0.0};

std::string blank_padded(const std::string& s, std::size_t n) {
  return s + std::string(n - s.size(), ' ');
}

// The records of text from the first record equal to `from` (included) up
// to the next record equal to `to` (excluded).
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  const auto r = records(text);
  auto a = std::find(r.begin(), r.end(), from);
  auto b = a == r.end() ? r.end() : std::find(a + 1, r.end(), to);
  std::string out;
  for (auto i = a; i != b; ++i) out += *i + "\n";
  return out;
}

// The silicon events of the 2 2 2 psi-scan with Cu K-alpha1, psi -30..30.
const std::array<float, 6> kSiliconEvents[] = {
#include "fixtures/plot/silicon_222_events.inc"
};

// Silicon 2 2 2, Cu K-alpha doublet, psi -30 .. 30 at 10 steps per degree,
// with a synthetic calculated profile (detour peaks on the primary) and,
// when asked, a measured one with gaps.
void fill_silicon_run(intensity_data& d, bool with_scan) {
  d.title = blank_padded("Si 2 2 2 psi-scan, Cu K-alpha (plot test)", 80);
  d.anode = "Cu";
  d.radtype = 0;
  d.lam1 = 1.540598f;
  d.dlam1 = 0.000306f;
  d.lam2 = 1.544426f;
  d.dlam2 = 0.000413f;
  d.hw1 = d.lam1 * d.dlam1 * 0.5f;
  d.lammin = d.lam1 - d.hw1;
  d.hw2 = d.lam2 * d.dlam2 * 0.5f;
  d.lammax = d.lam2 + d.hw2;
  d.hp = d.kp = d.lp = 2;
  d.thsum = 28.44f;
  d.fprim = 1.45f;
  d.phideg = 45.0f;
  d.psia = -30.0f;
  d.psie = 30.0f;
  d.zsw_in = d.zsw = 10.0f;
  d.nstep = 600;
  d.div_par = 0.05f;
  d.div_norm = 0.05f;
  d.rblock = 12.5f;
  d.mosaic = 0.004f;
  d.nnn = 2;
  d.drumin = 0.5f;
  d.drumin001 = 0.005f;
  d.has_scan = with_scan ? 1 : 0;

  const int n = static_cast<int>(std::size(kSiliconEvents));
  std::copy(std::begin(kSiliconEvents), std::end(kSiliconEvents), d.evplot.begin());
  d.nev_list = n;
  d.nev_range = 2 * n;

  // Detour-excitation peaks (and two dips) at some of the event positions.
  struct Peak {
    float psi, height;
  };
  const Peak peaks[] = {{-29.909f, 60}, {-26.664f, 35}, {-23.509f, 90}, {-19.594f, 20},
                        {-13.269f, 45}, {-11.823f, 70}, {-5.723f, 120}, {-2.574f, -8},
                        {2.574f, -8},   {5.723f, 120},  {11.823f, 70},  {13.269f, 45},
                        {19.594f, 20},  {23.509f, 90},  {26.664f, 35},  {29.909f, 60}};
  d.iprim_sum = 25.0f;
  d.aint.assign(static_cast<std::size_t>(d.nstep + 1), 0.0f);
  d.aintm.assign(static_cast<std::size_t>(d.nstep + 1), 1.0e20f);
  for (int j = 0; j <= d.nstep; ++j) {
    const float psi = d.psia + static_cast<float>(j) / d.zsw;
    float v = d.iprim_sum;
    for (const Peak& p : peaks) {
      const float x = (psi - p.psi) / 0.08f;
      v += p.height / (1.0f + x * x);
    }
    d.aint[static_cast<std::size_t>(j)] = v;
  }
  d.imax_calc = *std::max_element(d.aint.begin(), d.aint.end());
  d.imin_calc = *std::min_element(d.aint.begin(), d.aint.end());
  if (!with_scan) return;

  // Measured: the calculated scan two steps later, weaker, with some
  // scatter, and without the points the scan file did not reach.
  d.ishift = 2;
  d.imax_obs = 0.0f;
  d.imin_obs = 1.0e9f;
  for (int j = 0; j <= d.nstep; ++j) {
    if (j % 37 == 5 || (j > 400 && j < 412)) continue;
    const int from = std::clamp(j - 2, 0, d.nstep);
    const float v = 0.8f * d.aint[static_cast<std::size_t>(from)] - 3.0f +
                    1.5f * std::sin(static_cast<float>(j) * 0.7f);
    d.aintm[static_cast<std::size_t>(j)] = v;
    d.imax_obs = std::max(d.imax_obs, v);
    d.imin_obs = std::min(d.imin_obs, v);
  }
  d.iprim_obs = 17.3f;
}

// A small run: psi 0 .. 10 at 0.5 steps per degree (5 steps of 2 degrees,
// 4 cm each), a measured scan, a single line, no events.
void fill_small_run(intensity_data& d) {
  d.title = blank_padded("small", 80);
  d.anode = "dl";
  d.radtype = 1;
  d.lam1 = 1.0f;
  d.lammin = 0.99f;
  d.lammax = 1.01f;
  d.hp = 1;
  d.kp = -1;
  d.lp = 0;
  d.psia = 0.0f;
  d.psie = 10.0f;
  d.zsw_in = d.zsw = 0.5f;
  d.nstep = 5;
  d.aint = {10, 20, 30, 25, 15, 10};
  d.imax_calc = 30;
  d.imin_calc = 10;
  d.iprim_sum = 12;
  d.has_scan = 1;
  d.aintm = {1.0e20f, 14, 22, 1.0e20f, 18, 40};
  d.imax_obs = 20;   // the measured maximum without the background
  d.imin_obs = 14;
  d.iprim_obs = 16;
  d.ishift = -1;
  d.drumin = 1.0f;
  d.drumin001 = 0.01f;
}

// The records of one mark of a profile panel at the height y (in points,
// as written) with its label.
std::string mark(const std::string& y, const std::string& label) {
  return "    19.8" + y + " m\n    28.3" + y + " l st \n    -8.5" + y + " m\n(" +
         blank_padded(label, 5) + ") s\n   595.3" + y + " m\n   603.8" + y + " l st \n";
}

TEST(Uplot, TitleAndParameterBlock) {
  PlotCapture c;
  fill_silicon_run(*c.d, true);
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  const std::string head = text.substr(0, text.find("newpath"));
  const std::string roman = "/Times-Roman          findfont  14 scalefont setfont\n";
  const std::string bold = "/Times-Bold           findfont  14 scalefont setfont\n";
  const std::string expected =
      "%!" + std::string(68, ' ') + "\n"
      "/m  {moveto} def /l  {lineto} def /s  {show  } def /st {stroke} def \n"
      "/rl {rlineto} def" + std::string(53, ' ') + "\n"
      "610 20 translate 90 rotate" + std::string(44, ' ') + "\n"
      " 0 0 0 setrgbcolor\n" + bold +
      "    28.3   581.1 m\n"
      "(Si 2 2 2 psi-scan, Cu K-alpha (plot test)" + std::string(39, ' ') + ") s\n" + roman +
      "    -14.17      0.00  translate\n"
      "   623.6   566.9 m\n(Date:) s\n"
      "   666.1   566.9 m\n(05 . 03 . 26) s\n"
      "   623.6   549.9 m\n(Time:) s\n"
      "   666.1   549.9 m\n(09 . 07 . 03) s\n" + bold +
      "   623.6   524.4 m\n(hkl-prim:) s\n"
      " 714.3 524.4 m\n( 2) s\n"
      " 742.7 524.4 m\n( 2) s\n"
      " 771.0 524.4 m\n( 2) s\n"
      "/Symbol               findfont  14 scalefont setfont\n"
      "   623.6   496.1 m\n(l:) s\n"
      "   623.6   476.2 m\n(q-) s\n"
      "   623.6   442.2 m\n(j-) s\n" + roman +
      "   652.0   496.1 m\n(Cu) s\n"
      "   637.8   476.2 m\n(prim:) s\n"
      " 680.3 476.2 m\n(28.44) s\n"
      "   623.6   459.2 m\n(F-prim:) s\n"
      " 680.3 459.2 m\n(   1.45) s\n"
      "   637.8   442.2 m\n(prim:) s\n"
      " 680.3 442.2 m\n(  45.00) s\n" + bold +
      "   623.6   334.5 m\n(Simulation calculated with) s\n"
      "/Times-Roman          findfont  11 scalefont setfont\n"
      "   623.6   314.6 m\n(step-width    ) s\n"
      " 722.8 314.6 m\n(0.100) s\n"
      "   623.6   300.5 m\n(divergence-p  ) s\n"
      " 722.8 300.5 m\n(0.050) s\n"
      "   623.6   286.3 m\n(divergence-s  ) s\n"
      " 722.8 286.3 m\n(0.050) s\n"
      "   623.6   272.1 m\n(mosaic-radius ) s\n"
      " 722.8 272.1 m\n(  12.) s\n"
      "   623.6   258.0 m\n(mosaic-spread ) s\n"
      " 722.8 258.0 m\n(0.004) s\n" + bold +
      "   623.6   243.8 m\n(nnn           ) s\n"
      " 722.8 243.8 m\n(   2.) s\n"
      "   623.6   221.1 m\n(taking into account events) s\n"
      "   623.6   204.1 m\n(with I (cps) >) s\n"
      " 708.7 204.1 m\n( 0.0050) s\n" + roman +
      "   623.6   413.9 m\n(Imax-obs (cps):) s\n"
      " 717.2 413.9 m\n(   107.13) s\n"
      "   623.6   396.9 m\n(Imin-obs (cps):) s\n"
      " 717.2 396.9 m\n(     9.79) s\n"
      "   623.6   175.7 m\n(Imax-calc(cps):) s\n"
      " 717.2 175.7 m\n(   135.86) s\n"
      "   623.6   158.7 m\n(Imin-calc(cps):) s\n"
      " 717.2 158.7 m\n(    17.87) s\n"
      "     14.17      0.00  translate\n";
  EXPECT_EQ(head, expected);
}

TEST(Uplot, ProfilePanelsScaledAndMarked) {
  PlotCapture c;
  fill_small_run(*c.d);
  uplot_at(*c.d, kClock);
  // From the calculated panel to the pen set before the psi-lambda panel.
  const std::string panels =
      section(c.plot_text(), "(I-calc (cps)) s",
              "newpath   28.3  70.9 m  0   56.7 rl  566.9 0 rl 0  -56.7 rl closepath ");
  const std::string expected =
      "(I-calc (cps)) s\n"
      "  19.8 212.6 m\n"
      "  -90.00 rotate\n"
      // Calculated: 7 cm from y = 4.8 cm; Iprim 12 of 10 .. 30 at 5.5 cm.
      " 0 0 0 setrgbcolor\n" +
      mark("   155.9", "Iprim") + mark("   334.5", "Imax") + mark("   136.1", "Imin") +
      "   609.4   141.7 m\n(Iprim-calc(cps):) s\n"
      " 703.0 141.7 m\n(    12.00) s\n"
      "    28.3   136.1 m\n"
      "   141.7   235.3 l   255.1   334.5 l   368.5   284.9 l   481.9   185.7 l\n"
      "   595.3   136.1 l\n"
      "st\n"
      // Measured: 7 cm from y = 12.8 cm, clipped at 20, drawn one step to
      // the left; the unmeasured step is bridged.
      " 1 0 0 setrgbcolor\n"
      " 0 0 0 setrgbcolor\n" +
      mark("   429.0", "Iprim") + mark("   561.3", "Imax") + mark("   362.8", "Imin") +
      "   609.4   379.8 m\n(Iprim-obs (cps):) s\n"
      " 703.0 379.8 m\n(    16.00) s\n"
      " 1 0 0 setrgbcolor\n"
      "    28.3   362.8 m\n"
      "   141.7   561.3 l\n"
      "   368.5   495.1 l\n"
      "   481.9   561.3 l\n"
      "st\n"
      " 0 0 0 setrgbcolor\n";
  EXPECT_EQ(panels, expected);
}

TEST(Uplot, WithoutScanOnePanelOf14Centimetres) {
  PlotCapture c;
  fill_small_run(*c.d);
  c.d->has_scan = 0;
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  EXPECT_EQ(text.find("I-obs"), std::string::npos);
  EXPECT_EQ(text.find("Imax-obs"), std::string::npos);
  EXPECT_EQ(text.find("Iprim-obs"), std::string::npos);
  EXPECT_NE(text.find("    19.8   439.4 m\n   90.00 rotate\n(I-calc (cps)) s\n"), std::string::npos);
  EXPECT_NE(text.find(mark("   532.9", "Imax")), std::string::npos);   // 4.8 + 14 cm
  EXPECT_NE(text.find("   141.7   334.5 l"), std::string::npos);      // 20 of 10 .. 30
}

TEST(Uplot, PlotMaximumClipsBothProfiles) {
  PlotCapture c;
  fill_small_run(*c.d);
  c.d->pltmax = 18.0f;
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  // The block still shows the computed maxima.
  EXPECT_NE(text.find("(Imax-calc(cps):) s\n 717.2 175.7 m\n(    30.00) s\n"), std::string::npos);
  EXPECT_NE(text.find("(Imax-obs (cps):) s\n 717.2 413.9 m\n(    20.00) s\n"), std::string::npos);
  // The record keeps them too, for what reads it after the plot.
  EXPECT_EQ(c.d->imax_calc, 30.0f);
  EXPECT_EQ(c.d->imax_obs, 20.0f);
  // Calculated 20, 30 and 25 are clipped to the top (11.8 cm), and so are
  // the measured 22 and 40 (19.8 cm).
  EXPECT_NE(text.find("    28.3   136.1 m\n"
                      "   141.7   334.5 l   255.1   334.5 l   368.5   334.5 l   481.9   260.1 l\n"),
            std::string::npos);
  EXPECT_NE(text.find("    28.3   362.8 m\n   141.7   561.3 l\n   368.5   561.3 l\n"
                      "   481.9   561.3 l\nst\n"),
            std::string::npos);
}

// The psi-lambda panel for a single line (the band lines lie on the edges)
// with a wide band: a locus that crosses +180 and comes back at the left
// edge (two polylines), joined with its partner into one closed curve; and
// an event whose loci end far apart, each drawn on to the nearer side.
// The expected records come from tests/fixtures/gen/gen_plot_loci.py.
void fill_loci_run(intensity_data& d) {
  fill_small_run(d);
  d.has_scan = 0;
  d.lammin = 1.0f;
  d.lammax = 2.0f;
  d.hw1 = d.hw2 = 0.0f;
  d.psia = -180.0f;
  d.psie = 180.0f;
  d.zsw = 0.1f;
  d.nstep = 36;
  d.aint.assign(37, 10.0f);
  d.aint[18] = 30.0f;
  d.evplot[0] = {0.279235333f, 3.9642415f, 0.0399999991f, 5.87424135f, 1.0f, 0.0f};
  d.evplot[1] = {0.0f, 3.9642415f, 0.0399999991f, 5.93424129f, 1.0f, 3.0f};
  d.nev_list = 2;
  d.nev_range = 2;
}

TEST(Uplot, LociWrapJoinAndSides) {
  PlotCapture c;
  fill_loci_run(*c.d);
  uplot_at(*c.d, kClock);
  const std::string panel =
      section(c.plot_text(), "newpath   28.3  70.9 m  0   56.7 rl  566.9 0 rl 0  -56.7 rl closepath ",
              "/Symbol               findfont  14 scalefont setfont");
  EXPECT_EQ(panel,
            "newpath   28.3  70.9 m  0   56.7 rl  566.9 0 rl 0  -56.7 rl closepath \n"
            "  0.5 setlinewidth st\n"
            "[5 0] 0 setdash\n"
            "    28.3    70.9 m\n"
            "   595.3    70.9 l st \n"
            "    28.3   127.6 m\n"
            "   595.3   127.6 l st \n"
            "[5 3] 0 setdash\n"
            // event 1: the join, then psi+ in two pieces, then psi-
            "[5 0] 0 setdash\n"
            "    29.2    71.1 m\n"
            "    77.9    71.1 l st \n"
            " 594.8  70.9 m\n"
            " 594.8  70.9 l 595.1  70.9 l\n"
            "st\n"
            "  28.5  71.0 m\n"
            "  28.5  71.0 l  28.8  71.0 l  29.2  71.1 l\n"
            "st\n"
            "  79.2  70.9 m\n"
            "  79.2  70.9 l  78.9  70.9 l  78.6  71.0 l  78.3  71.0 l  77.9  71.1 l\n"
            "st\n"
            // event 2: the free ends go to the right and the left edge
            "[6 4 2 4] 0 setdash\n"
            " 582.5  70.9 m\n"
            " 582.5  70.9 l 583.1  70.9 l 583.8  71.0 l 584.6  71.0 l 595.3  71.1 l\n"
            "st\n"
            "  41.1  70.9 m\n"
            "  41.1  70.9 l  40.5  70.9 l  39.8  71.0 l  39.1  71.0 l  28.3  71.1 l\n"
            "st\n"
            "[5 0] 0 setdash\n");
}

TEST(Uplot, LociOnThe0To360Scale) {
  // A monochromated line scanned from 0 to 360: psi- of the second event
  // (-172 degrees) lies at +188, next to psi+ (+172), and the two loci are
  // joined instead of running to the edges.
  PlotCapture c;
  fill_loci_run(*c.d);
  c.d->psia = 0.0f;
  c.d->psie = 360.0f;
  c.d->evplot[0] = c.d->evplot[1];
  c.d->nev_list = 1;
  uplot_at(*c.d, kClock);
  EXPECT_NE(c.plot_text().find("[6 4 2 4] 0 setdash\n"
                               "   301.9    71.1 m\n"
                               "   321.7    71.1 l st \n"),
            std::string::npos);
}

// No record outside a string holds a field of asterisks, and no value is
// written as not-a-number or infinite.
bool all_numbers_finite(const std::string& text) {
  for (const std::string& r : records(text)) {
    if (r.empty() || r[0] == '(') continue;
    std::string lower = r;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.find("nan") != std::string::npos || lower.find("inf") != std::string::npos ||
        lower.find('*') != std::string::npos) {
      return false;
    }
  }
  return true;
}

TEST(Uplot, FlatMeasuredScanLiesOnTheLowerEdge) {
  PlotCapture c;
  fill_small_run(*c.d);
  c.d->aintm = {1.0e20f, 14, 14, 1.0e20f, 14, 14};
  c.d->imax_obs = c.d->imin_obs = 14;
  c.d->iprim_obs = 14;
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  EXPECT_TRUE(all_numbers_finite(text));
  EXPECT_NE(text.find("    28.3   362.8 m\n   141.7   362.8 l\n   368.5   362.8 l\n"
                      "   481.9   362.8 l\nst\n"),
            std::string::npos);
}

TEST(Uplot, LineOfNoWidthKeepsTheDiagramFinite) {
  PlotCapture c;
  fill_loci_run(*c.d);
  c.d->lammin = c.d->lammax = 1.0f;
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  EXPECT_TRUE(all_numbers_finite(text));
  EXPECT_NE(text.find("    28.3    70.9 m\n   595.3    70.9 l st \n"
                      "    28.3   127.6 m\n   595.3   127.6 l st \n"),
            std::string::npos);
}

TEST(Uplot, BlockOfAMonochromatedLineWithoutInterference) {
  PlotCapture c;
  fill_small_run(*c.d);
  c.d->rblock = 2.5f;
  c.d->nnn = 0;
  uplot_at(*c.d, kClock);
  const std::string text = c.plot_text();
  EXPECT_NE(text.find(" 652.0 496.1 m\n(1.0000) s\n"), std::string::npos);   // wavelength
  EXPECT_NE(text.find("(mosaic-radius ) s\n 722.8 272.1 m\n(2.500) s\n"), std::string::npos);
  EXPECT_NE(text.find("   623.6   238.1 m\n(without interference term,) s\n"),
            std::string::npos);
  EXPECT_EQ(text.find("(nnn"), std::string::npos);
  EXPECT_NE(text.find("( 1) s\n 742.7 524.4 m\n(-1) s\n 771.0 524.4 m\n( 0) s\n"),
            std::string::npos);
}

TEST(Uplot, EndsWithTheLegendAndTheEndOfTheFile) {
  PlotCapture c;
  fill_silicon_run(*c.d, false);
  uplot_at(*c.d, kClock);
  EXPECT_EQ(c.d->plot, nullptr);
  const std::string text = c.plot_text();
  const std::string tail = "    -14.17      0.00  translate\n"
                           "/Times-Roman findfont [14 0 0 14 0 0] makefont setfont" +
                           std::string(26, ' ') + "\n 623.6 110.6 m\n(Events with I(cps) >) s\n";
  EXPECT_NE(text.find(tail), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 22), "(-diagram) s\nshowpage\n");
  EXPECT_EQ(c.listing(), "");
}

// A monochromated line with an (unrealistically) wide band, 1 to 2
// Angstrom, so that the loci bend across the whole diagram: a pair that
// wraps at +-180 degrees, an ordinary pair, a pair that meets where the
// secondary point touches the sphere tangentially (one closed curve), and
// the same at beta = 180 degrees (the ends lie at opposite edges).
void fill_wide_band_run(intensity_data& d) {
  fill_loci_run(d);
  d.lammin = 1.0f;
  d.lammax = 2.0f;
  d.lam1 = 1.5f;
  const float hp2 = 0.09f;   // |Hp| = 0.3
  auto entry = [&](float beta_deg, float proj, float perp, float style) {
    return std::array<float, 6>{beta_deg * 0.0174532998f, proj * proj + perp * perp, hp2,
                                0.3f * proj, perp * perp, style};
  };
  d.evplot[0] = entry(106.0f, 0.1f, 0.4f, 0.0f);
  d.evplot[1] = entry(-60.0f, 0.35f, 0.5f, 3.0f);
  d.evplot[2] = entry(-120.0f, 0.7f, 0.3f, 2.0f);
  d.evplot[3] = entry(180.0f, 0.7f, 0.3f, 0.0f);
  d.nev_list = 4;
  d.nev_range = 9;
}

// Whole pages through Ghostscript; the pictures stay in the temporary
// directory (talvo_plot_pictures) for a look.
void render(const std::string& name, void (*fill)(intensity_data&)) {
  PlotCapture c;
  fill(*c.d);
  uplot_at(*c.d, kClock);
  const auto dir = testing::picture_dir();
  {
    std::ofstream f(dir / (name + ".ps"));
    f << c.plot_text();
  }
  const auto r = testing::render_png(dir / (name + ".ps"), dir / (name + ".png"));
  EXPECT_EQ(r.status, 0) << name;
  EXPECT_EQ(r.messages, "") << name;
  EXPECT_GT(std::filesystem::file_size(dir / (name + ".png")), 0u) << name;
}

TEST(Uplot, PagesRenderWithGhostscript) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  render("silicon_measured", [](intensity_data& d) { fill_silicon_run(d, true); });
  render("silicon_calculated", [](intensity_data& d) { fill_silicon_run(d, false); });
  render("loci", fill_loci_run);
  render("wide_band", fill_wide_band_run);
  render("awkward_title", [](intensity_data& d) {
    fill_small_run(d);
    d.title = blank_padded("Title with ) and ( and \\ in it", 80);
  });
}

}  // namespace
}  // namespace talvo
