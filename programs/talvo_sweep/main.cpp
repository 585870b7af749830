// talvo-sweep: runs talvo over a grid of energies (or wavelengths) and
// primary reflections, merges the results and draws the event map.
//
//   talvo-sweep run DECK --out DIR [--energy LIST | --wavelength LIST]
//               [--primary "H K L"]... [--drumin auto|deck|I]
//               [--engine local|slurm] [--jobs N] [--chunk N]
//               [--submit [--wait]] [--talvo PATH]
//   talvo-sweep --version
//   talvo-sweep merge DIR
//   talvo-sweep map DIR [--threshold I] [--min-width W] [--margin M]
//               [--wavelength-axis] [--pdf] [--png]
//   talvo-sweep point [--talvo PATH] DIR INDEX...   (run by the engines)
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "programs/talvo_sweep/csv_table.h"
#include "programs/talvo_sweep/dispersion.h"
#include "programs/talvo_sweep/engines.h"
#include "programs/talvo_deck/listing_threshold.h"
#include "programs/talvo_sweep/event_map.h"
#include "programs/talvo_sweep/folder_lock.h"
#include "programs/talvo_sweep/merge.h"
#include "programs/talvo_sweep/plan.h"
#include "programs/talvo_sweep/plan_html.h"
#include "programs/talvo_sweep/plan_map.h"
#include "programs/talvo_sweep/point_deck.h"
#include "programs/talvo_sweep/point_runner.h"
#include "programs/talvo_sweep/process.h"
#include "programs/talvo_sweep/sweep_grid.h"
#include "util/shortest_decimal.h"

#if __has_include("plot/ps_convert.h")
#include "plot/ps_convert.h"
#define TALVO_SWEEP_HAS_CONVERT 1
#endif

namespace fs = std::filesystem;
using namespace talvo::sweep;

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

namespace {

// The largest grid a sweep holds, and the most its point decks may take.
constexpr std::size_t kMaxPoints = 100000;
constexpr double kMaxDeckBytes = 4.0 * 1024 * 1024 * 1024;

constexpr const char* kUsage =
    "usage: talvo-sweep run DECK --out DIR [--energy START:STOP:STEP | --energy E1,E2,...\n"
    "                   | --wavelength START:STOP:STEP | --wavelength L1,L2,...]\n"
    "                   [--primary \"H K L\"]... [--drumin auto|deck|I]\n"
    "                   [--dispersion FILE]\n"
    "                   [--engine local|slurm] [--jobs N] [--chunk N]\n"
    "                   [--submit [--wait]] [--talvo PATH]\n"
    "       talvo-sweep plan DECK --energy START:STOP:STEP --out DIR [--psi FROM TO]\n"
    "                   [--primary \"H K L\"] [--dispersion FILE] [--threshold I]\n"
    "                   [--min-width W] [--margin M] [--at-psi PSI]... [--pdf] [--png]\n"
    "                   [--html]\n"
    "       talvo-sweep merge DIR\n"
    "       talvo-sweep map DIR [--threshold I] [--min-width W] [--margin M]\n"
    "                   [--wavelength-axis] [--pdf] [--png] [--html]\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "talvo-sweep: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "talvo-sweep: %s\n", message.c_str());
  return 2;
}

bool parse_count(const std::string& text, int& v) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > 1000000) return false;
  v = static_cast<int>(n);
  return true;
}

bool parse_real(const std::string& text, double& v) {
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && std::isfinite(v);
}

