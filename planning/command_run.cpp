// talvo-sweep run: the grid of a deck over energies (or wavelengths) and
// primary reflections, its point decks, their runs and the merge.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "decks/listing_threshold.h"
#include "driver/engine.h"
#include "planning/commands.h"
#include "planning/csv_table.h"
#include "driver/dispersion_table.h"
#include "planning/engines.h"
#include "planning/folder_kind.h"
#include "planning/point_deck.h"
#include "planning/point_runner.h"
#include "planning/process.h"
#include "planning/process_room.h"
#include "planning/sweep_room.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

// The largest grid a sweep holds, and the most its point decks may take.
constexpr std::size_t kMaxPoints = 100000;
constexpr double kMaxDeckBytes = 4.0 * 1024 * 1024 * 1024;

struct RunRequest {
  std::string deck_path, out, energy, wavelength, engine = "local", talvo_option;
  std::string drumin_option = "auto", dispersion_file;
  float drumin_given = 0;
  std::vector<Primary> primaries;
  int jobs = 0, chunk = 1;
  bool submit = false, wait = false;
  SimdTarget simd;   // of the quick counts of the points' thresholds
};

// The settings of a sweep as the steps below read them; the combinations
// of options that make no sweep refused.
RunRequest run_request(const SweepSettings& settings) {
  RunRequest r;
  r.deck_path = settings.deck;
  r.out = settings.folder;
  r.energy = settings.energies;
  r.wavelength = settings.wavelengths;
  r.engine = settings.slurm ? "slurm" : "local";
  r.talvo_option = settings.talvo_program;
  using Threshold = SweepSettings::ListingThreshold;
  r.drumin_option = settings.listing_threshold == Threshold::counted ? "auto"
                    : settings.listing_threshold == Threshold::deck  ? "deck"
                                                                     : "given";
  r.drumin_given = settings.listing_threshold_value;
  r.dispersion_file = settings.dispersion_file;
  r.simd = instruction_set_named(settings.simd);
  for (const auto& p : settings.primaries) {
    if (p == std::array<int, 3>{0, 0, 0}) throw_step(usage_step("0 0 0 is no reflection"));
    r.primaries.push_back({p[0], p[1], p[2]});
  }
  r.jobs = settings.jobs;
  r.chunk = settings.chunk;
  r.submit = settings.submit;
  r.wait = settings.wait;
  if (r.jobs < 0) throw_step(usage_step("--jobs needs a positive number"));
  if (r.chunk < 1) throw_step(usage_step("--chunk needs a positive number"));
  if (r.deck_path.empty()) throw_step(usage_step("no deck"));
  if (r.out.empty()) throw_step(usage_step("no --out folder"));
  if (!r.energy.empty() && !r.wavelength.empty()) throw_step(usage_step("--energy or --wavelength, not both"));
  if (r.wait && !r.submit) throw_step(usage_step("--wait goes with --submit"));
  if (r.engine == "local" && (r.submit || r.wait)) throw_step(usage_step("--submit belongs to --engine slurm"));
  return r;
}

// The grid of a sweep: the deck, its wavelengths and primaries, f' and f''
// of the scattering types at each wavelength, and the points.
struct SweepGrid {
  std::string text;   // the deck
  DeckTemplate deck;
  bool sweep_wavelength = false, own_dispersion = false;
  std::vector<double> lambdas;
  std::vector<Primary> primaries;
  std::optional<DispersionTable> table;
  DispersionSource source;
  std::vector<std::vector<TypeDispersion>> dispersion_of;   // per wavelength
  std::vector<SweepPoint> points;
  std::vector<const std::vector<TypeDispersion>*> point_dispersion;
  double deck_bytes = 0;
};

// A value of the command line for a message: up to 12 significant digits.
std::string message_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

