// talvo-sweep map and plan: the event map of a sweep folder (or the page of
// a plan again), and the plan of a deck over energies by the quick
// calculation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "planning/commands.h"
#include "talvo/error.hpp"
#include "talvo/plan.hpp"
#include "planning/csv_table.h"
#include "driver/dispersion_table.h"
#include "driver/engine.h"
#include "planning/event_map.h"
#include "planning/event_windows.h"
#include "planning/folder_kind.h"
#include "planning/plan.h"
#include "planning/plan_bounds.h"
#include "planning/plan_command.h"
#include "planning/plan_engines.h"
#include "planning/plan_html.h"
#include "planning/plan_map.h"
#include "planning/plan_stamp.h"
#include "planning/point_deck.h"
#include "util/shortest_decimal.h"
#include "util/thread_count.h"
#include "talvo/error.hpp"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

// A number of an option for a message: up to 12 significant digits.
std::string shortest(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  return buf;
}

// A real value of an option, or the usage error with its message.
double real_value(const std::string& text, const std::string& message) {
  double x = 0;
  if (!parse_real(text, x)) throw UsageError(message);
  return x;
}

// The options both map and plan take: the windows and the page formats.
void add_page_options(std::vector<CommandOption>& options, WindowRequest& w, PageFormats& f) {
  const char* const threshold = "--threshold needs a number";
  const char* const min_width = "--min-width needs a number of degrees, not below 0";
  const char* const margin = "--margin needs a number of degrees, not below 0";
  options.push_back({"--threshold", 1, threshold,
                     [&w, threshold](const auto& v) { w.threshold = real_value(v[0], threshold); }});
  options.push_back({"--min-width", 1, min_width, [&w, min_width](const auto& v) {
                       w.min_width = real_value(v[0], min_width);
                       if (w.min_width < 0) throw UsageError(min_width);
                     }});
  options.push_back({"--margin", 1, margin, [&w, margin](const auto& v) {
                       w.margin = real_value(v[0], margin);
                       if (w.margin < 0) throw UsageError(margin);
                     }});
  options.push_back({"--pdf", 0, "", [&f](const auto&) { f.pdf = true; }});
  options.push_back({"--png", 0, "", [&f](const auto&) { f.png = true; }});
  options.push_back({"--html", 0, "", [&f](const auto&) { f.html = true; }});
}

}  // namespace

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
  return true;
}