// An executable file named by a path, or found on PATH.
std::string find_program(const std::string& name) {
  std::error_code ec;
  if (name.find('/') != std::string::npos) {
    return fs::is_regular_file(name, ec) && ::access(name.c_str(), X_OK) == 0
               ? fs::absolute(name, ec).string()
               : std::string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    if (end > at && fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return fs::absolute(candidate, ec).string();
    at = end + 1;
  }
  return {};
}

// The talvo program: --talvo, else $TALVO_PROGRAM, else beside this
// program, else on PATH.
std::string talvo_program(const std::string& option, std::string& error) {
  std::string want = option;
  if (want.empty()) {
    if (const char* env = std::getenv("TALVO_PROGRAM"); env != nullptr && *env != '\0') want = env;
  }
  if (!want.empty()) {
    const std::string found = find_program(want);
    if (found.empty()) error = "the talvo program " + want + " cannot be run";
    return found;
  }
  const std::string beside = (fs::path(own_folder()) / "talvo").string();
  std::error_code ec;
  if (!own_folder().empty() && fs::is_regular_file(beside, ec)) return beside;
  const std::string found = find_program("talvo");
  if (found.empty()) error = "no talvo program beside talvo-sweep or on PATH (give --talvo PATH)";
  return found;
}

std::optional<std::vector<SweepPoint>> load_manifest(const std::string& dir, std::string& error) {
  auto text = read_file((fs::path(dir) / "manifest.csv").string());
  if (!text) {
    error = "no manifest.csv in " + dir + ": not a sweep folder";
    return std::nullopt;
  }
  auto points = parse_manifest(*text, error);
  if (!points) error = (fs::path(dir) / "manifest.csv").string() + ": " + error;
  return points;
}

// The summary of a merge; a table that could not be written is said after
// it (status 2), so that what the points did is never lost.
int report(const MergeSummary& s, int total, int skipped) {
  std::printf("talvo-sweep: %d points: %d ok, %d failed, %d missing", total, s.ok, s.failed,
              s.missing);
  if (skipped > 0) std::printf(" (%d complete before this run, skipped)", skipped);
  std::printf("\n");
  for (const auto& f : s.failures) std::printf("  %s\n", f.c_str());
  std::fflush(stdout);
  if (!s.error.empty()) return fail(s.error);
  return s.failed + s.missing == 0 ? 0 : 1;
}

// The folder's lock for a program that writes into it; false with the
// message when another holds it.
bool take_folder_lock(const std::string& dir, FileLock& lock, std::string& error) {
  switch (lock.take(folder_lock_path(dir), error)) {
    case FileLock::Result::Taken: return true;
    case FileLock::Result::Busy: error = folder_busy_message(dir); return false;
    case FileLock::Result::Error: return false;
  }
  return false;
}

int command_merge(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("merge takes one folder");
  const std::string dir = fs::absolute(args[0]).string();
  std::string error;
  auto points = load_manifest(dir, error);
  if (!points) return fail(error);
  FileLock lock;
  if (!take_folder_lock(dir, lock, error)) return fail(error);
  return report(merge_sweep(dir, *points), static_cast<int>(points->size()), 0);
}

int command_point(const std::vector<std::string>& args) {
  std::string talvo_option;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--talvo" && i + 1 < args.size()) {
      talvo_option = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() < 2) return usage_error("point takes a folder and point numbers");
  const std::string dir = fs::absolute(rest[0]).string();
  std::string error;
  auto points = load_manifest(dir, error);
  if (!points) return fail(error);
  const std::string talvo = talvo_program(talvo_option, error);
  if (talvo.empty()) return fail(error);
  int failed = 0;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    int index = 0;
    if (!parse_count(rest[i], index) || index > static_cast<int>(points->size()))
      return fail("no point " + rest[i] + " in " + dir);
    bool skipped = false;
    const auto state = run_point(dir, (*points)[static_cast<std::size_t>(index - 1)], talvo, skipped).state;
    // A point another process computes is its business.
    if (state != PointState::Ok && state != PointState::Busy) ++failed;
  }
  return failed == 0 ? 0 : 1;
}

