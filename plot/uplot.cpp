#include "plot/uplot.h"

#include <algorithm>
#include <string>

#include "plot/primitives.h"
#include "plot/psi_lambda.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// Height of the text; the fonts decide the size, the primitives ignore it.
constexpr float kTextHeight = 0.5f;

// Two digits with a leading zero.
std::string two_digits(int v) {
  std::string s = format_i(v, 2);
  std::replace(s.begin(), s.end(), ' ', '0');
  return s;
}

void text(PsPage& page, float x, float y, std::string_view t, int n) {
  symbol(page, x, y, kTextHeight, t, 0.0f, n);
}

void value(PsPage& page, float x, float y, float v, int code) {
  number(page, x, y, kTextHeight, v, 0.0f, code);
}

void parameter_block(PsPage& page, const intensity_data& d, const ClockReading& now) {
  text(page, 22.0f, 20.0f, "Date:", 5);
  text(page, 23.5f, 20.0f,
       two_digits(now.day) + " . " + two_digits(now.month) + " . " + two_digits(now.year % 100),
       12);
  text(page, 22.0f, 19.4f, "Time:", 5);
  text(page, 23.5f, 19.4f,
       two_digits(now.hour) + " . " + two_digits(now.minute) + " . " + two_digits(now.second),
       12);

  fonts(page, 0.5f, "Times-Bold");
  text(page, 22.0f, 18.5f, "hkl-prim:", 9);
  value(page, 25.2f, 18.5f, static_cast<float>(d.hp), -1);
  value(page, 26.2f, 18.5f, static_cast<float>(d.kp), -1);
  value(page, 27.2f, 18.5f, static_cast<float>(d.lp), -1);

  // lambda, theta and phi in the Symbol font
  fonts(page, 0.5f, "Symbol");
  text(page, 22.0f, 17.5f, "l:", 2);
  text(page, 22.0f, 16.8f, "q-", 2);
  text(page, 22.0f, 15.6f, "j-", 2);

  fonts(page, 0.5f, "Times-Roman");
  if (d.anode == "dl") value(page, 23.0f, 17.5f, (d.lammin + d.lammax) * 0.5f, 64);
  else text(page, 23.0f, 17.5f, d.anode, 2);
  text(page, 22.5f, 16.8f, "prim:", 5);
  value(page, 24.0f, 16.8f, d.thsum, 52);
  text(page, 22.0f, 16.2f, "F-prim:", 7);
  value(page, 24.0f, 16.2f, d.fprim, 72);
  text(page, 22.5f, 15.6f, "prim:", 5);
  value(page, 24.0f, 15.6f, d.phideg, 72);

  fonts(page, 0.5f, "Times-Bold");
  text(page, 22.0f, 11.8f, "Simulation calculated with", 26);
  fonts(page, 0.4f, "Times-Roman");
  text(page, 22.0f, 11.1f, "step-width", 14);
  value(page, 25.5f, 11.1f, 1.0f / d.zsw, 53);
  text(page, 22.0f, 10.6f, "divergence-p", 14);
  value(page, 25.5f, 10.6f, d.div_par, 53);
  text(page, 22.0f, 10.1f, "divergence-s", 14);
  value(page, 25.5f, 10.1f, d.div_norm, 53);
  text(page, 22.0f, 9.6f, "mosaic-radius", 14);
  value(page, 25.5f, 9.6f, d.rblock, d.rblock >= 10.0f ? 50 : 53);
  text(page, 22.0f, 9.1f, "mosaic-spread", 14);
  value(page, 25.5f, 9.1f, d.mosaic, 53);

  fonts(page, 0.5f, "Times-Bold");
  if (d.nnn < 1) {
    text(page, 22.0f, 8.4f, "without interference term,", 26);
  } else {
    text(page, 22.0f, 8.6f, "nnn", 14);
    value(page, 25.5f, 8.6f, static_cast<float>(d.nnn), 50);
  }
  text(page, 22.0f, 7.8f, "taking into account events", 26);
  text(page, 22.0f, 7.2f, "with I (cps) >", 14);
  value(page, 25.0f, 7.2f, d.drumin001, 74);

  fonts(page, 0.5f, "Times-Roman");
  if (d.has_scan == 1) {
    text(page, 22.0f, 14.6f, "Imax-obs (cps):", 15);
    value(page, 25.3f, 14.6f, d.imax_obs, 92);
    text(page, 22.0f, 14.0f, "Imin-obs (cps):", 15);
    value(page, 25.3f, 14.0f, d.imin_obs, 92);
  }
  text(page, 22.0f, 6.2f, "Imax-calc(cps):", 15);
  value(page, 25.3f, 6.2f, d.imax_calc, 92);
  text(page, 22.0f, 5.6f, "Imin-calc(cps):", 15);
  value(page, 25.3f, 5.6f, d.imin_calc, 92);
}

// A level of a profile panel: ticks outside both side edges and its label
// left of the panel.
void mark(PsPage& page, float y, std::string_view label) {
  plot(page, 0.7f, y, 3);
  plot(page, 1.0f, y, 2);
  text(page, -0.3f, y, label, 5);
  plot(page, 21.0f, y, 3);
  plot(page, 21.3f, y, 2);
}

