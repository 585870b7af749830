/*
 * Turns a finished peak indexing, with an optional refinement, into strings: a text report, a CSV
 * table and a JSON object. The three public functions only read their arguments and build the
 * result by appending to one local string, which the caller receives. Helpers that take that
 * string write their piece at its end, so the order of calls is the order of the output. Features
 * and events are joined through event_peak[k], the index of the feature that event k belongs to.
 * Whether a result may be trusted is decided by the quality and verdict functions called here, and
 * the report and the JSON only put their answer into words.
 */
#include "indexing/peak_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "indexing/refinement_verdict.h"
#include "plot/html_page.h"
#include "util/shortest_decimal.h"
#include "util/text.h"

namespace talvo {

namespace {

// Appends printf-formatted text.
void add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters, and longer text is cut there. vsnprintf returns the length
// the whole text would have had, not what it stored, hence the minimum; a negative return means a
// formatting error and adds nothing.
void add(std::string& s, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) s.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

// The explicit length 3 makes the NUL part of the set of characters to strip. Built from the
// literal alone, the view would end before it and hold only space and tab.
std::string trimmed(const std::string& t) { return trim(t, std::string_view(" \t\0", 3)); }

const char* feature_kind(const MeasuredPeak& p) { return p.dip ? "dip " : "peak"; }

// Features are numbered from 1 here and in the CSV, so a number names the same feature in both
// outputs. The line is left open for event columns or a newline.
void measured_columns(std::string& s, std::size_t i, const MeasuredPeak& p) {
  add(s, "%4zu %-4s %9.3f %11.2f %9.2f %7.1f %7.3f", i + 1, feature_kind(p), p.psi, p.height,
      p.error, p.significance, p.width);
}

// Starts with a space and ends without a newline, so it can follow the measured columns or begin a
// line, and the caller can add one more column.
void event_columns(std::string& s, const CalculatedEvent& e) {
  add(s, " %4d%4d%4d %4d%4d%4d %2d %-3s %9.3f %10.2f %10.2f", e.hs, e.ks, e.ls, e.hc, e.kc, e.lc,
      e.pass, e.direction, e.psi, e.italvo, e.iaufhe);
}

// The two headings are spaced by hand to match the formats of measured_columns and event_columns.
// The event heading, for example, is 65 characters long, as is a row whose values fit their
// fields; a changed width must be changed in both places.
constexpr const char* kMeasuredHead = "  no kind  psi-meas      height     error  signif   width";
constexpr const char* kEventHead =
    "   hs  ks  ls   hc  kc  lc  l dir  psi-calc     Italvo     Iaufhe";

// The quality statement after the offset: the fit's scatter, the strong
// features left unexplained, the search and its rivals, and whether the
// result can be trusted.
void quality_lines(std::string& s, const PeakIndexing& r) {
  const OffsetFit& f = r.fit;
  const IndexingQuality q = indexing_quality(r);
  add(s, " chi^2/(n-1) of the offset fit, n pairs       : %10.2f  (n = %d)\n", q.chi2_per_pair,
      f.pairs);
  add(s, " Strong features (> %.0f errors) unexplained   : %10d  of %d, total significance %.1f\n",
      kStrongSignificance, q.unexplained_strong, q.strong, q.unexplained_significance);
  if (f.circular) {
    add(s, " Offsets searched: the whole circle");
  } else {
    add(s, " Offsets searched: %.3f to %.3f degrees", f.searched_low, f.searched_high);
  }
  // The test on the score keeps the percentage from dividing by zero. A best score of 60 and a
  // second of 45 print as 75%.
  if (f.has_second && f.score > 0) {
    add(s, "; next best %.4f explains %.0f%% as much\n", f.second.offset,
        100 * f.second.score / f.score);
  } else {
    add(s, "; no other offset explains any feature\n");
  }
  if (f.ambiguous) {
    s += " The offset is AMBIGUOUS; candidates (degrees):";
    for (double c : f.candidates) add(s, " %.4f", c);
    s += '\n';
    // Several images mean that the ambiguity comes from symmetry, and the extra sentence says so.
    // The fold is the full circle over the period: 60 degrees gives 6. Rounding keeps a quotient
    // just under a whole number from being cut to the one below.
    if (f.images.size() > 1) {
      add(s,
          " The primary lies on a %d-fold axis: offsets that differ by %.1f degrees give the same"
          " scan and cannot be told apart.\n",
          static_cast<int>(std::lround(360.0 / f.period)), f.period);
    }
  }
  if (!q.trusted) add(s, " The fit cannot be trusted: %s\n", q.reason.c_str());
}

}  // namespace

namespace {

// The verdict on refined values: trusted, or each doubt on a line of its
// own, and no deck lines.
void verdict_lines(std::string& s, const Refinement& t, const PeakIndexing& r) {
  const RefinementVerdict v = refinement_verdict(t, r);
  if (v.trusted) {
    // A trusted refinement that brings no deck lines adds nothing to the report.
    if (!t.deck_lines.empty()) {
      s += " Deck lines to use them:\n";
      for (const std::string& l : t.deck_lines) add(s, "   %s\n", l.c_str());
    }
    return;
  }
  s += " The refined values cannot be trusted:\n";
  for (const std::string& d : v.doubts) add(s, "   %s\n", d.c_str());
  s += " No deck lines are offered for them.\n";
}

void refinement_lines(std::string& s, const Refinement& t, const PeakIndexing& r) {
  // A refinement that did not finish gets this one line; its values, correlations and verdict are
  // not looked at.
  if (!t.done) {
    add(s, " Refinement failed: %s\n", t.failure.c_str());
    return;
  }
  // The same two counters are worded differently by kind of refinement: pairs and rounds are
  // groups and steps for a profile, but feature pairs and rounds of matching otherwise.
  if (t.profile) {
    add(s, " Refined from the profile: %d measured points in %d groups of matched features, %d steps, chi^2/(n-p) %.2f:\n",
        t.points, t.pairs, t.rounds, refinement_misfit(t));
  } else {
    add(s, " Refined from %d pairs in %d rounds of matching, chi^2/(n-p) %.2f:\n", t.pairs, t.rounds,
        refinement_misfit(t));
  }
  for (const RefinedValue& v : t.values) {
    // The offset and the three angles get 4 decimals, other values 6. The number is passed twice
    // because each %.*f takes its own precision, which keeps a value and its uncertainty to the
    // same decimals.
    const int digits = v.name == "offset" || v.name == "alpha" || v.name == "beta" || v.name == "gamma" ? 4 : 6;
    add(s, "   %-10s %12.*f +- %.*f\n", v.name.c_str(), digits, v.value, digits, v.uncertainty);
  }
  if (t.values.size() > 1) {
    s += " Correlations:";
    // Takes each pair once and skips the diagonal: three values give 0-1, 0-2 and 1-2. The
    // correlation matrix must be in the same order as the values.
    for (std::size_t j = 0; j < t.values.size(); ++j) {
      for (std::size_t l = j + 1; l < t.values.size(); ++l) {
        add(s, " %s-%s %.2f", t.values[j].name.c_str(), t.values[l].name.c_str(), t.correlation[j][l]);
      }
    }
    s += '\n';
  }
  verdict_lines(s, t, r);
}

// JSON has no way to write infinity or NaN, so these become null. Other numbers keep up to ten
// significant digits: one third gives 0.3333333333.
std::string json_number(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", x);
  return buf;
}

}  // namespace

// Every top-level key is written whatever the outcome, with null, an empty list or an empty object
// where there is nothing to give, so a reader need not test for missing keys. The object is one
// line without a final newline.
std::string peak_indexing_json(const PeakIndexing& r, const Refinement* refined) {
  const OffsetFit& f = r.fit;
  const IndexingQuality q = indexing_quality(r);
  std::string s = "{\"offset\":" + (f.fitted ? json_number(f.offset) : "null");
  s += ",\"offset_uncertainty\":" + (f.fitted ? json_number(f.uncertainty) : "null");
  // The explicit std::string is needed because both sides would otherwise be character pointers,
  // which cannot be added. The lines above do without it, as json_number already returns a string.
  s += std::string(",\"ambiguous\":") + (f.ambiguous ? "true" : "false");
  s += ",\"offsets\":[";
  for (std::size_t i = 0; i < f.candidates.size(); ++i) {
    if (i > 0) s += ',';
    s += json_number(f.candidates[i]);
  }
  s += "],\"period\":" + (f.period > 0 ? json_number(f.period) : "null");
  s += ",\"pairs\":" + std::to_string(f.pairs);
  // The divisor is n-1, which is zero for a single pair, so the value is given only from two pairs
  // on.
  s += ",\"chi2_per_pair\":" + (f.pairs > 1 ? json_number(q.chi2_per_pair) : "null");
  s += ",\"unexplained_strong\":{\"count\":" + std::to_string(q.unexplained_strong) +
       ",\"significance\":" + json_number(q.unexplained_significance) + "}";
  // Trusted: the offset fit, and the refinement where one was asked for.
  const std::string reason = untrusted_reason(r, refined);
  // Flag and reason both come from the one string, where empty means trusted, so they cannot
  // contradict each other.
  s += std::string(",\"trusted\":") + (reason.empty() ? "true" : "false");
  s += ",\"reason\":" + (reason.empty() ? std::string("null") : json_string(reason));
  s += ",\"refined\":{";
  bool first = true;
  if (refined != nullptr && refined->done) {
    for (const RefinedValue& v : refined->values) {
      // The refined offset is left out, and the top-level offset remains that of the fit. Because
      // this entry may come first, the comma depends on whether something was written, not on the
      // position in the list.
      if (v.name == "offset") continue;
      // The name goes in without escaping, so it must not contain a quote or a backslash.
      s += (first ? "\"" : ",\"") + v.name + "\":[" + json_number(v.value) + "," +
           json_number(v.uncertainty) + "]";
      first = false;
    }
  }
  s += "}}";
  return s;
}

namespace {

// How the offset relates to the listing's deviation, which comes from the
// profile comparison: the same shift of the scans, of the other sign and
// coarser.
void sign_lines(std::string& s) {
  s += " Sign: the offset is measured - calculated psi; the listing's \"Deviation between calculated and\n"
       " measured psi\" is the same shift as calculated - measured (opposite sign), in whole profile steps\n"
       " and 0 when the shift is 0.1 degree or more\n";
}

// The heading of the report's tables: the scan, its features and the events.
void scan_lines(std::string& s, const PeakIndexing& r, const ReportHeading& h) {
  const OffsetFit& f = r.fit;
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
  // Unmatched is the total less the matched, so the counts always agree: 5 peaks and 2 dips with 4
  // matched leave 3.
  add(s, " Features above %.1f counting errors: %d peaks, %d dips; matched %d, unmatched %d\n",
      r.min_significance, peaks, dips, matched, static_cast<int>(r.peaks.size()) - matched);
  add(s, " Calculated events within the offsets searched of the range, every wavelength: %zu; not seen: %d\n",
      r.events.size(), unseen);
  // The period must be positive both for the statement to hold and for the division below.
  if (f.fitted && f.period > 0) {
    add(s, " The primary lies on a %d-fold axis: the scan repeats every %.1f degrees\n",
        static_cast<int>(std::lround(360.0 / f.period)), f.period);
  }
  if (f.fitted) {
    add(s,
        " Offset: coarse search %.4f, least squares from %d matched features in %d rounds%s,"
        " chi^2 %.2f\n",
        f.coarse, f.pairs, f.iterations, f.converged ? "" : " (matches still changing)", f.chi2);
  }
  sign_lines(s);

}

// The tables: the matched features with their events, the unmatched
// features, the events not seen.
void feature_tables(std::string& s, const PeakIndexing& r) {
  const OffsetFit& f = r.fit;
  s += "\n Matched measured features (residual: psi-meas - psi-calc - offset)\n";
  add(s, "%s%s   residual\n", kMeasuredHead, kEventHead);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (!r.matched(i)) continue;
    // Several events may belong to one feature. The first shares its line with the measured
    // columns; later ones get blanks there, so the feature is not shown as if it were measured
    // again.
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
      add(s, " %10.4f\n", r.residual(i, k));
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
    // The offset is measured minus calculated, so adding it moves a calculated angle to the
    // measured scale: 30.000 with an offset of 0.250 is expected at 30.250.
    add(s, " %12.3f\n", r.events[k].psi + f.offset);
  }
}

}  // namespace