int command_run(const std::vector<std::string>& args) {
  std::string deck_path, out, energy, wavelength, engine = "local", talvo_option;
  std::string drumin_option = "auto", dispersion_file;
  float drumin_given = 0;
  std::vector<Primary> primaries;
  int jobs = 0, chunk = 1;
  bool submit = false, wait = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--out") {
      if (!value(out)) return usage_error("--out needs a folder");
    } else if (a == "--energy") {
      if (!value(energy)) return usage_error("--energy needs a list of energies");
    } else if (a == "--wavelength") {
      if (!value(wavelength)) return usage_error("--wavelength needs a list of wavelengths");
    } else if (a == "--primary") {
      if (!value(v)) return usage_error("--primary needs \"H K L\"");
      auto p = parse_primary(v);
      if (!p) return usage_error("\"" + v + "\" is not a reflection \"H K L\"");
      primaries.push_back(*p);
    } else if (a == "--drumin") {
      double x = 0;
      if (!value(drumin_option) ||
          (drumin_option != "auto" && drumin_option != "deck" &&
           !(parse_real(drumin_option, x) && x > 0 && x <= 1e30)))
        return usage_error("--drumin is auto, deck or a listing threshold above 0 and at most 1e30");
      drumin_given = static_cast<float>(x);
    } else if (a == "--dispersion") {
      if (!value(dispersion_file)) return usage_error("--dispersion needs a file of lines \"energy_keV type f' f''\"");
    } else if (a == "--engine") {
      if (!value(engine) || (engine != "local" && engine != "slurm"))
        return usage_error("--engine is local or slurm");
    } else if (a == "--jobs") {
      if (!value(v) || !parse_count(v, jobs)) return usage_error("--jobs needs a positive number");
    } else if (a == "--chunk") {
      if (!value(v) || !parse_count(v, chunk)) return usage_error("--chunk needs a positive number");
    } else if (a == "--submit") {
      submit = true;
    } else if (a == "--wait") {
      wait = true;
    } else if (a == "--talvo") {
      if (!value(talvo_option)) return usage_error("--talvo needs the path of talvo");
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (deck_path.empty()) {
      deck_path = a;
    } else {
      return usage_error("more than one deck: " + deck_path + ", " + a);
    }
  }
  if (deck_path.empty()) return usage_error("no deck");
  if (out.empty()) return usage_error("no --out folder");
  if (!energy.empty() && !wavelength.empty()) return usage_error("--energy or --wavelength, not both");
  if (wait && !submit) return usage_error("--wait goes with --submit");
  if (engine == "local" && (submit || wait)) return usage_error("--submit belongs to --engine slurm");

  std::string error;
  auto text = read_file(deck_path, &error);
  if (!text) return fail("cannot read the deck " + deck_path + ": " + error);
  auto deck = read_deck_template(*text, error);
  if (!deck) return fail(deck_path + ": " + error);

  // The wavelengths of the grid.
  std::vector<double> lambdas;
  const bool sweep_wavelength = !energy.empty() || !wavelength.empty();
  if (sweep_wavelength) {
    if (!single_line(*deck))
      return fail(deck_path + ": the radiation is " + radiation_name(*deck) +
                  "; an energy or wavelength sweep needs a monochromated or neutron line "
                  "(sweep primaries instead)");
    auto values = parse_value_list(energy.empty() ? wavelength : energy, error);
    if (values.empty()) return usage_error(error);
    for (double x : values) {
      if (!(x > 0)) return usage_error("energies and wavelengths must be positive");
      lambdas.push_back(energy.empty() ? x : kHcKeVAngstrom / x);
    }
  } else {
    lambdas.push_back(deck->lam1 > 0 ? deck->lam1 : 0.0);
  }
  if (primaries.empty()) primaries.push_back(deck->primary);
  std::optional<DispersionTable> table;
  DispersionSource source;
  if (!dispersion_file.empty()) {
    auto table_text = read_file(dispersion_file, &error);
    if (!table_text) return fail("cannot read the dispersion table " + dispersion_file + ": " + error);
    table = parse_dispersion_table(*table_text, dispersion_file, error);
    if (!table) return fail(error);
    source.table = &*table;
  }
  // X-rays of each energy get f' and f'' of that energy; neutrons keep
  // their scattering lengths.
  const bool own_dispersion = sweep_wavelength && deck->radiation == Radiation::Monochromated;
  if (!dispersion_file.empty() && !own_dispersion)
    return usage_error("--dispersion belongs to an energy or wavelength sweep of X-rays");
  std::vector<std::vector<TypeDispersion>> dispersion_of(lambdas.size());
  if (own_dispersion) {
    for (std::size_t i = 0; i < lambdas.size(); ++i) {
      for (const std::string& name : deck->type_names) {
        auto v = source.at(name, kHcKeVAngstrom / lambdas[i], error);
        if (!v) return fail(deck_path + ": " + error);
        dispersion_of[i].push_back({static_cast<float>(v->fp), static_cast<float>(v->fpp)});
      }
    }
  }
  // The grid is bounded before anything is written.
  if (static_cast<double>(lambdas.size()) * static_cast<double>(primaries.size()) >
      static_cast<double>(kMaxPoints))
    return fail("the grid has " + std::to_string(lambdas.size()) + " energies (or wavelengths) x " +
                std::to_string(primaries.size()) + " primaries = " +
                std::to_string(lambdas.size() * primaries.size()) + " points; a sweep holds at most " +
                std::to_string(kMaxPoints) + ": split it into several sweeps");
  const double deck_bytes = static_cast<double>(text->size() + 200) *
                            static_cast<double>(lambdas.size() * primaries.size());
  if (deck_bytes > kMaxDeckBytes)
    return fail("the decks of the grid would take " + std::to_string(static_cast<long long>(deck_bytes / 1048576)) +
                " MB, more than the " + std::to_string(static_cast<long long>(kMaxDeckBytes / 1048576)) +
                " MB a sweep may write: fewer points, or a smaller deck");

  const std::string dir = fs::absolute(out).string();
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "points", ec);
  if (ec) return fail("cannot create " + dir + ": " + ec.message());
  // One runner at a time: the lock is held to the end of this run.
  FileLock lock;
  if (!take_folder_lock(dir, lock, error)) return fail(error);
  if (struct statvfs v{}; ::statvfs(dir.c_str(), &v) == 0) {
    const double free_bytes = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
    if (deck_bytes > free_bytes)
      return fail("the decks of the grid would take " +
                  std::to_string(static_cast<long long>(deck_bytes / 1048576)) + " MB, more than the " +
                  std::to_string(static_cast<long long>(free_bytes / 1048576)) + " MB free in " + dir);
  }

  // The measured-data file, copied into the sweep folder, where talvo runs.
  std::string scan_name;
  if (deck->scanfile_line) {
    fs::path source = deck->scanfile;
    if (!fs::is_regular_file(source, ec)) source = fs::path(deck_path).parent_path() / deck->scanfile;
    if (!fs::is_regular_file(source, ec))
      return fail(deck_path + ": the measured-data file " + deck->scanfile +
                  " is found neither in the current folder nor beside the deck");
    scan_name = source.filename().string();
    const fs::path copy = fs::path(dir) / scan_name;
    auto data = read_file(source.string(), &error);
    if (!data) return fail("cannot read " + source.string() + ": " + error);
    if (read_file(copy.string()) != data && !write_file_atomically(copy.string(), *data, &error))
      return fail(error);
  }

  std::vector<SweepPoint> points;
  std::vector<const std::vector<TypeDispersion>*> point_dispersion;
  for (const Primary& p : primaries) {
    for (std::size_t li = 0; li < lambdas.size(); ++li) {
      const double lam = lambdas[li];
      point_dispersion.push_back(own_dispersion ? &dispersion_of[li] : nullptr);
      SweepPoint sp;
      sp.index = static_cast<int>(points.size()) + 1;
      sp.wavelength = lam;
      sp.energy = lam > 0 ? kHcKeVAngstrom / lam : 0.0;
      sp.primary = p;
      sp.deck = "points/" + point_name(sp.index) + ".deck";
      points.push_back(sp);
    }
  }
  // A folder holds one sweep: a rerun must ask for the same points.
  const std::string manifest = manifest_text(points);
  const fs::path manifest_path = fs::path(dir) / "manifest.csv";
  if (auto old = read_file(manifest_path.string()); old && *old != manifest)
    return fail(dir + " holds another sweep (its manifest.csv differs): choose another --out folder");
  // The listing threshold of each point: given, the deck's, or (auto)
  // chosen by the quick count of talvo-deck for the point's own deck, so
  // that no point overruns the listing's room.
  int counted = 0;
  for (const auto& p : points) {
    const auto* disp = point_dispersion[static_cast<std::size_t>(p.index - 1)];
    const std::string plot = point_name(p.index) + ".ps";
    const std::string path = (fs::path(dir) / p.deck).string();
    std::optional<float> drumin;
    if (drumin_option != "deck" && drumin_option != "auto") drumin = drumin_given;
    if (auto old = read_file(path)) {
      // A deck written before: with auto, its threshold is the one counted then.
      if (drumin_option == "auto") {
        std::string ignored;
        if (auto t = read_deck_template(*old, ignored)) drumin = t->drumin;
      }
      if (*old != point_deck_text(*deck, p, sweep_wavelength, plot, scan_name, drumin, disp))
        return fail(path + " differs from the deck this run would write: " + dir +
                    " holds a sweep of another deck (or another --drumin); choose another --out folder");
      continue;
    }
    if (drumin_option == "auto") {
      const auto choice = talvo::deck::choose_listing_threshold(
          point_deck_text(*deck, p, sweep_wavelength, plot, scan_name, std::nullopt, disp));
      // A deck the quick count cannot run keeps its threshold; its run says why.
      if (choice.counted) {
        drumin = static_cast<float>(choice.drumin);
        ++counted;
      }
    }
    if (!write_file_atomically(path, point_deck_text(*deck, p, sweep_wavelength, plot, scan_name, drumin, disp),
                               &error))
      return fail(error);
  }
  if (!write_file_atomically(manifest_path.string(), manifest, &error)) return fail(error);

  std::vector<int> todo;
  int skipped = 0;
  for (const auto& p : points) {
    if (read_point_outcome(dir, p.index).state == PointState::Ok) {
      ++skipped;
    } else {
      todo.push_back(p.index);
    }
  }
  // Points still computed by another process (the jobs of an earlier run
  // that was stopped, or of a Slurm array still running) are not run twice.
  std::string busy;
  int nbusy = 0;
  for (int i : todo) {
    if (!held_elsewhere(point_lock_path(dir, i))) continue;
    if (++nbusy <= 10) busy += (busy.empty() ? "" : ", ") + std::to_string(i);
  }
  if (nbusy > 0)
    return fail(std::string(nbusy == 1 ? "point " : "points ") + busy +
                (nbusy > 10 ? " and " + std::to_string(nbusy - 10) + " more" : std::string()) +
                " of " + dir + (nbusy == 1 ? " is" : " are") +
                " being computed by another process (the jobs of an earlier run that was stopped, "
                "or of a Slurm array still running): wait until they end, or stop them, and run "
                "this command again");
  EngineSetup setup;
  setup.dir = dir;
  setup.sweep = (fs::path(own_folder()) / "talvo-sweep").string();
  if (own_folder().empty() || !fs::is_regular_file(setup.sweep, ec)) {
    return fail("cannot find the talvo-sweep program itself");
  }
  setup.talvo = talvo_program(talvo_option, error);
  if (setup.talvo.empty()) return fail(error);
  std::printf("talvo-sweep: %zu points in %s, %zu to run\n", points.size(), dir.c_str(), todo.size());
  if (own_dispersion)
    std::printf("talvo-sweep: f' and f'' of each energy from %s\n", source.describe().c_str());
  if (counted > 0)
    std::printf("talvo-sweep: the listing threshold drumin of %d point decks chosen by a quick count "
                "of their events (--drumin deck keeps the deck's)\n", counted);
  std::fflush(stdout);

  if (engine == "local") {
    if (jobs == 0) {
      const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
      jobs = n > 0 ? static_cast<int>(n) : 1;
    }
    error = run_local(setup, todo, jobs);
    if (!error.empty()) return fail(error);
  } else {
    error = run_slurm(setup, todo, static_cast<int>(points.size()), chunk, submit, wait);
    if (!error.empty()) return fail(error);
    if (!(submit && wait)) {
      if (submit) std::printf("talvo-sweep: when the job has ended: talvo-sweep merge %s\n", dir.c_str());
      return 0;
    }
  }
  return report(merge_sweep(dir, points), static_cast<int>(points.size()), skipped);
}

