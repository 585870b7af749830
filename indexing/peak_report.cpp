#include "indexing/peak_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace talvo {

namespace {

// Appends printf-formatted text.
void add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& s, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) s.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

std::string trimmed(const std::string& t) {
  const auto a = t.find_first_not_of(" \t\0", 0, 3);
  if (a == std::string::npos) return {};
  const auto b = t.find_last_not_of(" \t\0", std::string::npos, 3);
  return t.substr(a, b - a + 1);
}

const char* feature_kind(const MeasuredPeak& p) { return p.dip ? "dip " : "peak"; }

void measured_columns(std::string& s, std::size_t i, const MeasuredPeak& p) {
  add(s, "%4zu %-4s %9.3f %11.2f %9.2f %7.1f %7.3f", i + 1, feature_kind(p), p.psi, p.height,
      p.error, p.significance, p.width);
}

void event_columns(std::string& s, const CalculatedEvent& e) {
  add(s, " %4d%4d%4d %4d%4d%4d %2d %-3s %9.3f %10.2f %10.2f", e.hs, e.ks, e.ls, e.hc, e.kc, e.lc,
      e.pass, e.direction, e.psi, e.italvo, e.iaufhe);
}

constexpr const char* kMeasuredHead = "  no kind  psi-meas      height     error  signif   width";
constexpr const char* kEventHead =
    "   hs  ks  ls   hc  kc  lc  l dir  psi-calc     Italvo     Iaufhe";

}  // namespace

std::string peaks_report(const PeakIndexing& r, const ReportHeading& h) {
  std::string s;
  const OffsetFit& f = r.fit;
  if (f.fitted) {
    add(s, " Psi offset, measured - calculated (degrees) : %10.4f\n", f.offset);
    add(s, " Standard uncertainty of the offset (degrees): %10.4f\n", f.uncertainty);
  } else {
    add(s, " Psi offset, measured - calculated (degrees) :  not fitted\n");
    add(s, " Standard uncertainty of the offset (degrees):  none\n");
  }
  s += '\n';
  if (r.outcome != IndexingOutcome::indexed) {
    add(s, " %s\n\n", nothing_to_index(r.outcome));
  }
  add(s, " Peak indexing of the measured psi-scan of the primary reflection %3d%3d%3d\n", h.hp,
      h.kp, h.lp);
  add(s, " %s\n", trimmed(h.title).c_str());
  add(s, " Measured scan: %s\n", trimmed(h.scan_file).c_str());
  if (r.points > 0) {
    add(s, " %d points from psi %.3f to %.3f, spacing %.4f, resolution %.4f degrees\n", r.points,
        r.psi_first, r.psi_last, r.spacing, r.resolution);
  } else {
    add(s, " no measured point in the psi range\n");
  }
  int peaks = 0, dips = 0, matched = 0, unseen = 0;
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    (r.peaks[i].dip ? dips : peaks)++;
    if (r.matched(i)) ++matched;
  }
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (r.unseen(k)) ++unseen;
  }
  add(s, " Features above %.1f counting errors: %d peaks, %d dips; matched %d, unmatched %d\n",
      r.min_significance, peaks, dips, matched, static_cast<int>(r.peaks.size()) - matched);
  add(s, " Calculated events within 1 degree of the range, every wavelength: %zu; not seen: %d\n",
      r.events.size(), unseen);
  if (f.fitted) {
    add(s,
        " Offset: coarse search %.4f, least squares from %d matched features in %d rounds%s,"
        " chi^2 %.2f\n",
        f.coarse, f.pairs, f.iterations, f.converged ? "" : " (matches still changing)", f.chi2);
  }

  s += "\n Matched measured features (residual: psi-meas - psi-calc - offset)\n";
  add(s, "%s%s   residual\n", kMeasuredHead, kEventHead);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (!r.matched(i)) continue;
    bool first = true;
    for (std::size_t k = 0; k < r.events.size(); ++k) {
      if (r.event_peak[k] != static_cast<int>(i)) continue;
      if (first) {
        measured_columns(s, i, r.peaks[i]);
      } else {
        add(s, "%58s", "");
      }
      first = false;
      const CalculatedEvent& e = r.events[k];
      event_columns(s, e);
      add(s, " %10.4f\n", r.peaks[i].psi - e.psi - f.offset);
    }
  }

  s += "\n Unmatched measured features\n";
  add(s, "%s\n", kMeasuredHead);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (r.matched(i)) continue;
    measured_columns(s, i, r.peaks[i]);
    s += '\n';
  }

  s += "\n Calculated events above the listing threshold not seen in the measured range\n";
  add(s, "%s  psi-expected\n", kEventHead);
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (!r.unseen(k)) continue;
    event_columns(s, r.events[k]);
    add(s, " %12.3f\n", r.events[k].psi + f.offset);
  }
  return s;
}

std::string peaks_csv(const PeakIndexing& r) {
  std::string s = kPeaksCsvHeader;
  s += '\n';
  auto measured = [&](std::size_t i) {
    const MeasuredPeak& p = r.peaks[i];
    add(s, "%zu,%.4f,%.4f,%.4f,%.2f,%.4f,%d,", i + 1, p.psi, p.height, p.error, p.significance,
        p.width, p.dip ? 1 : 0);
  };
  auto event = [&](const CalculatedEvent& e) {
    add(s, "%d,%d,%d,%d,%d,%d,%d,%.5f,%s,%.4f,%.4f,%.4f,", e.hs, e.ks, e.ls, e.hc, e.kc, e.lc,
        e.pass, e.lambda, e.direction, e.psi, e.italvo, e.iaufhe);
  };
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (!r.matched(i)) continue;
    for (std::size_t k = 0; k < r.events.size(); ++k) {
      if (r.event_peak[k] != static_cast<int>(i)) continue;
      s += "matched,";
      measured(i);
      event(r.events[k]);
      add(s, "%.4f\n", r.peaks[i].psi - r.events[k].psi - r.fit.offset);
    }
  }
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (r.matched(i)) continue;
    s += "unmatched_measured,";
    measured(i);
    s += ",,,,,,,,,,,,\n";
  }
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (!r.unseen(k)) continue;
    s += "unseen_calculated,,,,,,,,";
    event(r.events[k]);
    s += '\n';
  }
  return s;
}

}  // namespace talvo
