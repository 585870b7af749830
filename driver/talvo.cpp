#include "driver/talvo.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/crystal_report.h"
#include "driver/listing_tee.h"
#include "driver/override_options.h"
#include "driver/read_deck.h"
#include "driver/scale_factor.h"
#include "driver/work_bound.h"
#include "driver/work_report.h"
#include "indexing/index_run.h"
#include "kernel/chuk.h"
#include "plot/ps_convert.h"
#include "simulation/scan_page.h"
#include "record/messages.h"
#include "record/output_paths.h"
#include "simulation/profile_file.h"
#include "simulation/run_summary.h"
#include "driver/dynamical_scan.h"
#include "simulation/simulate.h"
#include "util/record_layout.h"
#include "record/zeit.h"
#include "util/output_file.h"
#include "util/output_lock.h"

namespace talvo {

namespace {

void banner(intensity_data& d) {
  static const Layout lay{
      "30X,'****  TALVO-99  ****',/,22X,'multiple diffraction in psi-scans: the TALVO authors',/"};
  write_records(d.out, lay, {});
}

// BASE of the files a run writes beside the profile file, also before the
// run has named the profile file (as it will name it).
std::string base_of_outputs(const RunOptions& options, const FileNames& names) {
  FileNames named = names;
  if (trimmed_name(named.calfile).empty()) profile_file_name(named);
  return output_base(options, named);
}

// The lock of the run's output base, where the caller asks for one; false
// (with the message in the listing and in results.refused) when another
// run holds it.
bool lock_outputs(intensity_data& d, const FileNames& names, OutputLock& lock) {
  if (!d.options.lock_outputs || !d.options.write_files) return true;
  const std::string base = base_of_outputs(d.options, names);
  if (lock.take(base + ".lock") != OutputLock::Result::Busy) return true;
  d.results.refused = "another run is writing the output files " + base + ".* (it holds " + base +
                      ".lock): wait until it has ended, or give this run another folder";
  deck_message(d, d.results.refused);
  return false;
}

// The whole run, from the banner to the final timing report.  false: the run ends through the
// error exit (the message has been printed); mark is then where the listing
// stood when the step that ended the run began.
bool run(intensity_data& d, FileNames& names, ListingTee& tee, std::size_t& mark, OutputLock& lock) {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  chuk1();   // the extinction table, before anything is printed
  banner(d);
  zeit(d);
  const Clock::time_point t0 = Clock::now();
  Clock::time_point report_begin = t0, report_end = t0;
  const auto note = [&](std::string_view step = {}) {
    mark = tee.written();
    if (step == "crystal report") report_begin = Clock::now();
    if (step == "search bound") report_end = Clock::now();
  };
  if (!read_and_check_deck(d, names, DeckSteps{true, true}, note)) return false;
  note();
  if (!lock_outputs(d, names, lock)) return false;
  const Clock::time_point t1 = Clock::now();
  const SimulationResult simulation = simulate(d, names);
  if (!simulation.ok) return false;
  // The dynamical psi-scan, while the structure of the run is at hand.
  if (d.options.dynamical && d.radtype != 3) {
    DynamicalRun dynamical = dynamical_run(d);
    dynamical.psi = dynamical_grid(d, dynamical);
    write_dynamical_scan(d, names, dynamical);
  }
  const PhaseTimes times{true, seconds(t0, report_begin) + seconds(report_end, t1),
                         seconds(report_begin, report_end), seconds(t1, Clock::now())};
  d.results.work_report = work_report(simulation.work, group_order(d), times);
  // The indexing of the measured peaks, after the listing and the plot.
  if (d.has_scan == 1 && d.options.peaks) {
    const RunOptions options = d.options;
    index_measured_peaks(d, simulation, names, d.results, d.options.messages, [options](const std::string& deck, MeasuredProfile& profile) {
      return calculated_profile(deck, options, profile);
    });
    note();
    if (stop_requested_now(d)) return false;
  } else if (d.options.refine_asked) {
    std::fprintf(d.options.messages, "talvo: --refine: nothing refined: the run has no measured psi-scan to index\n");
    std::fflush(d.options.messages);
  }
  return true;
}

}  // namespace

bool read_and_check_deck(intensity_data& d, FileNames& names, DeckSteps steps,
                         const std::function<void(std::string_view)>& before_step) {
  const auto step = [&](std::string_view name, auto what) {
    if (before_step) before_step(name);
    return what();
  };
  return step("title", [&] { return read_title(d, d); }) &&
         step("plot name", [&] { return read_plot_name(d, names); }) &&
         (!steps.open_plot || step("plot file", [&] { return open_plot_file(d, names); })) &&
         step("lines 3 to 7", [&] { return read_lines_3_to_7(d, d); }) &&
         step("body", [&] { return read_deck_body(d, names); }) &&
         step("psi range", [&] { return psi_range_ordered(d); }) &&
         step("crystal report", [&] { return crystal_report(d); }) &&
         step("search bound", [&] { return search_within_bounds(d); }) &&
         (!steps.measured || step("measured data", [&] { return measured_data_and_scale(d, names); }));
}

void settle_plot_file(RunIo& d) {
  if (d.plot_file == nullptr) return;
  const std::string path = d.plot_file->path();
  if (d.plot == d.plot_file->file()) d.plot = nullptr;
  const bool keep = d.plot_finished;
  if (keep) d.plot_file->commit();
  if (!keep) d.plot_file->discard();
  if (!d.plot_file->committed()) {
    std::erase_if(d.results.files, [&](const auto& f) { return f.first == "plot" && f.second == path; });
    if (keep) d.results.unwritten.push_back({path, error_text(d.plot_file->error())});
  }
  d.plot_file.reset();
  d.plot_finished = false;
}

namespace {

// The PDF and PNG of the plot page, when it was drawn and written.
void convert_plot(intensity_data& d, const FileNames& names) {
  if (!(d.options.pdf || d.options.png) || !d.results.plot_drawn) return;
  const std::string ps = output_path(d.options, names.plotfile);
  const bool written = std::any_of(d.results.files.begin(), d.results.files.end(),
                                   [&](const auto& f) { return f.first == "plot" && f.second == ps; });
  if (!written) return;
  const Conversion c = convert_postscript_files(ps, d.options.pdf, d.options.png);
  if (!c.message.empty()) std::fprintf(d.options.messages, "talvo: %s\n", c.message.c_str());
  auto failed = [&](const std::string& path) {
    return std::any_of(c.unwritten.begin(), c.unwritten.end(), [&](const auto& u) { return u.first == path; });
  };
  for (const auto& [path, cause] : c.unwritten) d.results.unwritten.push_back({path, cause, false, true});
  for (const auto& [kind, extension] : {std::pair<const char*, const char*>{"pdf", ".pdf"}, {"png", ".png"}}) {
    const bool wanted = kind[1] == 'd' ? d.options.pdf : d.options.png;
    const std::string path = std::filesystem::path(ps).replace_extension(extension).string();
    if (wanted && !failed(path)) d.results.files.emplace_back(kind, path);
  }
}

// Every file that could not be written: in the listing (unless named there
// already) and on standard error, each with its cause.
void report_unwritten(intensity_data& d) {
  static const Layout lay{"/,/,5X,A,/,' the file cannot be written: ',A"};
  for (UnwrittenFile& u : d.results.unwritten) {
    if (!u.listed) write_records(d.out, lay, {u.path, u.cause});
    u.listed = true;
    if (!u.told) std::fprintf(d.options.messages, "talvo: %s cannot be written: %s\n", u.path.c_str(), u.cause.c_str());
    u.told = true;
  }
}

// BASE.json; BASE from the profile file's name, also where the run ended
// before naming it (then as it would have been named).
void summary(intensity_data& d, const FileNames& names, const std::string& status) {
  FileNames named = names;
  if (trimmed_name(named.calfile).empty()) {
    if (trimmed_name(named.plotfile).empty()) return;   // the deck names no file
    profile_file_name(named);
  }
  // Asked for in memory only (the results of a run inside a program).
  if (!d.options.csv || !d.options.write_files) {
    d.results.summary = run_summary_json(d, status);
    return;
  }
  const std::string path = output_base(d.options, named) + ".json";
  note_output_file(d.results, "json", path, write_run_summary(d, path, status, &d.results.summary));
}

}  // namespace

int talvo(intensity_data& d, FileNames& names) {
  d.fprim = 0;
  d.errflag = 0;
  d.zeit_started = 0;
  d.nev_plot = 0;
  d.thsum = 0;
  d.iprim_obs = 0;
  d.sig_iprim_obs = 0;
  d.results = RunResults{};
  d.plot_finished = false;
  std::FILE* const listing = d.out;
  // The listing passes through the tee, which keeps the message that ends a
  // run for standard error and the summary.
  auto tee = std::make_unique<ListingTee>(d.options.quiet ? nullptr : listing);
  if (tee->file() != nullptr) d.out = tee->file();
  std::size_t mark = 0;
  OutputLock lock;
  const bool ok = run(d, names, *tee, mark, lock);
  const std::string ended = ok ? std::string() : tee->message_since(mark);
  if (!ok) d.results.ended = ended.empty() ? "the run ended on an error" : ended;
  // The normal end and the error exit alike release both array groups.
  release_array_groups(d);
  std::fflush(d.out);
  settle_plot_file(d);
  if (ok) convert_plot(d, names);
  // The page kept as text is the page written (made before the page names itself among the files).
  if (ok && d.options.keep_html) d.results.html_page = scan_page_text(d);
  if (ok && d.options.html && d.options.write_files) {
    const std::string html = output_base(d.options, names) + ".html";
    note_output_file(d.results, "html", html, write_scan_page(d, html));
  }
  // A refused run writes nothing of another run's files; an interrupted one
  // no summary of a run that did not end.
  const bool summarised = d.results.refused.empty() && !d.results.interrupted;
  if ((d.options.csv || d.options.keep_scan) && summarised) summary(d, names, ok ? "ok" : tee->last_paragraph());
  for (const std::string& w : d.results.warnings) std::fprintf(d.options.messages, "talvo: warning: %s\n", w.c_str());
  if (!d.results.refused.empty()) {
    std::fprintf(d.options.messages, "talvo: %s\n", d.results.refused.c_str());
  } else if (d.results.interrupted) {
    std::fprintf(d.options.messages, "talvo: the run was interrupted\n");
  } else if (!ok) {
    std::fprintf(d.options.messages, "talvo: deck error: %s\n", d.results.ended.c_str());
  }
  report_unwritten(d);
  std::fflush(d.out);
  tee.reset();
  d.out = listing;
  lock.release();
  if (!d.results.refused.empty()) return kExitUsage;
  if (!d.results.unwritten.empty()) return kExitUnwritten;
  if (ok && d.options.dynamical && d.radtype == 3) {
    std::fprintf(d.options.messages, "talvo: --dynamical computes the diffraction of X-rays; this deck is a neutron deck\n");
    return kExitUsage;
  }
  return ok ? 0 : kExitDeckError;
}

CalculatedDeck calculate_deck(const std::string& deck, std::FILE* listing, int threads,
                              RunWorkspace* workspace, SimdTarget simd, const std::string& input_dir) {
  CalculatedDeck c;
  c.d = std::make_unique<intensity_data>();
  intensity_data& d = *c.d;
  d.in.load_text(deck);
  d.out = listing;
  d.options.quiet = true;
  d.options.threads = threads;
  d.options.input_dir = input_dir;
  d.options.simd = simd;
  d.options.csv = true;   // the listed events are gathered
  d.options.peaks = false;
  auto tee = std::make_unique<ListingTee>(nullptr);
  if (tee->file() != nullptr) d.out = tee->file();
  FileNames names;
  std::size_t mark = 0;
  const auto note = [&](std::string_view = {}) { mark = tee->written(); };
  chuk1();
  c.ok = read_and_check_deck(d, names, DeckSteps{false, true}, note);
  if (c.ok) {
    note();
    c.ok = calculate_scan(d, workspace).ok;
  }
  if (!c.ok) {
    c.message = tee->message_since(mark);
    if (c.message.empty()) c.message = "the run ended on an error";
  }
  std::fflush(d.out);
  tee.reset();
  d.out = listing;
  return c;
}

bool calculated_profile(const std::string& deck, const RunOptions& options, MeasuredProfile& profile) {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) return false;
  CalculatedDeck c = calculate_deck(deck, null, options.threads, nullptr, options.simd, options.input_dir);
  intensity_data* const d = c.d.get();
  const bool ok = c.ok && d->zsw > 0;
  if (ok) {
    profile.psi0 = d->psia;
    profile.step = 1.0 / static_cast<double>(d->zsw);
    const long last = std::min(static_cast<long>(d->nstep), static_cast<long>(d->aint.size()) - 1);
    profile.value.assign(d->aint.begin(), d->aint.begin() + std::max(last + 1, 0L));
    profile.sigma.clear();
  }
  settle_plot_file(*d);
  for (std::FILE** f : {&d->plot, &d->calout}) {
    if (*f != nullptr) {
      std::fclose(*f);
      *f = nullptr;
    }
  }
  std::fclose(null);
  return ok;
}

