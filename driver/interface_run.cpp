// The runs of the public interface (include/talvo/run.hpp, index.hpp): a
// deck run by the engine with its listing on a stream or in memory, the
// results handed back as arrays, failures as talvo::Error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/command_line_extras.h"
#include "driver/engine.h"
#include "driver/talvo.h"
#include "record/file_names.h"
#include "record/intensity_data.h"
#include "talvo/deck_edit.hpp"
#include "talvo/error.hpp"
#include "talvo/index.hpp"
#include "talvo/run.hpp"
#include "util/output_file.h"
#include "util/simd_target.h"
#include "util/thread_count.h"

namespace talvo {

static_assert(max_threads == kMaxThreads);

namespace {

// The instruction set of the settings; Error (ExitStatus::usage) for a name
// this build does not compile or this processor lacks.
SimdTarget chosen_simd(const std::string& name) {
  std::string why;
  const std::optional<SimdTarget> target = simd_target_named(name, why);
  if (!target) throw Error(ExitStatus::usage, "the instruction set \"" + name + "\" " + why);
  return *target;
}

}  // namespace

SimdTarget instruction_set_named(const std::string& name) { return chosen_simd(name); }

RunOptions engine_options(const Deck& deck, const RunSettings& s) {
  RunOptions o = s.extras ? s.extras->options : RunOptions{};
  o.simd = chosen_simd(s.simd);
  o.output_dir = s.directory;
  o.quiet = s.quiet;
  o.csv = s.tables;
  o.pdf = s.pdf;
  o.png = s.png;
  o.html = s.html;
  o.peaks = s.peaks;
  o.refine_wavelength = s.refine_wavelength;
  o.refine_cell = s.refine_cell;
  o.refine_asked = s.refine_asked;
  o.lock_outputs = s.lock_outputs;
  o.threads = s.threads;
  o.write_files = s.write_files;
  o.input_dir = deck.input_folder;
  o.stop_requested = s.cancel;
  o.keep_html = s.html_text;
  o.keep_scan = true;   // the results carry the scan and the summary
  o.azimuthal_reference = s.azimuthal_reference;
  if (s.extras && !o.azimuthal_reference) o.azimuthal_reference = s.extras->edits.overrides.azimuthal_reference;
  if (s.dynamical) {
    o.dynamical = true;
    if (s.surface) {
      if (*s.surface == std::array<int, 3>{0, 0, 0}) throw Error(ExitStatus::usage, "surface 0 0 0 is no plane");
      o.surface = *s.surface;
      o.surface_given = true;
    }
    if (s.thickness_um != 0.0) {
      if (!(s.thickness_um > 0.0 && s.thickness_um < 1e7)) {
        throw Error(ExitStatus::usage, "thickness: a plate's thickness must lie in (0, 1e7) micrometres");
      }
      o.thickness_um = s.thickness_um;
    }
  } else if (s.surface || s.thickness_um != 0.0) {
    throw Error(ExitStatus::usage, std::string(s.surface ? "surface" : "thickness") + " needs dynamical");
  }
  return o;
}

namespace {

// The deck's text with the edits of the command line behind settings
// (--energy, --primary, ...; --write-deck keeps it), or as it stands.
// Throws Error (ExitStatus::usage) for an edit that cannot be made.
std::string edited_deck(const Deck& deck, const RunSettings& settings) {
  if (!settings.extras || !settings.extras->edits.any()) return deck.text;
  std::string error;
  std::optional<std::string> edited = apply_deck_edits(deck.text, settings.extras->edits, error, false);
  if (!edited) throw Error(ExitStatus::usage, error);
  return std::move(*edited);
}

// The engine's results of a run, with the listing kept where no stream was
// given; status as the program's exit status.
struct EngineRun {
  int status = 0;
  std::string listing;
  std::string messages;   // when the settings keep them
  RunResults results;
};

// A stream in memory whose text is kept in out when closed.
class MemoryStream {
 public:
  explicit MemoryStream(bool wanted) : file_(wanted ? open_memstream(&buffer_, &length_) : nullptr) {}
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() { close(nullptr); }
  std::FILE* file() const { return file_; }
  void close(std::string* out) {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    if (out != nullptr) out->assign(buffer_, length_);
    std::free(buffer_);
    buffer_ = nullptr;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t length_ = 0;
  std::FILE* file_;
};

EngineRun run_engine(const Deck& deck, const RunSettings& settings) {
  EngineRun run;
  auto d = std::make_unique<intensity_data>();
  d->options = engine_options(deck, settings);
  const std::string text = edited_deck(deck, settings);
  if (settings.azimuthal_reference) {
    Deck as_run = deck;
    as_run.text = text;
    check_azimuthal_reference(as_run, *settings.azimuthal_reference);
  }
  d->in.load_text(text);
  MemoryStream messages(settings.messages == nullptr);
  if (settings.messages == nullptr) {
    if (messages.file() == nullptr) throw Error(ExitStatus::unwritten, "the run's messages cannot be kept in memory");
    d->options.messages = messages.file();
  } else {
    d->options.messages = settings.messages;
  }
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* memory = settings.listing == nullptr ? open_memstream(&buffer, &length) : nullptr;
  if (settings.listing == nullptr && memory == nullptr) {
    throw Error(ExitStatus::unwritten, "the listing cannot be kept in memory");
  }
  d->out = memory != nullptr ? memory : settings.listing;
  FileNames names;
  run.status = talvo(*d, names);
  if (memory != nullptr) {
    std::fclose(memory);
    run.listing.assign(buffer, length);
    std::free(buffer);
  }
  for (std::FILE** f : {&d->plot, &d->calout}) {   // left open only by a run cut short
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
  messages.close(&run.messages);
  run.results = std::move(d->results);
  return run;
}

// The run's failure as the one line it has said on standard error.
std::string failure_message(const EngineRun& run) {
  const RunResults& r = run.results;
  if (!r.refused.empty()) return r.refused;
  if (r.interrupted) return "the run was interrupted";
  if (run.status == kExitDeckError) return "deck error: " + r.ended;
  std::string message;
  for (const UnwrittenFile& u : r.unwritten) {
    if (!message.empty()) message += "; ";
    message += u.path + " cannot be written: " + u.cause;
  }
  // Otherwise the run's last line for the user (a neutron deck run with
  // dynamical), where the settings kept them.
  if (message.empty() && !run.messages.empty()) {
    std::string_view last = run.messages;
    while (!last.empty() && last.back() == '\n') last.remove_suffix(1);
    last = last.substr(last.find_last_of('\n') == std::string_view::npos ? 0 : last.find_last_of('\n') + 1);
    if (last.starts_with("talvo: ")) last.remove_prefix(7);
    message = last;
  }
  return message;
}

// The listing stream given, after the run: a listing cut short (a full
// disk) is a file not written.
void check_listing(const RunSettings& settings) {
  if (settings.listing == nullptr || settings.quiet) return;
  if (std::fflush(settings.listing) == 0 && std::ferror(settings.listing) == 0) return;
  const int err = errno;
  const std::string which = settings.listing == stdout ? "the listing (standard output)" : "the listing";
  throw Error(ExitStatus::unwritten, which + " cannot be written: " + error_text(err != 0 ? err : EIO));
}

DynamicalScan dynamical_scan_of(DynamicalArrays&& a) {
  DynamicalScan s;
  s.psi = std::move(a.psi);
  s.r_sigma = std::move(a.r_sigma);
  s.r_pi = std::move(a.r_pi);
  s.r_beam = std::move(a.r_beam);
  s.peak_sigma = std::move(a.peak_sigma);
  s.peak_pi = std::move(a.peak_pi);
  s.beams = std::move(a.beams);
  s.hkl = std::move(a.hkl);
  s.geometry = std::move(a.geometry);
  s.r_averaged = std::move(a.r_averaged);
  s.spread = std::move(a.spread);
  for (const DynamicalArrays::Beam& b : a.secondary) s.secondary.push_back({b.psi, b.hkl, b.r_sigma, b.r_pi, b.r_beam});
  return s;
}

}  // namespace

std::optional<double> run_memory_estimate(const Deck& deck, int threads) {
  return run_work_bytes(deck.text, threads);
}

RunResult run(const Deck& deck, const RunSettings& settings) {
  EngineRun engine = run_engine(deck, settings);
  check_listing(settings);   // a lost listing outweighs what the run has said
  if (engine.status != 0) throw Error(engine.status, failure_message(engine), settings.messages != nullptr);
  RunResult r;
  r.messages = std::move(engine.messages);
  RunResults& e = engine.results;
  r.listing = std::move(engine.listing);
  r.events.reserve(e.events.size());
  for (const ListedEvent& x : e.events) r.events.push_back(event_of(x));
  r.events_found = e.events_found;
  r.scan = {std::move(e.scan.psi), std::move(e.scan.calculated), std::move(e.scan.measured)};
  r.summary = std::move(e.summary);
  r.peaks_table = std::move(e.peaks_table);
  for (auto& [kind, path] : e.files) r.files.push_back({kind, path});
  r.work_report = std::move(e.work_report);
  r.html_page = std::move(e.html_page);
  if (!e.dynamical_scan.psi.empty()) r.dynamical = dynamical_scan_of(std::move(e.dynamical_scan));
  return r;
}

EventCount count_events(const Deck& deck, int threads, const std::string& simd) {
  PreparedRun prepared(deck.text, chosen_simd(simd));
  if (!prepared.ok()) throw Error(ExitStatus::deck_error, prepared.message());
  EventCount count;
  count.passes = prepared.passes();
  for (int pass = 0; pass < count.passes; ++pass) {
    const bool ok = prepared.count_pass(pass, [&](const EventPosition& p) {
      count.positions.push_back({pass + 1, {p.h, p.k, p.l}, p.psi, p.intensity});
    }, threads);
    if (!ok) throw Error(ExitStatus::deck_error, prepared.message());
  }
  return count;
}

std::string instruction_set(const std::string& simd) { return simd_target_name(chosen_simd(simd)); }

std::string instruction_set_setting(const char* value, std::string& warning) { return simd_setting(value, warning); }

ScanIndexing index_scan(const Deck& deck, RunSettings settings) {
  settings.peaks = true;
  EngineRun engine = run_engine(deck, settings);
  check_listing(settings);
  if (engine.status != 0) throw Error(engine.status, failure_message(engine), settings.messages != nullptr);
  if (engine.results.peak_indexing.empty()) {
    throw Error(ExitStatus::deck_error, "the deck names no measured scan: there are no peaks to index");
  }
  return {std::move(engine.results.peaks_table), std::move(engine.results.peak_indexing)};
}

}  // namespace talvo
