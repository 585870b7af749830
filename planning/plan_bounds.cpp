#include "planning/plan_bounds.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/engine.h"
#include "util/free_memory.h"
#include "util/shortest_decimal.h"

namespace talvo::sweep {

namespace {

// What each listed event of an energy being reduced holds beside its
// line: its record of the plan, the two intervals it blocks and their
// marks on the psi axis.
constexpr double kBytesPerEvent = 64 + 2 * 48 + 2 * 32;
// What the plan keeps of every energy to the end: its primary (energy,
// wavelength, |F|, phase, intensity) and, per glitch spectrum, the value
// and the events there.
constexpr double kKeptBytesPerEnergy = 40, kGlitchBytesPerEnergy = 40;
// The map at the cells of map.ps (1000 x 600) and map.html (600 x 300),
// a level and a distance each.
constexpr double kRasterBytes = (1000.0 * 600 + 600.0 * 300) * 16;
// What a calculation of a plan holds beside the working memory the engine
// estimates for a run of it (the reduction of its energy), and, where the
// engine cannot estimate it, in all; a thread's stack, and the heap its
// allocations reserve.
constexpr double kCalculationBytes = 16.0 * 1048576;
// Large runs (those whose energies go one at a time): the heaps of the
// threads keep part of the storage of the calculations before (the sample
// energies' among them), some 0.6 of a run's working memory beside the
// run in hand (a plan of the protein-sized cell of bench/protein_plan.sh
// on 4 threads: 559 MB after one energy, 610 MB after five, where one run
// takes 394 MB; on one thread, 454 MB after three, against 353 MB).
constexpr double kHeldRunShare = 0.6;
constexpr double kStackBytes = 8.0 * 1048576;
constexpr double kHeapReserveBytes = 64.0 * 1048576;
// The pages of the plan (map.ps, map.html, the glitch pages), at most.
constexpr double kPageBytes = 8.0 * 1048576;
// A line of primary.csv or of a glitch spectrum, at most.
constexpr double kLineBytes = 80;

// The deck of energy i of the request, as the plan calculates it; "" when
// f' and f'' of the energy are missing.
std::string energy_deck(const PlanRequest& request, std::size_t i) {
  const auto [deck, drumin] = deck_in_range(request);
  SweepPoint point;
  point.index = static_cast<int>(i) + 1;
  point.energy = request.energies[i];
  point.wavelength = kHcKeVAngstrom / point.energy;
  point.primary = request.primary.value_or(deck.primary);
  const bool xrays = deck.radiation == Radiation::Monochromated;
  std::vector<TypeDispersion> disp;
  std::string error;
  for (const std::string& name : xrays ? deck.type_names : std::vector<std::string>{}) {
    auto v = request.dispersion.at(name, point.energy, error);
    if (!v) return {};
    disp.push_back({static_cast<float>(v->fp), static_cast<float>(v->fpp)});
  }
  return point_deck_text(deck, point, true, "plan.ps", "", drumin, xrays ? &disp : nullptr);
}

// The footprint of energy i calculated on threads threads, nothing when it
// cannot be calculated.
std::optional<EnergyFootprint> footprint_of(const PlanRequest& request, std::size_t i, std::FILE* listing,
                                            int threads) {
  const std::string text = energy_deck(request, i);
  DeckCalculation c;
  std::string message;
  if (text.empty() || !calculate_quietly(text, listing, c, message, nullptr, nullptr, threads, request.simd))
    return std::nullopt;
  EnergyFootprint f;
  const std::size_t steps = std::min(static_cast<std::size_t>(std::max(c.nstep + 1, 0)), c.aint.size());
  f.profile_bytes = 4.0 * static_cast<double>(steps);
  const double energy_text = static_cast<double>(plan_number(request.energies[i]).size());
  std::string row;
  for (const ListedEvent& e : c.events) {
    row.clear();
    append_events_csv_row(row, e);
    f.event_bytes += static_cast<double>(row.size()) + 2 * (energy_text + 1) + 1;
  }
  f.events = static_cast<double>(c.events.size());
  for (std::size_t j = 0; j < steps; ++j) {
    const float psi = j == 0 ? c.psia : static_cast<float>(j) * (1 / c.zsw) + c.psia;
    char buf[32];
    const auto n = std::to_chars(buf, buf + sizeof buf, std::max(c.aint[j], 0.0f)).ptr - buf;
    f.map_bytes += static_cast<double>(shortest_decimal(psi).size() + static_cast<std::size_t>(n)) +
                   energy_text + 3;
  }
  return f;
}

}  // namespace

PlanNeeds plan_needs(const EnergyFootprint& s, std::size_t energies, std::size_t at_psi, int threads,
                     double block, EnergySchedule schedule) {
  const double n = static_cast<double>(energies), t = std::max(threads, 1);
  PlanNeeds needs;
  // The energies are reduced as they come, two batches of one per thread
  // at a time (with the energy before them): each holds its profile, the
  // lines of its events and of its map and what each event holds.  Of
  // every energy only its primary and its glitch values are kept; each
  // thread keeps its largest departures per psi step (four reals a step)
  // and a profile of scratch.  Each energy calculated at the same time
  // (one per thread, or one with all threads on it) holds the working
  // memory of its run.
  const double energy = 2 * s.profile_bytes + s.event_bytes + s.map_bytes + s.events * kBytesPerEvent;
  const double in_flight = std::min(n, 2 * t + 1);
  const bool one_at_a_time = energies_one_at_a_time(schedule, s.run_bytes, threads);
  const double held = large_runs(schedule, s.run_bytes) ? kHeldRunShare : 0;
  const double calculating = (one_at_a_time ? 1 : std::min(n, t)) + held;
  // The program is counted once, not in each calculation.
  const double run = s.run_bytes ? *s.run_bytes - program_bytes() + kCalculationBytes : kCalculationBytes;
  needs.memory = n * (kKeptBytesPerEnergy + static_cast<double>(at_psi) * kGlitchBytesPerEnergy) +
                 in_flight * energy + calculating * run + t * 5 * s.profile_bytes + kRasterBytes +
                 (s.run_bytes ? program_bytes() : 0);
  // Two pools of threads and the writer of the files (and, energies one
  // at a time, the pool of each run): their stacks, and the heap each
  // calculating thread reserves.
  const double stacks = (one_at_a_time ? 3 * t : 2 * t) + 1;
  needs.address_space = needs.memory + stacks * kStackBytes + t * kHeapReserveBytes;
  // The energies between the samples may list more events: a tenth more.
  const double events = 1.1 * n * s.event_bytes + 1024, map = 1.1 * n * s.map_bytes + 64;
  const double lines = n * kLineBytes + 64;
  needs.files = in_blocks(events, block) + in_blocks(map, block) + in_blocks(lines, block) +
                static_cast<double>(at_psi) * in_blocks(lines, block) + kPageBytes;
  needs.largest_file = std::max(events, map);
  needs.largest_name = map >= events ? "map.csv" : "events.csv";
  return needs;
}

// The footprints of the energies at: all at once, the second and the
// third on threads of their own where they can be started (else here),
// each calculation on one thread.
void footprints_at_once(const PlanRequest& request, const std::array<std::size_t, 3>& at, std::FILE* listing,
                        std::array<std::optional<EnergyFootprint>, 3>& got) {
  std::array<bool, 3> started = {true, false, false};
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t k = 1; k < at.size(); ++k) {
      helpers.emplace_back([&, k] { got[k] = footprint_of(request, at[k], listing, 1); });
      started[k] = true;
    }
  } catch (const std::system_error&) {
    // no thread to spare: the rest below
  }
  got[0] = footprint_of(request, at[0], listing, 1);
  for (std::size_t k = 1; k < at.size(); ++k) {
    if (!started[k]) got[k] = footprint_of(request, at[k], listing, 1);
  }
}