namespace {

struct MapRequest {
  std::string dir;
  WindowRequest windows;
  PageFormats formats;
  bool by_wavelength = false;
  MapScale scale = MapScale::Auto;
};

// The --scale option of a plan's map into scale.
CommandOption scale_option(MapScale& scale) {
  const char* const message = "--scale needs absolute, relative or auto";
  return {"--scale", 1, message, [&scale, message](const auto& v) {
            if (v[0] == "absolute") scale = MapScale::Absolute;
            else if (v[0] == "relative") scale = MapScale::Relative;
            else if (v[0] == "auto") scale = MapScale::Auto;
            else throw UsageError(message);
          }};
}

// The scale of a plan's page, chosen once: absolute as asked or, for auto,
// where the weakest primary of its energies is weak by the bound q of its
// windows.
void choose_page_scale(PlanPage& page, MapScale scale, const DeviationRequest& q) {
  if (!map_is_absolute(scale, page.primary_intensity, q)) return;
  page.absolute = absolute_scale(page);
  page.scale_reason = absolute_reason(page, q);
}

// Whether the windows of a finished plan give their departures in counts
// per second (its primary weak at some energy); nothing where no window
// says.
std::optional<bool> windows_in_cps(const std::string& dir) {
  for (const char* name : {"windows.csv", "best_windows.csv"}) {
    auto text = read_file((fs::path(dir) / name).string());
    if (!text) continue;
    std::string ignored;
    auto t = parse_csv(*text, ignored);
    if (t && !t->rows.empty() && !t->rows[0].empty()) return t->rows[0].back() == "cps";
  }
  return std::nullopt;
}

Step parse_map_request(const std::vector<std::string>& args, MapRequest& r) {
  std::vector<CommandOption> options;
  add_page_options(options, r.windows, r.formats);
  options.push_back({"--wavelength-axis", 0, "", [&r](const auto&) { r.by_wavelength = true; }});
  options.push_back(scale_option(r.scale));
  std::vector<std::string> folders;
  if (Step s = parse_command("map", args, options, folders); !s.ok) return s;
  if (folders.size() > 1) return usage_step("map takes one folder");
  if (folders.empty()) return usage_step("no folder: talvo-sweep map DIR, DIR a sweep's or a plan's folder");
  r.dir = folders[0];
  return {};
}

// A relative map over a weak primary saturates (ratios to nearly nothing):
// the warning that says so and what shows the events, or "" where the
// primary is strong enough for ratios.
std::string relative_map_warning(const std::vector<double>& energies, const std::vector<double>& primary,
                                 const DeviationRequest& q) {
  if (primary.empty() || !map_is_absolute(MapScale::Auto, primary, q)) return "";
  const auto weakest = std::min_element(primary.begin(), primary.end());
  const auto i = static_cast<std::size_t>(weakest - primary.begin());
  char text[300];
  std::snprintf(text, sizeof text,
                "warning: a relative map (--scale relative) over a weak primary, %.3g cps at %s keV: its ratios "
                "saturate; --scale absolute or auto draws the calculated intensity itself\n",
                *weakest, plan_number(i < energies.size() ? energies[i] : 0).c_str());
  return text;
}

// The energies and the primary's intensities of the plan in dir, from its
// primary.csv (nothing where it cannot be read).
void primary_of_plan(const std::string& dir, std::vector<double>& energies, std::vector<double>& primary) {
  auto text = read_file((fs::path(dir) / "primary.csv").string());
  if (!text) return;
  std::string ignored;
  auto t = parse_csv(*text, ignored);
  if (!t) return;
  const int e = t->column("energy"), i = t->column("intensity");
  if (e < 0 || i < 0) return;
  for (const auto& row : t->rows) {
    if (static_cast<std::size_t>(std::max(e, i)) >= row.size()) continue;
    energies.push_back(std::strtod(row[static_cast<std::size_t>(e)].c_str(), nullptr));
    primary.push_back(std::strtod(row[static_cast<std::size_t>(i)].c_str(), nullptr));
  }
}

// A finished plan: its page again, from its tables (those of one plan).
void map_of_plan(const MapRequest& r) {
  std::string error;
  FileLock lock;
  if (!take_folder_lock(r.dir, lock, error)) throw_failure(error);
  if (std::string m = check_plan_stamp(r.dir); !m.empty()) throw_failure(m);
  auto page = read_plan_page(r.dir, error);
  if (!page) throw_failure(error);
  // auto as the plan decided it: its windows say whether a primary was
  // weak by the plan's own bound.
  MapScale scale = r.scale;
  if (scale == MapScale::Auto) {
    if (const auto cps = windows_in_cps(r.dir)) scale = *cps ? MapScale::Absolute : MapScale::Relative;
  }
  choose_page_scale(*page, scale, DeviationRequest{});
  const std::string ps = (fs::path(r.dir) / "map.ps").string();
  if (const int err = write_plan_page(ps, *page); err != 0)
    throw_failure("cannot write " + ps + ": " + std::strerror(err));
  std::printf("map: %s\n", ps.c_str());
  if (r.scale == MapScale::Relative)
    std::fputs(relative_map_warning(page->energies, page->primary_intensity, DeviationRequest{}).c_str(), stdout);
  if (r.formats.html) {
    if (!write_map_html(r.dir, *page, error)) throw_failure(error);
    std::printf("page: %s\n", (fs::path(r.dir) / "map.html").c_str());
  }
  if (const std::string why = convert_page(ps, r.formats.pdf, r.formats.png); !why.empty())
    throw_failure(why);
}

void map_of_sweep(MapRequest r) {
  const std::string& dir = r.dir;
  if (r.formats.html)
    throw_failure("--html draws the page of a plan; " + dir + " holds a sweep of runs, whose map is map.ps alone");
  std::string error;
  FileLock lock;
  if (fs::exists(fs::path(dir) / "manifest.csv") && !take_folder_lock(dir, lock, error)) throw_failure(error);
  auto map = load_sweep_map(dir, r.by_wavelength, error);
  if (!map) throw_failure(error);
  if (!map->incomplete.empty()) {
    // Nothing is known of the psi values at the missing energies: a window
    // read off the rest would be a guess.
    throw Error(1, incomplete_message(dir, *map));
  }
  r.windows.psi_from = map->psi_from;
  r.windows.psi_to = map->psi_to;
  // One rule with the plan: no weaker event than every energy lists counts.
  const double asked = r.windows.threshold;
  r.windows.threshold = threshold_in_effect(asked, map->drumin_largest);
  const auto windows = event_free_windows(map->events, r.windows);
  const fs::path folder(dir);
  if (!write_file_atomically((folder / "windows.csv").string(), windows_csv(windows), &error))
    throw_failure(error);
  const std::string ps = (folder / "map.ps").string();
  if (const int err = write_map_postscript(ps, *map, windows, r.windows); err != 0)
    throw_failure("cannot write " + ps + ": " + std::strerror(err));
  std::fputs(windows_table(windows, r.windows).c_str(), stdout);
  std::fputs(threshold_line(asked, map->drumin_least, map->drumin_largest).c_str(), stdout);
  std::printf("map: %s\n", ps.c_str());
  if (const std::string why = convert_page(ps, r.formats.pdf, r.formats.png); !why.empty())
    throw_failure(why);
}

// The options of plan alone.
std::vector<CommandOption> plan_options(PlanCommand& c) {
  const char* const psi = "--psi needs FROM TO in degrees, FROM below TO, at most 360 apart";
  const char* const at_psi = "--at-psi needs a psi in degrees";
  const char* const tolerance = "--tolerance needs a fraction of the primary's intensity above 0 (0.01: 1 %)";
  const char* const abs_tolerance = "--abs-tolerance needs an intensity in counts per second above 0";
  return {
      {"--tolerance", 1, tolerance, [&c, tolerance](const auto& v) {
         c.request.deviation.tolerance = real_value(v[0], tolerance);
         if (!(c.request.deviation.tolerance > 0) || !std::isfinite(c.request.deviation.tolerance))
           throw UsageError(tolerance);
       }},
      {"--abs-tolerance", 1, abs_tolerance, [&c, abs_tolerance](const auto& v) {
         c.request.deviation.abs_tolerance = real_value(v[0], abs_tolerance);
         if (!(c.request.deviation.abs_tolerance > 0) || !std::isfinite(c.request.deviation.abs_tolerance))
           throw UsageError(abs_tolerance);
       }},
      {"--out", 1, "--out needs a folder", [&c](const auto& v) { c.out = v[0]; }},
      {"--engine", 1, "--engine is local or slurm", [&c](const auto& v) {
         c.engine = v[0];
         if (c.engine != "local" && c.engine != "slurm") throw UsageError("--engine is local or slurm");
       }},
      {"--jobs", 1, "--jobs needs a positive number", [&c](const auto& v) {
         if (!parse_count(v[0], c.jobs)) throw UsageError("--jobs needs a positive number");
       }},
      {"--chunk", 1, "--chunk needs a positive number", [&c](const auto& v) {
         if (!parse_count(v[0], c.chunk)) throw UsageError("--chunk needs a positive number");
       }},
      {"--submit", 0, "", [&c](const auto&) { c.submit = true; }},
      {"--wait", 0, "", [&c](const auto&) { c.wait = true; }},
      {"--energy", 1, "--energy needs START:STOP:STEP", [&c](const auto& v) { c.energy = v[0]; }},
      {"--primary", 1, "--primary needs \"H K L\"", [&c](const auto& v) {
         c.request.primary = parse_primary(v[0]);
         if (!c.request.primary) throw UsageError("\"" + v[0] + "\" is not a reflection \"H K L\"");
       }},
      {"--psi", 2, psi, [&c, psi](const auto& v) {
         const double from = real_value(v[0], psi), to = real_value(v[1], psi);
         if (!(from < to) || to - from > 360 || std::fabs(from) > 360 || std::fabs(to) > 720)
           throw UsageError(psi);
         c.request.psi = std::make_pair(static_cast<float>(from), static_cast<float>(to));
       }},
      {"--dispersion", 1, "--dispersion needs a file of lines \"energy_keV type f' f''\"",
       [&c](const auto& v) { c.dispersion_file = v[0]; }},
      {"--at-psi", 1, at_psi, [&c, at_psi](const auto& v) {
         const double x = real_value(v[0], at_psi);
         if (std::fabs(x) > 720) throw UsageError(at_psi);
         c.request.at_psi.push_back(x);
       }},
  };
}

Step parse_plan_command(const std::vector<std::string>& args, PlanCommand& c) {
  std::vector<CommandOption> options = plan_options(c);
  options.push_back(scale_option(c.scale));
  add_page_options(options, c.request.windows, c.formats);
  std::vector<std::string> decks;
  if (Step s = parse_command("plan", args, options, decks); !s.ok) return s;
  if (decks.size() > 1) return usage_step("more than one deck: " + decks[0] + ", " + decks[1]);
  if (decks.empty()) return usage_step("no deck: talvo-sweep plan DECK --energy START:STOP:STEP --out DIR");
  c.deck_path = decks[0];
  if (c.out.empty()) return usage_step("no --out folder: --out DIR, the folder the plan writes its files into");
  if (c.energy.empty()) return usage_step("plan needs --energy START:STOP:STEP");
  if (c.engine.empty() && (c.jobs > 0 || c.chunk > 0 || c.submit || c.wait))
    return usage_step("--jobs, --chunk, --submit and --wait belong to a plan in parts (--engine local|slurm)");
  if (c.wait && !c.submit) return usage_step("--wait needs --submit");
  if ((c.submit || c.wait) && c.engine != "slurm") return usage_step("--submit and --wait belong to --engine slurm");
  return {};
}

// The energies of a plan: positive, increasing, and each told apart from
// the one before it in the 8 significant digits of the plan's tables.
Step energies_usable(const std::vector<double>& energies) {
  for (std::size_t i = 0; i < energies.size(); ++i) {
    if (!(energies[i] > 0)) return usage_step("energies must be positive");
    if (const std::string why = wavelength_beyond_range(energies[i], kHcKeVAngstrom / energies[i]); !why.empty())
      return usage_step(why);
    if (i == 0) continue;
    if (!(energies[i] > energies[i - 1])) return usage_step("the energies of a plan must increase");
    if (plan_number(energies[i]) == plan_number(energies[i - 1]))
      return usage_step("the energies " + shortest(energies[i - 1]) + " and " + shortest(energies[i]) +
                        " keV are both " + plan_number(energies[i]) +
                        " in the 8 significant digits of the plan's tables: choose a coarser step");
  }
  return {};
}

// Each --at-psi inside the psi range of the plan (--psi, else the deck's):
// beyond it the profiles hold no intensity.
Step at_psi_in_range(const PlanRequest& request) {
  const double from = request.psi ? request.psi->first : request.deck.psia;
  const double to = request.psi ? request.psi->second : request.deck.psie;
  for (double x : request.at_psi) {
    if (x < from || x > to)
      return usage_step("--at-psi " + shortest(x) + " lies outside the psi range " + shortest(from) + " to " +
                        shortest(to) + " of the plan");
  }
  return {};
}

}  // namespace