// DIR/map.html of a plan: the page and the windows of DIR/windows.csv.
bool write_map_html(const std::string& dir, const PlanPage& page, std::string& error) {
  const std::string windows = (fs::path(dir) / "windows.csv").string();
  auto text = read_file(windows, &error);
  if (!text) {
    error = "cannot read " + windows + ": " + error;
    return false;
  }
  const std::string path = (fs::path(dir) / "map.html").string();
  if (const int err = write_plan_html(path, page, *text); err != 0) {
    error = "cannot write " + path + ": " + std::strerror(err);
    return false;
  }
  std::printf("page: %s\n", path.c_str());
  return true;
}

int command_map(const std::vector<std::string>& args) {
  std::string dir;
  WindowRequest request;
  bool by_wavelength = false, pdf = false, png = false, html = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto real = [&](double& into) { return i + 1 < args.size() && parse_real(args[++i], into); };
    if (a == "--threshold") {
      if (!real(request.threshold)) return usage_error("--threshold needs a number");
    } else if (a == "--min-width") {
      if (!real(request.min_width) || request.min_width < 0)
        return usage_error("--min-width needs a number of degrees, not below 0");
    } else if (a == "--margin") {
      if (!real(request.margin) || request.margin < 0)
        return usage_error("--margin needs a number of degrees, not below 0");
    } else if (a == "--wavelength-axis") {
      by_wavelength = true;
    } else if (a == "--pdf") {
      pdf = true;
    } else if (a == "--png") {
      png = true;
    } else if (a == "--html") {
      html = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return usage_error("map takes one folder");
    }
  }
  if (dir.empty()) return usage_error("no folder");
  std::string error;
  FileLock lock;
  if (is_plan_folder(dir)) {
    // A finished plan: its page again, from its tables.
    if (!take_folder_lock(dir, lock, error)) return fail(error);
    auto page = read_plan_page(dir, error);
    if (!page) return fail(error);
    const std::string ps = (fs::path(dir) / "map.ps").string();
    if (const int err = write_plan_page(ps, *page); err != 0)
      return fail("cannot write " + ps + ": " + std::strerror(err));
    std::printf("map: %s\n", ps.c_str());
    if (html && !write_map_html(dir, *page, error)) return fail(error);
    if (pdf || png) {
#ifdef TALVO_SWEEP_HAS_CONVERT
      const std::string why = talvo::convert_postscript(ps, pdf, png);
      if (!why.empty()) return fail(why);
#else
      return fail("this build cannot convert PostScript to PDF or PNG");
#endif
    }
    return 0;
  }
  if (html)
    return fail("--html draws the page of a plan; " + dir + " holds a sweep of runs, whose map is map.ps alone");
  if (fs::exists(fs::path(dir) / "manifest.csv") && !take_folder_lock(dir, lock, error)) return fail(error);
  auto map = load_sweep_map(dir, by_wavelength, error);
  if (!map) return fail(error);
  if (!map->incomplete.empty()) {
    // Nothing is known of the psi values at the missing energies: a window
    // read off the rest would be a guess.
    std::fprintf(stderr, "talvo-sweep: %s\n", incomplete_message(dir, *map).c_str());
    return 1;
  }
  request.psi_from = map->psi_from;
  request.psi_to = map->psi_to;
  const auto windows = event_free_windows(map->events, request);
  const fs::path folder(dir);
  if (!write_file_atomically((folder / "windows.csv").string(), windows_csv(windows), &error))
    return fail(error);
  const std::string ps = (folder / "map.ps").string();
  if (const int err = write_map_postscript(ps, *map, windows, request); err != 0)
    return fail("cannot write " + ps + ": " + std::strerror(err));
  std::fputs(windows_table(windows, request).c_str(), stdout);
  std::printf("map: %s\n", ps.c_str());
  if (pdf || png) {
#ifdef TALVO_SWEEP_HAS_CONVERT
    const std::string why = talvo::convert_postscript(ps, pdf, png);
    if (!why.empty()) return fail(why);
#else
    return fail("this build cannot convert PostScript to PDF or PNG");
#endif
  }
  return 0;
}