EnergyFootprint sample_footprint(const PlanRequest& request, int threads) {
  EnergyFootprint most;
  const std::size_t n = request.energies.size();
  if (n == 0) return most;
  std::FILE* listing = std::fopen("/dev/null", "w");
  if (listing == nullptr) return most;
  const std::array<std::size_t, 3> at = {0, n / 2, n - 1};
  for (std::size_t i : at) {
    if (const std::string text = energy_deck(request, i); !text.empty()) {
      // A large run's energies go one at a time, on all the threads: its
      // working memory is that of a run on as many.
      most.run_bytes = run_work_bytes(text);
      if (large_runs(request.schedule, most.run_bytes) && threads > 1)
        most.run_bytes = run_work_bytes(text, threads);
      break;
    }
  }
  std::array<std::optional<EnergyFootprint>, 3> got;
  if (large_runs(request.schedule, most.run_bytes)) {
    for (std::size_t k = 0; k < at.size(); ++k) {
      got[k] = footprint_of(request, at[k], listing, threads);
      return_free_memory();
    }
  } else {
    footprints_at_once(request, at, listing, got);
  }
  std::fclose(listing);
  for (const auto& f : got) {
    if (!f) continue;
    most.profile_bytes = std::max(most.profile_bytes, f->profile_bytes);
    most.event_bytes = std::max(most.event_bytes, f->event_bytes);
    most.map_bytes = std::max(most.map_bytes, f->map_bytes);
    most.events = std::max(most.events, f->events);
  }
  return most;
}