Step load_plan_text(PlanCommand& c, const std::string& text) {
  std::string error;
  auto deck = read_deck_template(text, error);
  if (!deck) return failed_step(c.deck_path + ": " + error);
  if (!single_line(*deck))
    return failed_step(c.deck_path + ": the radiation is " + radiation_name(*deck) +
                       "; a plan over energies needs a monochromated X-ray line");
  auto& energies = c.request.energies;
  energies = parse_value_list(c.energy, error);
  if (energies.empty()) return usage_step(error);
  if (Step s = energies_usable(energies); !s.ok) return s;
  if (!c.dispersion_file.empty()) {
    if (deck->radiation != Radiation::Monochromated)
      return usage_step("--dispersion belongs to an energy or wavelength sweep of X-rays");
    auto table_text = read_file_at_most(c.dispersion_file, kMaxInputFileBytes, &error);
    if (!table_text)
      return failed_step("cannot read the dispersion table " + c.dispersion_file + ": " + error);
    c.table = parse_dispersion_table(*table_text, c.dispersion_file, error);
    if (!c.table) return failed_step(error);
    c.request.dispersion.table = &*c.table;
  }
  // The energies of a plan are photon energies (lambda = hc / E): a neutron
  // of 9.6 keV has a wavelength of 0.003 Angstrom, not 1.29, so a neutron
  // deck is not planned over them (its wavelength sweeps with run).
  if (deck->radiation == Radiation::Neutron)
    return usage_step(c.deck_path + ": the deck's beam is neutrons (line 4 form 3) and a plan's energies are those "
                      "of photons: sweep its wavelength with talvo-sweep run --wavelength");
  c.request.deck = *deck;
  return at_psi_in_range(c.request);
}