int command_plan(const std::vector<std::string>& args) {
  std::string deck_path, out, energy, dispersion_file;
  std::optional<Primary> primary;
  std::optional<std::pair<float, float>> psi;
  PlanRequest request;
  bool pdf = false, png = false, html = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    auto real = [&](double& into) { return i + 1 < args.size() && parse_real(args[++i], into); };
    std::string v;
    if (a == "--out") {
      if (!value(out)) return usage_error("--out needs a folder");
    } else if (a == "--energy") {
      if (!value(energy)) return usage_error("--energy needs START:STOP:STEP");
    } else if (a == "--primary") {
      if (!value(v)) return usage_error("--primary needs \"H K L\"");
      primary = parse_primary(v);
      if (!primary) return usage_error("\"" + v + "\" is not a reflection \"H K L\"");
    } else if (a == "--psi") {
      double from = 0, to = 0;
      if (!real(from) || !real(to) || !(from < to) || to - from > 360 || std::fabs(from) > 360 ||
          std::fabs(to) > 720)
        return usage_error("--psi needs FROM TO in degrees, FROM below TO, at most 360 apart");
      psi = std::make_pair(static_cast<float>(from), static_cast<float>(to));
    } else if (a == "--dispersion") {
      if (!value(dispersion_file)) return usage_error("--dispersion needs a file of lines \"energy_keV type f' f''\"");
    } else if (a == "--threshold") {
      if (!real(request.windows.threshold)) return usage_error("--threshold needs a number");
    } else if (a == "--min-width") {
      if (!real(request.windows.min_width) || request.windows.min_width < 0)
        return usage_error("--min-width needs a number of degrees, not below 0");
    } else if (a == "--margin") {
      if (!real(request.windows.margin) || request.windows.margin < 0)
        return usage_error("--margin needs a number of degrees, not below 0");
    } else if (a == "--at-psi") {
      double x = 0;
      if (!real(x) || std::fabs(x) > 720) return usage_error("--at-psi needs a psi in degrees");
      request.at_psi.push_back(x);
    } else if (a == "--pdf") {
      pdf = true;
    } else if (a == "--png") {
      png = true;
    } else if (a == "--html") {
      html = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (deck_path.empty()) {
      deck_path = a;
    } else {
      return usage_error("more than one deck: " + deck_path + ", " + a);
    }
  }
  if (deck_path.empty()) return usage_error("no deck");
  if (out.empty()) return usage_error("no --out folder");
  if (energy.empty()) return usage_error("plan needs --energy START:STOP:STEP");
  std::string error;
  auto text = read_file(deck_path, &error);
  if (!text) return fail("cannot read the deck " + deck_path + ": " + error);
  auto deck = read_deck_template(*text, error);
  if (!deck) return fail(deck_path + ": " + error);
  if (!single_line(*deck))
    return fail(deck_path + ": the radiation is " + radiation_name(*deck) +
                "; a plan over energies needs a monochromated or neutron line");
  request.energies = parse_value_list(energy, error);
  if (request.energies.empty()) return usage_error(error);
  for (std::size_t i = 0; i < request.energies.size(); ++i) {
    if (!(request.energies[i] > 0)) return usage_error("energies must be positive");
    if (i > 0 && !(request.energies[i] > request.energies[i - 1]))
      return usage_error("the energies of a plan must increase");
  }
  std::optional<DispersionTable> table;
  if (!dispersion_file.empty()) {
    if (deck->radiation != Radiation::Monochromated)
      return usage_error("--dispersion belongs to an energy or wavelength sweep of X-rays");
    auto table_text = read_file(dispersion_file, &error);
    if (!table_text) return fail("cannot read the dispersion table " + dispersion_file + ": " + error);
    table = parse_dispersion_table(*table_text, dispersion_file, error);
    if (!table) return fail(error);
    request.dispersion.table = &*table;
  }
  request.deck = *deck;
  request.primary = primary;
  request.psi = psi;
  const std::string dir = fs::absolute(out).string();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir + ": " + ec.message());
  FileLock lock;
  if (!take_folder_lock(dir, lock, error)) return fail(error);
  auto result = run_plan(request, error);
  if (!result) return fail(deck_path + ": " + error);
  if (!write_plan_files(dir, request, *result, error)) return fail(error);
  // The page: the calculated intensity over psi and energy, the windows,
  // the primary over the energy.
  // The values as the tables give them, so that map of the finished plan
  // draws the same page.
  auto as_written = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
  PlanPage page;
  page.primary = primary.value_or(deck->primary);
  for (double e : result->energies) page.energies.push_back(as_written(plan_number(e)));
  for (int j = 0; j <= result->nstep; ++j)
    page.psi.push_back(as_written(talvo::shortest_decimal(plan_psi(*result, j))));
  page.intensity = result->profile;
  for (float v : result->intensity) page.primary_intensity.push_back(as_written(talvo::shortest_decimal(v)));
  std::vector<PsiWindow> windows;
  for (const PlanWindow& w : result->windows) windows.push_back(rounded_inward(w.window));
  page.windows = windows;
  page.psi_from = result->psia;
  page.psi_to = result->psie;
  WindowRequest wr = request.windows;
  wr.psi_from = result->psia;
  wr.psi_to = result->psie;
  const std::string ps = (fs::path(dir) / "map.ps").string();
  if (const int err = write_plan_page(ps, page); err != 0)
    return fail("cannot write " + ps + ": " + std::strerror(err));
  if (html && !write_map_html(dir, page, error)) return fail(error);
  std::printf("talvo-sweep: %zu energies from %s to %s keV; f' and f'' of each energy from %s\n",
              result->energies.size(), format_value(result->energies.front()).c_str(),
              format_value(result->energies.back()).c_str(),
              deck->radiation == Radiation::Monochromated ? request.dispersion.describe().c_str()
                                                          : "the deck (neutrons)");
  std::fputs(windows_table(windows, wr).c_str(), stdout);
  std::printf("plan: %s\n", dir.c_str());
  if (pdf || png) {
#ifdef TALVO_SWEEP_HAS_CONVERT
    std::vector<std::string> pages = {ps};
    for (double x : request.at_psi) {
      std::string g = glitch_file_name(x);
      g.replace(g.size() - 4, 4, ".ps");
      pages.push_back((fs::path(dir) / g).string());
    }
    for (const std::string& page_ps : pages) {
      const std::string why = talvo::convert_postscript(page_ps, pdf, png);
      if (!why.empty()) return fail(why);
    }
#else
    return fail("this build cannot convert PostScript to PDF or PNG");
#endif
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--version") {
    std::fputs("talvo-sweep " TALVO_VERSION "\n", stdout);
    return 0;
  }
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "run") return command_run(args);
  if (command == "merge") return command_merge(args);
  if (command == "plan") return command_plan(args);
  if (command == "map") return command_map(args);
  if (command == "point") return command_point(args);
  return usage_error("unknown command " + command);
}
