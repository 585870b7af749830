/*
 * Builds one JSON object from a run's results and hands it, with a title and the page's script, to
 * the HTML writer. scan_page_data joins the scan arrays, the event and peak tables and the run
 * summary as text. The string and file entry points both go through scan_page, so they carry the
 * same data. The record is only read, so its results must be filled in beforehand.
 */
#include "simulation/scan_page.h"

#include <cmath>
#include <cstdio>

#include "plot/html_page.h"
#include "simulation/results_csv.h"
#include "simulation/run_summary.h"
#include "util/output_file.h"

namespace talvo {

namespace {

std::string array_json(const std::vector<float>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += json_number(values[i]);
  }
  return out + "]";
}

std::string array_json(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // Nine significant digits, so 1/3 becomes 0.333333333; a long case such as -1.23456789e-308
    // takes 16 characters and fits buf. NaN and infinity become null, as JSON has no number for
    // them.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", values[i]);
    out += std::isfinite(values[i]) ? buf : "null";
  }
  return out + "]";
}

// The dynamical psi-scan (microradians) on its refined grid; null without.
std::string dynamical_scan_json(const DynamicalArrays& a) {
  if (a.psi.empty()) return "null";
  return "{\"psi\":" + array_json(a.psi) + ",\n\"r_sigma\":" + array_json(a.r_sigma) +
         ",\n\"r_pi\":" + array_json(a.r_pi) + ",\n\"r_beam\":" + array_json(a.r_beam) +
         ",\n\"r_averaged\":" + array_json(a.r_averaged) + "}";
}

// Cuts blanks at the end only; a text of nothing but blanks becomes empty.
std::string trimmed(const std::string& s) {
  const auto end = s.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  return s.substr(0, end + 1);
}

}  // namespace

std::string scan_page_data(const intensity_data& d) {
  const ScanArrays& s = d.results.scan;
  std::string out = "{\"kind\":\"psi-scan\",\"title\":" + json_string(trimmed(d.results.title));
  out += ",\n\"scan\":{\"psi\":" + array_json(s.psi);
  out += ",\n\"calculated\":" + array_json(s.calculated);
  out += ",\n\"measured\":" + (s.measured.empty() ? std::string("null") : array_json(s.measured));
  out += "},\n\"events\":" + csv_table_json(events_csv(d));
  out += ",\n\"peaks\":" +
         (d.results.peaks_table.empty() ? std::string("null") : csv_table_json(d.results.peaks_table));
  out += ",\n\"summary\":" + run_summary_json(d, "ok");
  // With no refined grid the key is left out, whereas measured and peaks stay present as null.
  if (!d.results.dynamical_scan.psi.empty()) out += ",\n\"dynamical\":" + dynamical_scan_json(d.results.dynamical_scan);
  return out + "}";
}

namespace {

HtmlPage scan_page(const intensity_data& d) {
  HtmlPage page;
  page.title = trimmed(d.results.title);
  // The fallback names the page only; the title inside the JSON stays empty.
  if (page.title.empty()) page.title = "talvo psi-scan";
  page.data_json = scan_page_data(d);
  page.script = kScanPageJs;
  return page;
}

}  // namespace

std::string scan_page_text(const intensity_data& d) { return html_page_text(scan_page(d)); }

int write_scan_page(const intensity_data& d, const std::string& path) { return write_html_page(path, scan_page(d)); }

}  // namespace talvo