Step grid_wavelengths(const RunRequest& r, SweepGrid& g) {
  g.sweep_wavelength = !r.energy.empty() || !r.wavelength.empty();
  if (!g.sweep_wavelength) {
    g.lambdas.push_back(g.deck.lam1 > 0 ? g.deck.lam1 : 0.0);
    return {};
  }
  if (!single_line(g.deck))
    return failed_step(r.deck_path + ": the radiation is " + radiation_name(g.deck) +
                       "; an energy or wavelength sweep needs a monochromated or neutron line "
                       "(sweep primaries instead)");
  // --energy gives photon energies (lambda = hc / E), which a neutron line
  // does not have: its wavelength is swept with --wavelength, as talvo's own
  // --energy refuses a neutron deck.
  if (!r.energy.empty() && g.deck.radiation == Radiation::Neutron)
    return usage_step("--energy: the deck's beam is neutrons (line 4 form 3), whose energies are not those of "
                      "photons: give --wavelength");
  std::string error;
  auto values = parse_value_list(r.energy.empty() ? r.wavelength : r.energy, error);
  if (values.empty()) return usage_step(error);
  std::map<std::string, double> written;   // each value as the tables give it
  for (double x : values) {
    if (!(x > 0)) return usage_step("energies and wavelengths must be positive");
    g.lambdas.push_back(r.energy.empty() ? x : kHcKeVAngstrom / x);
    if (const std::string why = wavelength_beyond_range(r.energy.empty() ? 0 : x, g.lambdas.back()); !why.empty())
      return usage_step(why);
    const auto [at, fresh] = written.emplace(format_value(x), x);
    if (!fresh)
      return usage_step(std::string(r.energy.empty() ? "the wavelengths " : "the energies ") +
                        message_number(at->second) + " and " + message_number(x) + " are both " + at->first +
                        " in the 8 significant digits of the sweep's tables: give each once, or a coarser step");
  }
  return {};
}

// X-rays of each energy get f' and f'' of that energy; neutrons keep
// their scattering lengths.
Step grid_dispersion(const RunRequest& r, SweepGrid& g) {
  std::string error;
  if (!r.dispersion_file.empty()) {
    auto table_text = read_file_at_most(r.dispersion_file, kMaxInputFileBytes, &error);
    if (!table_text)
      return failed_step("cannot read the dispersion table " + r.dispersion_file + ": " + error);
    g.table = parse_dispersion_table(*table_text, r.dispersion_file, error);
    if (!g.table) return failed_step(error);
    g.source.table = &*g.table;
  }
  g.own_dispersion = g.sweep_wavelength && g.deck.radiation == Radiation::Monochromated;
  if (!r.dispersion_file.empty() && !g.own_dispersion)
    return usage_step("--dispersion belongs to an energy or wavelength sweep of X-rays");
  g.dispersion_of.resize(g.lambdas.size());
  if (!g.own_dispersion) return {};
  for (std::size_t i = 0; i < g.lambdas.size(); ++i) {
    for (const std::string& name : g.deck.type_names) {
      auto v = g.source.at(name, kHcKeVAngstrom / g.lambdas[i], error);
      if (!v) return failed_step(r.deck_path + ": " + error);
      g.dispersion_of[i].push_back({static_cast<float>(v->fp), static_cast<float>(v->fpp)});
    }
  }
  return {};
}

// The grid is bounded before anything is written.
Step grid_bounded(const SweepGrid& g) {
  const std::size_t n = g.lambdas.size() * g.primaries.size();
  if (static_cast<double>(g.lambdas.size()) * static_cast<double>(g.primaries.size()) >
      static_cast<double>(kMaxPoints))
    return failed_step("the grid has " + std::to_string(g.lambdas.size()) +
                       " energies (or wavelengths) x " + std::to_string(g.primaries.size()) +
                       " primaries = " + std::to_string(n) + " points; a sweep holds at most " +
                       std::to_string(kMaxPoints) + ": split it into several sweeps");
  if (g.deck_bytes > kMaxDeckBytes)
    return failed_step("the decks of the grid would take " +
                       std::to_string(static_cast<long long>(g.deck_bytes / 1048576)) +
                       " MB, more than the " +
                       std::to_string(static_cast<long long>(kMaxDeckBytes / 1048576)) +
                       " MB a sweep may write: fewer points, or a smaller deck");
  return {};
}