namespace {

// The deck, the energies and the dispersion table of a plan.
Step load_plan(PlanCommand& c) {
  std::string error;
  auto text = read_file_at_most(c.deck_path, kMaxInputFileBytes, &error);
  if (!text) return failed_step("cannot read the deck " + c.deck_path + ": " + error);
  return load_plan_text(c, *text);
}

}  // namespace

PlanPage plan_page(const PlanCommand& c, const PlanResult& result) {
  auto as_written = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
  PlanPage page;
  page.primary = c.request.primary.value_or(c.request.deck.primary);
  for (double e : result.energies) page.energies.push_back(as_written(plan_number(e)));
  for (int j = 0; j <= result.nstep; ++j)
    page.psi.push_back(as_written(talvo::shortest_decimal(plan_psi(result, j))));
  page.rasters = result.rasters;
  for (float v : result.intensity) page.primary_intensity.push_back(as_written(talvo::shortest_decimal(v)));
  for (const PlanWindow& w : result.windows) page.windows.push_back(rounded_inward(w.window));
  page.notes = result.warnings;
  page.psi_from = result.psia;
  page.psi_to = result.psie;
  choose_page_scale(page, c.scale, c.request.deviation);
  std::vector<std::vector<double>> fpp;
  for (const auto& types : result.dispersion) {
    fpp.emplace_back();
    for (const TypeDispersion& d : types) fpp.back().push_back(as_written(talvo::shortest_decimal(d.fpp)));
  }
  page.edges = edge_jumps(page.energies, result.type_names, fpp);
  return page;
}

namespace {

// The PDF and PNG of the map and of the page at each --at-psi.
int convert_plan_pages(const std::string& dir, const std::string& ps, const PlanCommand& c) {
  if (!c.formats.pdf && !c.formats.png) return 0;
  std::vector<std::string> pages = {ps};
  for (double x : c.request.at_psi) {
    std::string g = glitch_file_name(x);
    g.replace(g.size() - 4, 4, ".ps");
    pages.push_back((fs::path(dir) / g).string());
  }
  for (const std::string& page_ps : pages) {
    const std::string why = convert_page(page_ps, c.formats.pdf, c.formats.png);
    if (!why.empty()) return fail(why);
  }
  return 0;
}

}  // namespace

bool write_plan_ps(const std::string& dir, const PlanCommand& c, const PlanResult& result, std::string& error) {
  const std::string ps = (fs::path(dir) / "map.ps").string();
  if (const int err = write_plan_page(ps, plan_page(c, result)); err != 0) {
    error = "cannot write " + ps + ": " + std::strerror(err);
    return false;
  }
  return true;
}

