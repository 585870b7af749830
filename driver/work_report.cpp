/*
 * Builds the text report of a run, one labelled row per phase with its seconds and work counters,
 * and returns it as a string for the caller to print.
 */
#include "driver/work_report.h"

#include <cstdarg>
#include <cstdio>

namespace talvo {

namespace {

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char* format, ...) {
  // vsnprintf stops at 511 characters, so a longer row would lose its tail, newline included.
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

}  // namespace

// Only icent equal to 1 doubles the count: ns 24, icent 1 and ncentr 4 give 24 * 2 * 4 = 192.
int group_order(const DeckAsRead& d) { return d.ns * (d.icent == 1 ? 2 : 1) * d.ncentr; }

std::string work_report(const SimulationWork& w, int group_order, const PhaseTimes& r) {
  std::string s = line("run %s\n", r.ok ? "complete" : "ended with an error");
  s += line("%-34s %10.3f s\n", "deck", r.t_deck);
  s += line("%-34s %10.3f s\n", "crystal report", r.t_crystal_report);
  s += line("%-34s %10.3f s\n", "simulation", r.t_simulation);
  s += line("%-34s %10.3f s\n", "  primary quantities", w.t_primary);
  // The events figure printed is twice the triples_events counter.
  s += line("%-34s %10.3f s   box %lld, tested %lld, events %lld (nev360 sum)\n",
            "  event search and intensities", w.t_search, w.triples_box, w.triples_tested,
            2 * w.triples_events);
  s += line("%-34s %10.3f s   needed %lld (sums %lld) of %lld asked\n", "  structure factors",
            w.t_sf, w.sf_needed, w.sf_computed, w.sf_requests);
  s += line("%-34s %10.3f s   positions %lld, points %lld\n", "  profile", w.t_profile,
            w.profile_positions, w.profile_points);
  s += line("%-34s %10.3f s\n", "  listing and profile file", w.t_output);
  s += line("%-34s %10.3f s\n", "  plot", w.t_plot);
  // Adds the three outer phases only; the indented rows are parts of the simulation time and would
  // be counted twice.
  s += line("%-34s %10.3f s\n", "total", r.t_deck + r.t_crystal_report + r.t_simulation);
  // The order of the space group: operators held, times 2 for a centre of
  // symmetry, times the centring copies.
  s += line("%-34s %10d\n", "space-group order", group_order);
  return s;
}

}  // namespace talvo