// The intensity range of a panel.  A panel without height (a flat measured
// scan, or pltmax equal to the panel's minimum) is drawn as if its range
// were 1 cps: its profile lies on the lower edge.
float panel_range(float top, float bottom) {
  const float r = top - bottom;
  return r == 0.0f ? 1.0f : r;
}

std::size_t profile_points(const intensity_data& d, const std::vector<float>& a) {
  return std::min(static_cast<std::size_t>(std::max(d.nstep + 1, 0)), a.size());
}

// The calculated profile, in y = 4.8 .. 4.8 + h, clipped at top (the
// largest calculated intensity, or the plot cap).
void calculated_panel(PsPage& page, intensity_data& d, float top, float h, float dx) {
  newpen(page, 0);
  const float range = panel_range(top, d.imin_calc);
  const std::size_t n = profile_points(d, d.aint);
  for (std::size_t i = 0; i < n; ++i) {
    float& v = d.aint[i];
    if (v > top) v = top;
    v = (v - d.imin_calc) * (h / range) + 4.8f;
  }
  mark(page, ((d.iprim_sum - d.imin_calc) / range) * h + 4.8f, "Iprim");
  mark(page, h + 4.8f, "Imax");
  mark(page, 4.8f, "Imin");
  text(page, 21.5f, 5.0f, "Iprim-calc(cps):", 16);
  value(page, 24.8f, 5.0f, d.iprim_sum, 92);
  line(page, dx, d.aint, static_cast<int>(n));
}

// The measured profile, in y = 5.8 + h .. 5.8 + 2h, moved by ishift steps,
// clipped at top as the calculated one.
void measured_panel(PsPage& page, intensity_data& d, float top, float h, float dx) {
  newpen(page, 1);
  const float range = panel_range(top, d.imin_obs);
  const std::size_t n = profile_points(d, d.aintm);
  for (std::size_t i = 0; i < n; ++i) {
    float& v = d.aintm[i];
    if (!(v < 1.0e20f)) continue;   // no measurement at this step
    if (v > top) v = top;
    v = h + 5.8f + (h / range) * (v - d.imin_obs);
  }
  newpen(page, 0);
  if (d.imin_obs < d.iprim_obs) {
    mark(page, h * ((d.iprim_obs - d.imin_obs) / range) + h + 5.8f, "Iprim");
  }
  mark(page, 2.0f * h + 5.8f, "Imax");
  mark(page, h + 5.8f, "Imin");
  text(page, 21.5f, 13.4f, "Iprim-obs (cps):", 16);
  value(page, 24.8f, 13.4f, d.iprim_obs, 92);
  newpen(page, 1);
  line2(page, dx, d.aintm, d.ishift, static_cast<int>(n));
}

}  // namespace

void uplot_at(intensity_data& d, const ClockReading& now) {
  // The page of the record: its plot unit, the file the run commits, the
  // listing and the threshold of the legend.
  PsPage page;
  page.plot = d.plot;
  page.file = d.plot_file.get();
  page.listing = d.out;
  page.drumin = d.drumin;
  plots(page);
  newpen(page, 0);
  fonts(page, 0.5f, "Times-Bold");
  text(page, 1.0f, 20.5f, d.title, 80);
  fonts(page, 0.5f, "Times-Roman");
  transl(page, -0.5f, 0.0f);
  parameter_block(page, d, now);
  transl(page, 0.5f, 0.0f);

  frame(page, 1, 1.0f, 21.0f, 4.5f, 20.3f);
  fonts(page, 0.5f, "Times-Roman");
  if (d.has_scan == 1) {
    symbol(page, 0.7f, 15.5f, kTextHeight, "I-obs (cps)", 90.0f, 12);
    symbol(page, 0.7f, 7.5f, kTextHeight, "I-calc (cps)", 90.0f, 12);
  } else {
    symbol(page, 0.7f, 15.5f, kTextHeight, "I-calc (cps)", 90.0f, 12);
  }

  // Scales: 20 cm of psi; one panel of 14 cm, or two of 7 cm.
  // A plot cap (pltmax > 0) is the top of both panels; the record keeps the
  // extremes of the profiles for the summary read after the plot.
  const float dpc = (d.psie - d.psia) * 0.05f;
  const bool capped = d.pltmax > 0;
  const float h = d.has_scan == 1 ? 7.0f : 14.0f;
  const float dx = 1.0f / (d.zsw * dpc);
  calculated_panel(page, d, capped ? d.pltmax : d.imax_calc, h, dx);
  if (d.has_scan == 1) measured_panel(page, d, capped ? d.pltmax : d.imax_obs, h, dx);

  newpen(page, 0);
  psi_lambda_panel(page, d, dpc);

  transl(page, -0.5f, 0.0f);
  symbo1(page, d.nev_list, d.nev_range);
  plot(page, 0.0f, 0.0f, 999);
  d.plot = page.plot;
  d.plot_finished = page.finished;
}

void uplot(intensity_data& d) { uplot_at(d, read_clock()); }

}  // namespace talvo