namespace {

// The windows (or, where none holds, the nearest ones) with their
// departures, as a table on standard output.
std::string plan_windows_table(const PlanCommand& c, const talvo::PlanResult& result) {
  const bool none = result.windows.empty();
  const auto& windows = none ? result.best_windows : result.windows;
  const DeviationRequest& q = c.request.deviation;
  // The events that close a window are those above the threshold in effect
  // (the larger of --threshold and the decks' drumin), as the line after the
  // table says: the table names that one, not the option alone.
  const double threshold = threshold_in_effect(c.request.windows.threshold, result.listing_threshold);
  const std::string margin = c.request.windows.margin >= 0
                                 ? format_value(c.request.windows.margin) + " degrees"
                                 : std::string("half width");
  char buf[400];
  std::snprintf(buf, sizeof buf,
                "psi windows of at least %.3f degrees free of events above %.2f (margin %s) and within %s %% of "
                "the primary's intensity (%s cps where that is less) at every energy",
                c.request.windows.min_width, threshold, margin.c_str(),
                plan_number(100 * q.tolerance).c_str(), plan_number(q.abs_tolerance).c_str());
  if (none && windows.empty())
    return std::string("No window holds: no ") + buf + ": no psi is free of events.\n";
  std::string text = none ? std::string("No window holds: no ") + buf +
                                ".\nThe nearest event-free windows (not free), least departure first:\n"
                          : std::string("The ") + buf + ":\n";
  std::snprintf(buf, sizeof buf, "  %8s  %8s  %8s  %13s\n", "psi_from", "psi_to", "width", "max_deviation");
  text += buf;
  for (const talvo::PlanWindow& w : windows) {
    std::snprintf(buf, sizeof buf, "  %8.3f  %8.3f  %8.3f  %13.4g %s\n", w.psi_from, w.psi_to, w.width,
                  w.max_deviation, w.deviation_unit.c_str());
    text += buf;
  }
  return text;
}

// What the plan found, on standard output, and the PDF and PNG pages.
int report_plan(const std::string& dir, const PlanCommand& c, const talvo::PlanResult& result) {
  if (c.formats.html) std::printf("page: %s\n", (fs::path(dir) / "map.html").c_str());
  const std::vector<double>& energies = result.map.energy_kev;
  std::printf("talvo-sweep: %zu energies from %s to %s keV; f' and f'' of each energy from %s\n", energies.size(),
              format_value(energies.front()).c_str(), format_value(energies.back()).c_str(),
              result.dispersion_source.c_str());
  std::fputs(plan_windows_table(c, result).c_str(), stdout);
  // Every energy's deck lists at the deck's drumin: the windows count the
  // events above the larger of it and --threshold, as map of a sweep does.
  const double drumin = result.listing_threshold;
  std::fputs(threshold_line(c.request.windows.threshold, drumin, drumin).c_str(), stdout);
  if (result.scale == "absolute") std::printf("talvo-sweep: map on the %s\n", result.scale_reason.c_str());
  if (result.scale == "relative") {
    std::vector<double> energies, primary;
    primary_of_plan(dir, energies, primary);
    std::fputs(relative_map_warning(energies, primary, c.request.deviation).c_str(), stdout);
  }
  for (const talvo::DispersionJump& e : result.edges)
    std::printf("talvo-sweep: f'' of %s jumps between %s and %s keV (the free-atom edge); measured f' and f'' "
                "there: --dispersion FILE\n",
                e.type.c_str(), plan_number(e.below).c_str(), plan_number(e.above).c_str());
  for (const std::string& w : result.warnings) std::printf("warning: %s\n", w.c_str());
  std::printf("plan: %s\n", dir.c_str());
  return convert_plan_pages(dir, (fs::path(dir) / "map.ps").string(), c);
}

}  // namespace

std::vector<std::string> plan_tables(const PlanCommand& c) {
  std::vector<std::string> names = {"events.csv", "primary.csv", "dispersion.csv", "map.csv", "windows.csv", "best_windows.csv",
                                    "warnings.txt"};
  for (double x : c.request.at_psi) names.push_back(glitch_file_name(x));
  return names;
}

std::string plan_description(const PlanCommand& c) {
  const PlanRequest& q = c.request;
  std::string text;
  // Each piece appended on its own (no temporary strings joined).
  auto add = [&text](std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text.append(piece);
  };
  add({"deck\n"});
  for (const std::string& line : q.deck.lines) add({line, "\n"});
  add({"energies"});
  for (double e : q.energies) add({" ", plan_number(e)});
  const Primary p = q.primary.value_or(q.deck.primary);
  add({"\nprimary ", std::to_string(p.h), " ", std::to_string(p.k), " ", std::to_string(p.l)});
  if (q.psi) add({"\npsi ", shortest(q.psi->first), " ", shortest(q.psi->second)});
  add({"\nthreshold ", shortest(q.windows.threshold), "\nmin-width ", shortest(q.windows.min_width), "\nmargin ",
       shortest(q.windows.margin), "\ntolerance ", shortest(q.deviation.tolerance), "\nabs-tolerance ",
       shortest(q.deviation.abs_tolerance), "\nat-psi"});
  for (double x : q.at_psi) add({" ", shortest(x)});
  add({"\ndispersion ", q.dispersion.describe(), "\n"});
  if (q.dispersion.table != nullptr) {
    for (const auto& [type, samples] : q.dispersion.table->types) {
      for (const auto& s : samples)
        add({type, " ", shortest(s.energy), " ", shortest(s.fp), " ", shortest(s.fpp), "\n"});
    }
  }
  return text;
}

// The plan's memory and files within what the process may use.
Step plan_fits(const PlanRequest& request, const std::string& dir) {
  ProcessRoom room = process_room(dir.empty() ? "." : dir);
  const int threads = plan_threads(request);
  const EnergyFootprint sample = sample_footprint(request, threads);
  PlanNeeds needs = plan_needs(sample, request.energies.size(), request.at_psi.size(), threads, room.block,
                               request.schedule);
  const double energies = static_cast<double>(request.energies.size());
  // Rows kept in memory: about the bytes of the events' lines, and the
  // profile of every energy.
  if (request.rows != nullptr) {
    needs.memory += energies * (sample.event_bytes + sample.profile_bytes);
    needs.address_space += energies * (sample.event_bytes + sample.profile_bytes);
  }
  if (dir.empty()) {
    // No file is written.
    needs.files = needs.largest_file = 0;
    room.disk.reset();
    room.file_size.reset();
  }
  if (std::string m = plan_beyond_room(needs, room, request.energies.size(), dir); !m.empty())
    return failed_step(m);
  return {};
}