// The offset and its uncertainty take the first two lines whether or not a fit exists, so they are
// found in the same place. The tables follow even when there was nothing to index, then perhaps
// with headings only.
std::string peaks_report(const PeakIndexing& r, const ReportHeading& h, const Refinement* refined) {
  std::string s;
  const OffsetFit& f = r.fit;
  if (f.fitted) {
    add(s, " Psi offset, measured - calculated (degrees) : %10.4f\n", f.offset);
    add(s, " Standard uncertainty of the offset (degrees): %10.4f\n", f.uncertainty);
  } else {
    add(s, " Psi offset, measured - calculated (degrees) :  not fitted\n");
    add(s, " Standard uncertainty of the offset (degrees):  none\n");
  }
  if (f.fitted) quality_lines(s, r);
  if (refined != nullptr) refinement_lines(s, *refined, r);
  s += '\n';
  if (r.outcome != IndexingOutcome::indexed) {
    add(s, " %s\n\n", nothing_to_index(r.outcome));
  }
  scan_lines(s, r, h);
  feature_tables(s, r);
  return s;
}

// A matched row has 22 fields: the kind, 7 measured, 12 of the event, the residual and the energy.
// The other kinds of row fill the fields they lack with bare commas, so a new column means
// changing the header, the lambdas and those commas together.
std::string peaks_csv(const PeakIndexing& r) {
  std::string s = kPeaksCsvHeader;
  s += '\n';
  // Closes each field with a comma, the last one included, so that the next piece can follow
  // directly; the event lambda does the same.
  auto measured = [&](std::size_t i) {
    const MeasuredPeak& p = r.peaks[i];
    add(s, "%zu,%.4f,%.4f,%.4f,%.2f,%.4f,%d,", i + 1, p.psi, p.height, p.error, p.significance,
        p.width, p.dip ? 1 : 0);
  };
  auto event = [&](const CalculatedEvent& e) {
    add(s, "%d,%d,%d,%d,%d,%d,%d,%.5f,%s,%.4f,%.4f,%.4f,", e.hs, e.ks, e.ls, e.hc, e.kc, e.lc,
        e.pass, e.lambda, e.direction, e.psi, e.italvo, e.iaufhe);
  };
  // The photon energy of an event's pass; empty for neutrons.
  auto energy = [&](const CalculatedEvent& e) {
    // Energy is the last field and also ends the row, so this call must come last. Without a
    // finite energy the row ends in a comma.
    if (std::isfinite(e.energy_kev)) s += shortest_decimal(e.energy_kev);
    s += '\n';
  };
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (!r.matched(i)) continue;
    // A feature with three events gives three rows, each repeating the measured fields, so every
    // row can be read alone, unlike in the text tables.
    for (std::size_t k = 0; k < r.events.size(); ++k) {
      if (r.event_peak[k] != static_cast<int>(i)) continue;
      s += "matched,";
      measured(i);
      event(r.events[k]);
      add(s, "%.4f,", r.residual(i, k));
      energy(r.events[k]);
    }
  }
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    if (r.matched(i)) continue;
    s += "unmatched_measured,";
    measured(i);
    s += ",,,,,,,,,,,,,\n";
  }
  for (std::size_t k = 0; k < r.events.size(); ++k) {
    if (!r.unseen(k)) continue;
    // The first comma closes the kind and the other seven stand for the empty measured fields.
    s += "unseen_calculated,,,,,,,,";
    event(r.events[k]);
    // Leaves the residual empty, as there is no measured angle to compare with.
    s += ',';
    energy(r.events[k]);
  }
  return s;
}

}  // namespace talvo