std::string structure_file_kind(const RecordInput& in) {
  // Lines 3 on of a deck hold numbers, chemical symbols and file names:
  // CIF tags and loops, or PDB records there mark a structure file.
  int cif = 0, mmcif = 0, pdb = 0;
  bool data_block = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::string_view r = in.record(i);
    while (!r.empty() && (r.front() == ' ' || r.front() == '\t')) r.remove_prefix(1);
    if (r.starts_with("data_")) data_block = true;
    if (i < 2) continue;
    if (r.starts_with("_atom_site.") || r.starts_with("_cell.") || r.starts_with("_entry.")) ++mmcif;
    if ((r.size() > 1 && r[0] == '_' && std::isalpha(static_cast<unsigned char>(r[1]))) ||
        r.starts_with("loop_") || r.starts_with("data_")) {
      ++cif;
    }
    const std::string_view raw = in.record(i);
    for (const char* tag : {"ATOM  ", "HETATM", "CRYST1", "SCALE1", "ORIGX1", "REMARK", "HEADER"}) {
      if (raw.starts_with(tag)) ++pdb;
    }
  }
  if (data_block && mmcif > 0) return "mmCIF";
  if ((data_block && cif > 0) || cif >= 2) return "CIF";
  if (pdb >= 2) return "PDB";
  return "";
}

}  // namespace talvo