Step parse_map_settings(const std::vector<std::string>& args, EventMapSettings& settings) {
  MapRequest r;
  if (Step s = parse_map_request(args, r); !s.ok) return s;
  settings.folder = r.dir;
  settings.threshold = r.windows.threshold;
  settings.min_width = r.windows.min_width;
  settings.margin = r.windows.margin;
  settings.wavelength_axis = r.by_wavelength;
  settings.scale = r.scale == MapScale::Absolute   ? EventMapSettings::Scale::absolute
                   : r.scale == MapScale::Relative ? EventMapSettings::Scale::relative
                                                   : EventMapSettings::Scale::automatic;
  settings.pdf = r.formats.pdf;
  settings.png = r.formats.png;
  settings.html = r.formats.html;
  return {};
}

namespace {

// The pages, the stamp and the report of a plan whose tables are written.
int finish_plan(const std::string& dir, const PlanCommand& c, const PlanResult& result) {
  std::string error;
  // map.html takes the windows from windows.csv, written by now.
  if (c.formats.html && !write_map_html(dir, plan_page(c, result), error)) return fail(error);
  if (!write_plan_stamp(dir, plan_stamp(plan_description(c)), plan_tables(c), error)) return fail(error);
  return report_plan(dir, c, public_plan_result(c, result, nullptr));
}

}  // namespace

Step claim_plan_folder(const std::string& dir, FileLock& lock) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed_step("cannot create " + dir + ": " + ec.message());
  std::string error;
  if (!take_folder_lock(dir, lock, error)) return failed_step(error);
  if (std::string m = claim_folder_kind(dir, FolderKind::Plan); !m.empty()) return failed_step(m);
  return {};
}

namespace {

// The arguments of the plan without those of the engine, for the tasks.
std::vector<std::string> plan_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--engine" || a == "--jobs" || a == "--chunk") {
      ++i;
    } else if (a != "--submit" && a != "--wait") {
      kept.push_back(a);
    }
  }
  return kept;
}

// What the tasks of a plan in parts read: where the command was given, its
// arguments and the energies of a part.
struct PlanJob {
  std::string cwd;
  std::vector<std::string> args;
  int chunk = 1;
};

std::string job_text(const PlanJob& job) {
  nlohmann::json j;
  j["cwd"] = job.cwd;
  j["args"] = job.args;
  j["chunk"] = job.chunk;
  return j.dump(1) + "\n";
}

// The plan of DIR/plan.json parsed and loaded as the command gave it.
Step load_plan_job(const std::string& dir, PlanJob& job, PlanCommand& c) {
  const std::string path = (fs::path(dir) / "plan.json").string();
  auto text = read_file_at_most(path, kMaxInputFileBytes);
  if (!text) return failed_step(dir + " holds no plan in parts (no plan.json): run talvo-sweep plan --engine first");
  try {
    const auto j = nlohmann::json::parse(*text);
    job.cwd = j.at("cwd").get<std::string>();
    job.args = j.at("args").get<std::vector<std::string>>();
    job.chunk = j.at("chunk").get<int>();
  } catch (const std::exception&) {
    return failed_step(path + " is damaged: run the plan command again");
  }
  std::error_code ec;
  fs::current_path(job.cwd, ec);
  if (ec) return failed_step("cannot enter " + job.cwd + ", where the plan was given: " + ec.message());
  if (Step s = parse_plan_command(job.args, c); !s.ok) return s;
  return load_plan(c);
}

// The energies of task t: first and one past the last.
std::pair<std::size_t, std::size_t> task_energies(int t, int chunk, std::size_t count) {
  const std::size_t first = static_cast<std::size_t>(t) * static_cast<std::size_t>(chunk);
  return {std::min(first, count), std::min(count, first + static_cast<std::size_t>(chunk))};
}

int task_count(std::size_t energies, int chunk) {
  return static_cast<int>((energies + static_cast<std::size_t>(chunk) - 1) / static_cast<std::size_t>(chunk));
}

// The memory and the files of the tasks to run within what this machine
// and the folder's disk may give: those of GNU parallel jobs at a time, a
// task of a Slurm array (on a node like this one) one at a time.  The
// tasks run with TALVO_THREADS threads (a task of an array asks Slurm for
// as many CPUs, one where it is not set).
Step plan_tasks_fit(const PlanRequest& request, const std::string& dir, const std::vector<int>& missing,
                    int chunk, int jobs, bool slurm) {
  if (missing.empty()) return {};
  PlanTasks t;
  const std::size_t n = request.energies.size();
  for (int task : missing) {
    const auto [first, last] = task_energies(task, chunk, n);
    t.energies += last - first;
  }
  t.chunk = static_cast<std::size_t>(chunk);
  t.tasks = missing.size();
  t.jobs = slurm ? 1 : jobs;
  t.slurm = slurm;
  t.threads = slurm ? plan_slurm_threads() : talvo::run_thread_count();
  const ProcessRoom room = process_room(dir);
  const PlanNeeds needs = plan_tasks_needs(sample_footprint(request, t.threads), t, request.at_psi.size(),
                                           room.block, request.schedule);
  if (std::string m = plan_tasks_beyond_room(needs, room, t, dir); !m.empty()) return failed_step(m);
  return {};
}