void grid_points(SweepGrid& g) {
  for (const Primary& p : g.primaries) {
    for (std::size_t li = 0; li < g.lambdas.size(); ++li) {
      const double lam = g.lambdas[li];
      g.point_dispersion.push_back(g.own_dispersion ? &g.dispersion_of[li] : nullptr);
      SweepPoint sp;
      sp.index = static_cast<int>(g.points.size()) + 1;
      sp.wavelength = lam;
      sp.energy = lam > 0 ? kHcKeVAngstrom / lam : 0.0;
      sp.primary = p;
      sp.deck = "points/" + point_name(sp.index) + ".deck";
      g.points.push_back(sp);
    }
  }
}

Step load_grid(const RunRequest& r, SweepGrid& g) {
  std::string error;
  auto text = read_file_at_most(r.deck_path, kMaxInputFileBytes, &error);
  if (!text) return failed_step("cannot read the deck " + r.deck_path + ": " + error);
  g.text = std::move(*text);
  auto deck = read_deck_template(g.text, error);
  if (!deck) return failed_step(r.deck_path + ": " + error);
  g.deck = std::move(*deck);
  if (Step s = grid_wavelengths(r, g); !s.ok) return s;
  g.primaries = r.primaries;
  if (g.primaries.empty()) g.primaries.push_back(g.deck.primary);
  if (Step s = grid_dispersion(r, g); !s.ok) return s;
  g.deck_bytes = static_cast<double>(g.text.size() + 200) *
                 static_cast<double>(g.lambdas.size() * g.primaries.size());
  if (Step s = grid_bounded(g); !s.ok) return s;
  grid_points(g);
  return {};
}

// The sweep folder made and locked (the lock is held to the end of the
// run: one runner at a time), of the kind of a sweep, with room for the
// decks.
Step open_folder(const std::string& dir, const SweepGrid& g, FileLock& lock) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed_step("cannot create " + dir + ": " + ec.message());
  std::string error;
  if (!take_folder_lock(dir, lock, error)) return failed_step(error);
  if (std::string m = claim_folder_kind(dir, FolderKind::Sweep); !m.empty()) return failed_step(m);
  fs::create_directories(fs::path(dir) / "points", ec);
  if (ec) return failed_step("cannot create " + (fs::path(dir) / "points").string() + ": " + ec.message());
  // Each point yet to run takes at least its deck and a block for its
  // folder and for each file of its results.
  const ProcessRoom room = process_room(dir);
  std::size_t left = 0;
  for (const auto& p : g.points) left += fs::exists(point_folder(dir, p.index), ec) ? 0 : 1;
  const double least = least_point_bytes(static_cast<double>(g.text.size() + 200), room.block);
  if (room.disk) {
    if (std::string m = results_beyond_room(left, least, *room.disk, dir, "at least"); !m.empty())
      return failed_step(m);
  }
  return {};
}

// The measured-data file, copied into the sweep folder, where talvo runs;
// scan_name is its name there.
Step copy_measured_data(const std::string& dir, const RunRequest& r, const SweepGrid& g,
                        std::string& scan_name) {
  if (!g.deck.scanfile_line) return {};
  std::error_code ec;
  fs::path source = g.deck.scanfile;
  if (!fs::is_regular_file(source, ec)) source = fs::path(r.deck_path).parent_path() / g.deck.scanfile;
  if (!fs::is_regular_file(source, ec))
    return failed_step(r.deck_path + ": the measured-data file " + g.deck.scanfile +
                       " is found neither in the current folder nor beside the deck");
  scan_name = source.filename().string();
  const fs::path copy = fs::path(dir) / scan_name;
  std::string error;
  auto data = read_file_at_most(source.string(), kMaxInputFileBytes, &error);
  if (!data) return failed_step("cannot read " + source.string() + ": " + error);
  if (read_file(copy.string()) != data && !write_file_atomically(copy.string(), *data, &error))
    return failed_step(error);
  return {};
}

