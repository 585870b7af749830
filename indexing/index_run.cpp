#include "indexing/index_run.h"

#include <fstream>
#include <memory>

#include "indexing/calculated_events.h"
#include "indexing/peak_indexing.h"
#include "indexing/peak_page.h"
#include "indexing/peak_report.h"
#include "plot/ps_convert.h"
#include "record/output_paths.h"

namespace talvo {

namespace {

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << text;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string index_measured_peaks(intensity_data& d, const FileNames& names, std::FILE* messages) {
  MeasuredProfile scan;
  scan.psi0 = d.psia;
  scan.step = d.zsw > 0 ? 1.0 / static_cast<double>(d.zsw) : 0.0;
  scan.value = d.aintm_kept;
  scan.sigma = d.aintm_sig;
  MeasuredProfile calculated;
  calculated.psi0 = scan.psi0;
  calculated.step = scan.step;
  calculated.value = d.aint_kept;
  const std::size_t steps = d.nstep < 0 ? 0 : static_cast<std::size_t>(d.nstep) + 1;
  if (calculated.value.size() > steps) calculated.value.resize(steps);
  const std::vector<CalculatedEvent> events = calculated_events(d.pass_events);

  auto indexer = std::make_unique<PeakIndexer>();
  const PeakIndexing& r = indexer->index(scan, events, calculated);

  ReportHeading heading;
  heading.title = d.title;
  heading.hp = d.hp;
  heading.kp = d.kp;
  heading.lp = d.lp;
  heading.scan_file = d.scanfile;

  const std::string base = output_base(d.options, names);
  const std::string txt = base + ".peaks.txt", csv = base + ".peaks.csv", ps = base + ".peaks.ps";
  std::string written, failed;
  auto note = [&](bool ok, const std::string& path, const char* kind) {
    std::string& list = ok ? written : failed;
    list += (list.empty() ? "" : ", ") + path;
    if (ok) d.results.files.emplace_back(kind, path);
  };
  note(write_text(txt, peaks_report(r, heading)), txt, "peaks_report");
  note(write_text(csv, peaks_csv(r)), csv, "peaks_csv");
  PagePoints points;
  points.psi = indexer->finder().psi();
  points.value = indexer->finder().values();
  points.background = indexer->finder().background();
  if (points.background.size() != points.psi.size()) points.background = points.value;
  const bool page = write_peaks_page(d, ps, r, points);
  note(page, ps, "peaks_page");
  // The page also as PDF and PNG, like the psi-scan plot.
  std::string conversion;
  if (page && (d.options.pdf || d.options.png)) {
    conversion = convert_postscript(ps, d.options.pdf, d.options.png);
    if (conversion.empty()) {
      if (d.options.pdf) note(true, base + ".peaks.pdf", "peaks_pdf");
      if (d.options.png) note(true, base + ".peaks.png", "peaks_png");
    }
  }

  std::string line = " peak indexing: " + written;
  if (!failed.empty()) line += (written.empty() ? "cannot write " : "; cannot write ") + failed;
  if (!conversion.empty()) line += "; " + conversion;
  if (r.outcome != IndexingOutcome::indexed) {
    line += std::string("; ") + nothing_to_index(r.outcome);
  }
  if (messages != nullptr) {
    std::fprintf(messages, "%s\n", line.c_str());
    std::fflush(messages);
  }
  return line;
}

}  // namespace talvo
