/*
 * Indexes the peaks of a measured scan against the calculated events of the same run and reports
 * the result as text, table and page. The two profiles and the events are gathered first, the
 * indexer matches them, and the refinement, where asked for, starts from that match; the reports
 * come last because they take both. A file that cannot be written does not stop the others: its
 * name is collected and ends up in the one line returned.
 */
#include "indexing/index_run.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "indexing/axis_symmetry.h"
#include "indexing/calculated_events.h"
#include "indexing/peak_indexing.h"
#include "indexing/peak_page.h"
#include "indexing/peak_report.h"
#include "plot/ps_convert.h"
#include "record/output_paths.h"
#include "util/output_file.h"

namespace talvo {

// A first record shorter than 80 characters is taken whole; without records the title of d stands
// in.
PeakPageHeading peak_page_heading(const intensity_data& d) {
  // The deck's own title: the record's title is replaced in the listing
  // when the primary is strong.
  return {d.in.size() > 0 ? std::string(d.in.record(0).substr(0, 80)) : d.title, d.hp, d.kp, d.lp};
}

namespace {

// The measured scan and the calculated profile of a run, on the grid of
// the scan.
void profiles_of(const intensity_data& d, const SimulationResult& simulation, MeasuredProfile& scan,
                 MeasuredProfile& calculated) {
  scan.psi0 = d.psia;
  // zsw counts points per degree: 20 gives a step of 0.05 degrees. Zero or less gives step 0
  // instead of a division by zero.
  scan.step = d.zsw > 0 ? 1.0 / static_cast<double>(d.zsw) : 0.0;
  scan.value = simulation.measured;
  scan.sigma = d.aintm_sig;
  calculated.psi0 = scan.psi0;
  calculated.step = scan.step;
  calculated.value = simulation.calculated;
  // nstep intervals have nstep + 1 points, so 100 keeps 101 values and a negative nstep keeps
  // none. A shorter profile is left as it is.
  const std::size_t steps = d.nstep < 0 ? 0 : static_cast<std::size_t>(d.nstep) + 1;
  if (calculated.value.size() > steps) calculated.value.resize(steps);
}

// The parameters that move the events, refined where asked (none where not).
std::unique_ptr<Refinement> refine_if_asked(const intensity_data& d, const PeakIndexing& r,
                                            const PeakFinder& finder, const DeckProfile& calculate) {
  // Null means that no refinement was asked for; one that was asked for but could not start is an
  // object carrying its reason.
  std::unique_ptr<Refinement> refined;
  if (d.options.refine_wavelength || d.options.refine_cell) {
    RefineRequest request;
    request.wavelength = d.options.refine_wavelength;
    request.cell = d.options.refine_cell;
    refined = std::make_unique<Refinement>();
    if (r.fit.fitted) {
      *refined = refine_parameters(d, r, finder, calculate, request);
    } else {
      refined->failure = "no offset was fitted, so nothing could be refined.";
    }
  }
  return refined;
}

// The files of the peak indexing: every file complete under its name or
// named, with its cause, among the files the run could not write (listing,
// standard error, exit status).
struct NotedFiles {
  RunResults& results;
  std::string written, failed;
  void note(int err, const std::string& path, const char* kind) {
    // err is 0 for a file written complete; either way the file is also noted in the results.
    std::string& list = err == 0 ? written : failed;
    list += (list.empty() ? "" : ", ") + path;
    note_output_file(results, kind, path, err);
  }
};

// The peak page also as PDF and PNG, like the psi-scan plot; the message
// of the conversion.
std::string convert_peak_page(const intensity_data& d, const std::string& ps, const std::string& base,
                              NotedFiles& files) {
  const Conversion c = convert_postscript_files(ps, d.options.pdf, d.options.png);
  struct Picture {
    const char* kind;
    std::string path;
    bool wanted;
  };
  for (const Picture& p : {Picture{"peaks_pdf", base + ".peaks.pdf", d.options.pdf},
                           Picture{"peaks_png", base + ".peaks.png", d.options.png}}) {
    if (!p.wanted) continue;
    const std::string& path = p.path;
    const char* const kind = p.kind;
    // The conversion names only the pictures it could not write, so a wanted picture absent from
    // that list counts as written. A failed one goes straight to the results and not into
    // files.failed, as the conversion's message is added to the line separately.
    const auto u = std::find_if(c.unwritten.begin(), c.unwritten.end(),
                                [&](const auto& f) { return f.first == path; });
    if (u == c.unwritten.end()) files.note(0, path, kind);
    if (u != c.unwritten.end()) files.results.unwritten.push_back({path, u->second, false, true});
  }
  return c.message;
}

}  // namespace

std::string index_measured_peaks(const intensity_data& d, const SimulationResult& simulation,
                                 const FileNames& names, RunResults& results,
                                 std::FILE* messages, const DeckProfile& calculate) {
  MeasuredProfile scan, calculated;
  profiles_of(d, simulation, scan, calculated);
  const std::vector<CalculatedEvent> events = calculated_events(simulation.pass_events);

  // Has to outlive the matching: its finder is used again for the refinement and for the points of
  // the page.
  auto indexer = std::make_unique<PeakIndexer>();
  IndexingSettings settings;
  const int fold = primary_axis_fold(d);
  // A threefold axis gives a period of 120 degrees; without symmetry about the primary the period
  // is 0, not 360.
  settings.offset.period = fold > 1 ? 360.0 / fold : 0.0;
  const PeakIndexing& r = indexer->index(scan, events, calculated, settings);

  ReportHeading heading;
  heading.title = d.title;
  heading.hp = d.hp;
  heading.kp = d.kp;
  heading.lp = d.lp;
  heading.scan_file = d.scanfile;

  const std::string base = output_base(d.options, names);
  const std::string txt = base + ".peaks.txt", csv = base + ".peaks.csv", ps = base + ".peaks.ps";
  NotedFiles files{results, {}, {}};
  const std::unique_ptr<Refinement> refined = refine_if_asked(d, r, indexer->finder(), calculate);
  // The JSON and the table are filled in even when no files are to be written.
  results.peak_indexing = peak_indexing_json(r, refined.get());
  results.peaks_table = peaks_csv(r);
  const bool writing = d.options.write_files;
  if (writing) files.note(write_whole_file(txt, peaks_report(r, heading, refined.get())), txt, "peaks_report");
  if (writing) files.note(write_whole_file(csv, results.peaks_table), csv, "peaks_csv");
  PagePoints points;
  points.psi = indexer->finder().psi();
  points.value = indexer->finder().values();
  points.background = indexer->finder().background();
  // A background whose length differs from that of the points cannot be paired with them, so the
  // values take its place.
  if (points.background.size() != points.psi.size()) points.background = points.value;
  points.calculated.assign(calculated.value.begin(), calculated.value.end());
  for (std::size_t j = 0; j < calculated.value.size(); ++j) {
    // Each psi is computed from its index, so rounding does not build up along the scan: from 10
    // in steps of 0.05, point 3 stands at 10.15.
    points.calculated_psi.push_back(calculated.psi0 + static_cast<double>(j) * calculated.step);
  }
  // The -1 stands for a page not attempted; the conversion below runs only on 0, since it needs
  // the finished PostScript file.
  const int page = writing ? write_peaks_page(ps, peak_page_heading(d), r, points, refined.get()) : -1;
  if (writing) files.note(page, ps, "peaks_page");
  // The page also as PDF and PNG, like the psi-scan plot.
  std::string conversion;
  if (page == 0 && (d.options.pdf || d.options.png)) conversion = convert_peak_page(d, ps, base, files);

  std::string line = " peak indexing: " + (writing ? files.written : std::string("no files written"));
  if (!files.failed.empty()) line += (files.written.empty() ? "cannot write " : "; cannot write ") + files.failed;
  if (!conversion.empty()) line += "; " + conversion;
  if (r.outcome != IndexingOutcome::indexed) {
    line += std::string("; ") + nothing_to_index(r.outcome);
  }
  // A null stream silences the message only; the caller still gets the line.
  if (messages != nullptr) {
    std::fprintf(messages, "%s\n", line.c_str());
    std::fflush(messages);
  }
  return line;
}

}  // namespace talvo