// The deck of every point; counted: the decks whose listing threshold the
// quick count chose.
Step write_point_decks(const std::string& dir, const RunRequest& r, const SweepGrid& g,
                       const std::string& scan_name, int& counted) {
  std::string error;
  for (const auto& p : g.points) {
    const auto* disp = g.point_dispersion[static_cast<std::size_t>(p.index - 1)];
    const std::string plot = point_name(p.index) + ".ps";
    const std::string path = (fs::path(dir) / p.deck).string();
    const auto text = [&](std::optional<float> drumin) {
      return point_deck_text(g.deck, p, g.sweep_wavelength, plot, scan_name, drumin, disp);
    };
    std::optional<float> drumin;
    if (r.drumin_option != "deck" && r.drumin_option != "auto") drumin = r.drumin_given;
    if (auto old = read_file(path)) {
      // A deck written before: with auto, its threshold is the one counted then.
      if (r.drumin_option == "auto") {
        std::string ignored;
        if (auto t = read_deck_template(*old, ignored)) drumin = t->drumin;
      }
      if (*old != text(drumin))
        return failed_step(path + " differs from the deck this run would write: " + dir +
                           " holds a sweep of another deck (or another --drumin); choose another "
                           "--out folder");
      continue;
    }
    if (r.drumin_option == "auto") {
      // The listing threshold chosen by the quick count of talvo-deck for the
      // point's own deck, so that no point overruns the listing's room; a
      // deck the quick count cannot run keeps its threshold (its run says why).
      const auto choice = talvo::deck::choose_listing_threshold(text(std::nullopt), deck::kListedPositions,
                                                                deck::ThresholdCount::quick, r.simd);
      if (choice.counted) {
        drumin = static_cast<float>(choice.drumin);
        ++counted;
      }
    }
    if (!write_file_atomically(path, text(drumin), &error)) return failed_step(error);
  }
  return {};
}

// The points not yet complete; a step that fails when some of them are
// still computed by another process (the jobs of an earlier run that was
// stopped, or of a Slurm array still running): they are not run twice.
Step points_to_run(const std::string& dir, const std::vector<SweepPoint>& points,
                   std::vector<int>& todo, int& skipped) {
  for (const auto& p : points) {
    if (read_point_outcome(dir, p.index).state == PointState::Ok) {
      ++skipped;
    } else {
      todo.push_back(p.index);
    }
  }
  std::string busy;
  int nbusy = 0;
  for (int i : todo) {
    if (!held_elsewhere(point_lock_path(dir, i))) continue;
    if (++nbusy <= 10) busy += (busy.empty() ? "" : ", ") + std::to_string(i);
  }
  if (nbusy == 0) return {};
  return failed_step(std::string(nbusy == 1 ? "point " : "points ") + busy +
                     (nbusy > 10 ? " and " + std::to_string(nbusy - 10) + " more" : std::string()) +
                     " of " + dir + (nbusy == 1 ? " is" : " are") +
                     " being computed by another process (the jobs of an earlier run that was "
                     "stopped, or of a Slurm array still running): wait until they end, or stop "
                     "them, and run this command again");
}

Step engine_setup(const std::string& dir, const RunRequest& r, EngineSetup& setup) {
  setup.dir = dir;
  setup.sweep = (fs::path(own_folder()) / "talvo-sweep").string();
  std::error_code ec;
  if (own_folder().empty() || !fs::is_regular_file(setup.sweep, ec))
    return failed_step("cannot find the talvo-sweep program itself");
  std::string error;
  setup.talvo = talvo_program(r.talvo_option, error);
  if (setup.talvo.empty()) return failed_step(error);
  return {};
}

void say_plan(const std::string& dir, const SweepGrid& g, std::size_t todo, int counted) {
  std::printf("talvo-sweep: %zu points in %s, %zu to run\n", g.points.size(), dir.c_str(), todo);
  if (g.own_dispersion)
    std::printf("talvo-sweep: f' and f'' of each energy from %s\n", g.source.describe().c_str());
  if (counted > 0)
    std::printf("talvo-sweep: the listing threshold drumin of %d point decks chosen by a quick count "
                "of their events (--drumin deck keeps the deck's)\n", counted);
  std::fflush(stdout);
}

// A point a run may take, at most, without measuring one first.
constexpr double kAmplePointBytes = 256.0 * 1048576;