// The plan's files from its parts, or the tasks that did not complete named.
int merge_plan(const std::string& dir, const PlanCommand& c, int chunk, bool slurm) {
  const std::size_t n = c.request.energies.size();
  const int tasks = task_count(n, chunk);
  const std::vector<int> missing = missing_plan_tasks(dir, tasks);
  for (int t : missing) {
    const auto [first, last] = task_energies(t, chunk, n);
    std::fprintf(stderr, "talvo-sweep: task %d of the plan (energies %s to %s keV) did not complete%s\n", t,
                 plan_number(c.request.energies[first]).c_str(), plan_number(c.request.energies[last - 1]).c_str(),
                 slurm ? (" (its output is in " + (fs::path(dir) / "slurm").string() + ")").c_str() : "");
  }
  if (!missing.empty())
    return fail(std::to_string(missing.size()) + " of " + std::to_string(tasks) +
                " tasks of the plan did not complete: the same plan command again runs only those");
  std::vector<std::string> parts;
  for (int t = 0; t < tasks; ++t) parts.push_back(plan_part_folder(dir, t));
  std::string error;
  auto result = merge_plan_parts(
      c.request, dir, parts, [&](const PlanResult& r, std::string& message) { return write_plan_ps(dir, c, r, message); },
      error);
  const std::string kept = (fs::path(dir) / "parts").string();
  if (!result) return fail(error + " (the parts stay in " + kept + ")");
  const int status = finish_plan(dir, c, *result);
  if (status != 0) {
    std::fprintf(stderr, "talvo-sweep: the parts of the plan stay in %s: talvo-sweep merge %s joins them again\n",
                 kept.c_str(), dir.c_str());
    return status;
  }
  // The plan's files are complete: the parts have served.
  std::error_code ec;
  fs::remove_all(kept, ec);
  if (ec) std::fprintf(stderr, "talvo-sweep: warning: cannot remove %s: %s\n", kept.c_str(), ec.message().c_str());
  return 0;
}

// The plan in parts: DIR/plan.json for the tasks, the tasks whose part is
// missing run (or submitted), then merged.
int plan_in_parts(const PlanCommand& c, const std::vector<std::string>& args) {
  const std::string dir = fs::absolute(c.out).string();
  const bool slurm = c.engine == "slurm";
  const std::size_t n = c.request.energies.size();
  const int jobs = c.jobs > 0 ? c.jobs : std::max(1, talvo::run_thread_count());
  PlanJob job;
  job.cwd = fs::current_path().string();
  job.args = plan_arguments(args);
  job.chunk = c.chunk > 0 ? c.chunk : slurm ? 16 : static_cast<int>((n + static_cast<std::size_t>(jobs) - 1) / static_cast<std::size_t>(jobs));
  const int tasks = task_count(n, job.chunk);
  // Parts of another plan in the folder are not this plan's.
  const std::string text = job_text(job), path = (fs::path(dir) / "plan.json").string();
  const auto same_plan = [&] { return read_file_at_most(path, kMaxInputFileBytes).value_or("") == text; };
  // The tasks to run within the room, before the folder is made or changed.
  std::vector<int> missing(static_cast<std::size_t>(tasks));
  for (int t = 0; t < tasks; ++t) missing[static_cast<std::size_t>(t)] = t;
  if (same_plan()) missing = missing_plan_tasks(dir, tasks);
  if (Step s = plan_tasks_fit(c.request, dir, missing, job.chunk, jobs, slurm); !s.ok) return fail(s);
  FileLock lock;
  if (Step s = claim_plan_folder(dir, lock); !s.ok) return fail(s);
  if (!same_plan()) {
    std::error_code ec;
    fs::remove_all(fs::path(dir) / "parts", ec);
    if (!write_file_atomically(path, text)) return fail("cannot write " + path);
  }
  missing = missing_plan_tasks(dir, tasks);
  std::error_code ec;
  const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return fail("cannot find this program (/proc/self/exe): " + ec.message());
  const std::string why = slurm ? run_plan_tasks_slurm(dir, program, missing, c.submit, c.wait, plan_slurm_threads())
                                : run_plan_tasks_local(dir, program, missing, jobs);
  if (!why.empty()) return fail(why);
  if (slurm && !c.wait) return 0;
  return merge_plan(dir, c, job.chunk, slurm);
}

}  // namespace