PlanNeeds plan_tasks_needs(const EnergyFootprint& sample, const PlanTasks& t, std::size_t at_psi, double block,
                           EnergySchedule schedule) {
  // One task: its energies and the one before them.
  const std::size_t chunk = std::min(t.chunk, std::max<std::size_t>(t.energies, 1));
  const PlanNeeds task = plan_needs(sample, chunk + 1, at_psi, t.threads, block, schedule);
  const PlanNeeds all = plan_needs(sample, t.energies, at_psi, t.threads, block, schedule);
  const double at_once = static_cast<double>(std::max<std::size_t>(std::min<std::size_t>(t.tasks, t.jobs), 1));
  PlanNeeds needs;
  needs.memory = at_once * task.memory;
  needs.address_space = task.address_space;
  // The parts hold the lines of the plan's tables; the merge writes them
  // again (and the pages) before the parts are removed.
  needs.files = 2 * all.files;
  needs.largest_file = all.largest_file;
  needs.largest_name = all.largest_name;
  return needs;
}

namespace {

// The one-line message for needs beyond the room: lead (what would take
// the estimate) and what to change (advice for the memory and the address
// space, file_advice for the files) around the bound exceeded most.
std::string beyond_room(const PlanNeeds& needs, const ProcessRoom& room, const std::string& lead,
                        const std::string& advice, const std::string& file_advice, const std::string& dir) {
  // Of the bounds exceeded, the one exceeded most: the one to lift first.
  std::string message;
  double worst = 1;
  auto exceeds = [&](const std::optional<double>& bound, double need, const std::string& text, bool file) {
    if (!bound || !(need > *bound)) return;
    const double by = *bound > 0 ? need / *bound : 1e300;
    if (by > worst || message.empty()) {
      worst = by;
      message = lead + text + (file ? file_advice : advice);
    }
  };
  if (room.memory)
    exceeds(room.memory, needs.memory,
            megabytes(needs.memory) + " of memory, more than the " + megabytes(*room.memory) + " of " +
                room.memory_bound,
            false);
  if (room.address_space)
    exceeds(room.address_space, needs.address_space,
            megabytes(needs.address_space) + " of address space, more than the " + megabytes(*room.address_space) +
                " left under the address-space limit (ulimit -v)",
            false);
  if (room.file_size)
    exceeds(room.file_size, needs.largest_file,
            megabytes(needs.largest_file) + " for " + needs.largest_name + ", more than the " +
                megabytes(*room.file_size) + " a file may hold under the file-size limit (ulimit -f)",
            true);
  if (room.disk)
    exceeds(room.disk, needs.files,
            megabytes(needs.files) + " of files, more than the " + megabytes(*room.disk) + " free in " + dir, true);
  if (!message.empty() && message.find("(ulimit -v)") != std::string::npos &&
      advice.find("TALVO_THREADS") == std::string::npos)
    message += " (fewer threads, TALVO_THREADS, need less)";
  return message;
}

}  // namespace

std::string plan_beyond_room(const PlanNeeds& needs, const ProcessRoom& room, std::size_t energies,
                             const std::string& dir) {
  const std::string advice = ": fewer energies (or a narrower --psi range), or several plans of parts of the range";
  return beyond_room(needs, room, "the plan of " + std::to_string(energies) + " energies would take about ", advice,
                     advice, dir);
}

std::string plan_tasks_beyond_room(const PlanNeeds& needs, const ProcessRoom& room, const PlanTasks& t,
                                   const std::string& dir) {
  const std::size_t at_once = std::max<std::size_t>(std::min<std::size_t>(t.tasks, t.jobs), 1);
  const std::string each = std::to_string(std::min(t.chunk, t.energies)) + " energies on " +
                           std::to_string(t.threads) + (t.threads == 1 ? " thread" : " threads");
  std::string lead = "the " + std::to_string(t.tasks) + (t.tasks == 1 ? " task" : " tasks") + " of the plan (";
  lead += t.slurm || at_once == 1 ? "each " + each : std::to_string(at_once) + " at a time, each " + each;
  lead += ") would take about ";
  const std::string advice = std::string(t.slurm ? ": " : ": fewer --jobs, ") +
                             "a smaller --chunk or fewer threads (TALVO_THREADS)";
  return beyond_room(needs, room, lead, advice,
                     ": fewer energies (or a narrower --psi range), or several plans of parts of the range", dir);
}

}  // namespace talvo::sweep