// The results of the points to run within the free space of the folder,
// measured by a complete point of it: one complete before, or else (the
// local engine, when the space is not ample for points of 256 MB) the
// first point to run, run now and taken off todo.
Step results_fit(const RunRequest& r, const EngineSetup& setup, const SweepGrid& g, std::vector<int>& todo) {
  const ProcessRoom room = process_room(setup.dir);
  if (!room.disk || todo.empty()) return {};
  std::vector<int> all;
  for (const auto& p : g.points) all.push_back(p.index);
  double each = complete_point_bytes(setup.dir, all);
  std::string what = "as a complete point of the folder,";
  if (each == 0 && r.engine == "local" &&
      static_cast<double>(todo.size()) * kAmplePointBytes > *room.disk) {
    bool skipped = false;
    const SweepPoint& first = g.points[static_cast<std::size_t>(todo.front() - 1)];
    if (run_point(setup.dir, first, setup.talvo, skipped).state == PointState::Ok) {
      each = point_blocks(setup.dir, first.index);
      what = "as the first point,";
    }
    std::fflush(stdout);
    todo.erase(todo.begin());
  }
  if (each == 0) return {};
  const ProcessRoom now = process_room(setup.dir);
  if (std::string m = results_beyond_room(todo.size(), each, now.disk.value_or(*room.disk), setup.dir, what);
      !m.empty())
    return failed_step(m);
  return {};
}

// The points run by the engine, then merged (a Slurm array not waited for
// is merged later by talvo-sweep merge).
SweepSummary run_and_merge(const RunRequest& r, const EngineSetup& setup, const SweepGrid& g,
                           const std::vector<int>& todo, int skipped) {
  int jobs = r.jobs;
  if (r.engine == "local") {
    if (jobs == 0) {
      const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
      jobs = n > 0 ? static_cast<int>(n) : 1;
    }
    if (const std::string error = run_local(setup, todo, jobs); !error.empty()) throw_failure(error);
  } else {
    const std::string error =
        run_slurm(setup, todo, static_cast<int>(g.points.size()), r.chunk, r.submit, r.wait);
    if (!error.empty()) throw_failure(error);
    if (!(r.submit && r.wait)) {
      if (r.submit)
        std::printf("talvo-sweep: when the job has ended: talvo-sweep merge %s\n", setup.dir.c_str());
      SweepSummary submitted;
      submitted.points = static_cast<int>(g.points.size());
      submitted.skipped = skipped;
      return submitted;
    }
  }
  return report(merge_sweep(setup.dir, g.points), static_cast<int>(g.points.size()), skipped);
}

}  // namespace

}  // namespace talvo

namespace talvo {

SweepSummary run_sweep(const SweepSettings& settings) {
  using namespace talvo::sweep;
  const RunRequest r = run_request(settings);
  SweepGrid g;
  if (Step s = load_grid(r, g); !s.ok) throw_step(s);
  const std::string dir = fs::absolute(r.out).string();
  FileLock lock;
  if (Step s = open_folder(dir, g, lock); !s.ok) throw_step(s);
  std::string scan_name;
  if (Step s = copy_measured_data(dir, r, g, scan_name); !s.ok) throw_step(s);
  // A folder holds one sweep: a rerun must ask for the same points.
  const std::string manifest = manifest_text(g.points);
  const fs::path manifest_path = fs::path(dir) / "manifest.csv";
  if (auto old = read_file(manifest_path.string()); old && *old != manifest)
    throw_failure(dir + " holds another sweep (its manifest.csv differs): choose another --out folder");
  int counted = 0;
  if (Step s = write_point_decks(dir, r, g, scan_name, counted); !s.ok) throw_step(s);
  std::string error;
  if (!write_file_atomically(manifest_path.string(), manifest, &error)) throw_failure(error);
  std::vector<int> todo;
  int skipped = 0;
  if (Step s = points_to_run(dir, g.points, todo, skipped); !s.ok) throw_step(s);
  EngineSetup setup;
  if (Step s = engine_setup(dir, r, setup); !s.ok) throw_step(s);
  say_plan(dir, g, todo.size(), counted);
  if (Step s = results_fit(r, setup, g, todo); !s.ok) throw_step(s);
  return run_and_merge(r, setup, g, todo, skipped);
}

}  // namespace talvo