int command_plan_part(const std::vector<std::string>& args, const std::string& simd) {
  if (args.size() != 2) return usage_error("plan-part takes a plan folder and a task number");
  const std::string dir = fs::absolute(args[0]).string();
  int task = 0;
  if (args[1] != "0" && !parse_count(args[1], task)) return usage_error("no task " + args[1] + " in " + dir);
  PlanJob job;
  PlanCommand c;
  if (Step s = load_plan_job(dir, job, c); !s.ok) return fail(s);
  try {
    c.request.simd = instruction_set_named(simd);
  } catch (const talvo::Error& e) {
    return usage_error(e.message);
  }
  const std::size_t n = c.request.energies.size();
  if (task >= task_count(n, job.chunk)) return usage_error("no task " + args[1] + " in " + dir);
  const auto [first, last] = task_energies(task, job.chunk, n);
  const std::string part = plan_part_folder(dir, task);
  std::error_code ec;
  fs::create_directories(part, ec);
  if (ec) return fail("cannot create " + part + ": " + ec.message());
  bool calculated = false;
  std::string error;
  if (!run_plan_part(c.request, dir, part, first, last, calculated, error))
    return fail(calculated ? error : c.deck_path + ": " + error);
  return 0;
}

int merge_plan_folder(const std::string& dir) {
  PlanJob job;
  PlanCommand c;
  if (Step s = load_plan_job(dir, job, c); !s.ok) return fail(s);
  FileLock lock;
  std::string error;
  if (!take_folder_lock(dir, lock, error)) return fail(error);
  // A merged plan has its stamp and no parts left.
  std::error_code ec;
  if (!fs::exists(fs::path(dir) / "parts", ec) && fs::exists(fs::path(dir) / "stamp.csv", ec)) {
    std::printf("talvo-sweep: the plan in %s is merged already (its parts joined and removed)\n", dir.c_str());
    return 0;
  }
  return merge_plan(dir, c, job.chunk, fs::exists(fs::path(dir) / "plan.sbatch"));
}

namespace {

// The settings of the public call from the command line: the same
// energies, options and folder.
talvo::PlanSettings plan_settings(const PlanCommand& c, std::vector<double> energies) {
  const PlanRequest& q = c.request;
  talvo::PlanSettings s;
  s.energy_list = std::move(energies);
  if (q.psi) s.psi = std::make_pair(static_cast<double>(q.psi->first), static_cast<double>(q.psi->second));
  if (q.primary) s.primary = std::array<int, 3>{q.primary->h, q.primary->k, q.primary->l};
  s.dispersion_file = c.dispersion_file;
  s.threshold = q.windows.threshold;
  s.min_width = q.windows.min_width;
  if (q.windows.margin >= 0) s.margin = q.windows.margin;
  s.tolerance = q.deviation.tolerance;
  s.abs_tolerance = q.deviation.abs_tolerance;
  s.at_psi = q.at_psi;
  s.scale = c.scale == MapScale::Absolute   ? talvo::PlanScale::absolute
            : c.scale == MapScale::Relative ? talvo::PlanScale::relative
                                            : talvo::PlanScale::automatic;
  s.output_folder = fs::absolute(c.out).string();
  s.html = c.formats.html;
  s.keep_tables = false;   // the files hold them
  return s;
}

}  // namespace

int command_plan(const std::vector<std::string>& args, const std::string& simd) {
  PlanCommand c;
  if (Step s = parse_plan_command(args, c); !s.ok) return fail(s);
  if (!c.engine.empty()) {
    try {
      c.request.simd = instruction_set_named(simd);   // the sample energy of the plan's bounds
    } catch (const talvo::Error& e) {
      return usage_error(e.message);
    }
    if (Step s = load_plan(c); !s.ok) return fail(s);
    return plan_in_parts(c, args);
  }
  std::string error;
  auto text = read_file_at_most(c.deck_path, kMaxInputFileBytes, &error);
  if (!text) return fail("cannot read the deck " + c.deck_path + ": " + error);
  std::vector<double> energies = parse_value_list(c.energy, error);
  if (energies.empty()) return usage_error(error);
  talvo::PlanSettings settings = plan_settings(c, std::move(energies));
  settings.simd = simd;
  try {
    const talvo::PlanResult result = talvo::plan(talvo::Deck{std::move(*text), c.deck_path, ""}, settings);
    return report_plan(settings.output_folder, c, result);
  } catch (const talvo::Error& e) {
    return fail(e.message);
  }
}

}  // namespace talvo::sweep

namespace talvo {

void draw_event_map(const EventMapSettings& settings) {
  using namespace talvo::sweep;
  MapRequest r;
  r.dir = settings.folder;
  r.windows.threshold = settings.threshold;
  r.windows.min_width = settings.min_width;
  r.windows.margin = settings.margin;
  r.by_wavelength = settings.wavelength_axis;
  r.scale = settings.scale == EventMapSettings::Scale::absolute   ? MapScale::Absolute
            : settings.scale == EventMapSettings::Scale::relative ? MapScale::Relative
                                                                  : MapScale::Auto;
  r.formats = {settings.pdf, settings.png, settings.html};
  if (!(settings.min_width >= 0) || !std::isfinite(settings.min_width))
    throw_failure("--min-width needs a number of degrees, not below 0");
  const FolderKind kind = folder_kind(r.dir);
  if (kind == FolderKind::Unknown) throw_failure(other_kind_message(r.dir, kind, FolderKind::Plan));
  if (kind == FolderKind::Plan) {
    map_of_plan(r);
  } else {
    map_of_sweep(r);
  }
}

}  // namespace talvo
