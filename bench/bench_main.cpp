// Benchmark runner: runs one deck from standard input through the deck
// reader, the crystal report and the simulation, writes the listing to
// standard output (or discards it with -q), and reports on standard error
// the time and the work of each phase of the simulation.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "simulation/simulate.h"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const bool quiet = argc > 1 && std::strcmp(argv[1], "-q") == 0;
  auto d = std::make_unique<talvo::intensity_data>();
  d->in.load_stream(stdin);
  d->out = quiet ? std::fopen("/dev/null", "w") : stdout;
  talvo::FileNames names;
  const auto t0 = Clock::now();
  talvo::chuk1();
  bool ok = talvo::read_title_and_plot_name(*d, names) && talvo::open_plot_file(*d, names) &&
            talvo::read_lines_3_to_7(*d) && talvo::read_deck_body(*d, names);
  const auto t1 = Clock::now();
  ok = ok && talvo::crystal_report(*d);
  const auto t2 = Clock::now();
  ok = ok && talvo::simulate(*d, names);
  const auto t3 = Clock::now();
  std::fflush(d->out);
  auto sec = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  const auto& w = d->sim_work;
  std::fprintf(stderr, "run %s\n", ok ? "complete" : "ended with an error");
  std::fprintf(stderr, "%-34s %10.3f s\n", "deck", sec(t0, t1));
  std::fprintf(stderr, "%-34s %10.3f s\n", "crystal report", sec(t1, t2));
  std::fprintf(stderr, "%-34s %10.3f s\n", "simulation", sec(t2, t3));
  std::fprintf(stderr, "%-34s %10.3f s\n", "  primary quantities", w.t_primary);
  std::fprintf(stderr, "%-34s %10.3f s   box %lld, tested %lld, events %lld (nev360 sum)\n",
               "  event search and intensities", w.t_search, w.triples_box, w.triples_tested,
               2 * w.triples_events);
  std::fprintf(stderr, "%-34s %10.3f s   needed %lld (sums %lld) of %lld asked\n",
               "  structure factors", w.t_sf, w.sf_needed, w.sf_computed, w.sf_requests);
  std::fprintf(stderr, "%-34s %10.3f s   positions %lld, points %lld\n", "  profile", w.t_profile,
               w.profile_positions, w.profile_points);
  std::fprintf(stderr, "%-34s %10.3f s\n", "  listing and profile file", w.t_output);
  std::fprintf(stderr, "%-34s %10.3f s\n", "  plot", w.t_plot);
  std::fprintf(stderr, "%-34s %10.3f s\n", "total", sec(t0, t3));
  // The order of the space group: operators held, times 2 for a centre of
  // symmetry, times the centring copies.
  std::fprintf(stderr, "%-34s %10d\n", "space-group order",
               d->ns * (d->icent == 1 ? 2 : 1) * d->ncentr);
  return 0;
}
