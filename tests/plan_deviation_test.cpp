// Windows by their effect: a plan's window holds where the calculated
// intensity keeps within the tolerance of the primary's own at every energy
// of the range, between the grid energies too (checked by talvo runs at
// energies between them); where none holds the plan says so and names the
// nearest ones with their departure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ghostscript.h"
#include "planning/run_warnings.h"
#include "planning/window_deviation.h"
#include "sweep_support.h"
#include "text_support.h"

namespace {

using namespace talvo::testing;
using talvo::sweep::DeviationRequest;
using talvo::sweep::DeviationSummary;
using talvo::sweep::MovingEvent;
using talvo::sweep::PsiSteps;
using talvo::sweep::PsiWindow;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const std::string kDeck = (kExamples / "gaas200_sync.deck").string();

// The bound: the tolerance times the primary's intensity, the absolute one
// where that is less (the primary weak).
TEST(PlanDeviation, BoundIsRelativeUnlessThePrimaryIsWeak) {
  const DeviationRequest q{0.01, 0.1, false};
  struct Case {
    double primary, bound;
    bool weak;
  };
  for (const Case& c : {Case{1000, 10, false}, Case{10, 0.1, false}, Case{9.99, 0.1, true}, Case{0, 0.1, true},
                        Case{2, 0.1, true}}) {
    SCOPED_TRACE(c.primary);
    EXPECT_DOUBLE_EQ(talvo::sweep::deviation_bound(q, c.primary), c.bound);
    EXPECT_EQ(talvo::sweep::primary_is_weak(q, c.primary), c.weak);
  }
}

// 21 steps of 0.1 degrees from 0; a profile at the primary's intensity 100
// with a bump of 2 % at 1.0 degrees: the window 0 .. 2 holds on either side
// of it, and its departure is that of the bump.
TEST(PlanDeviation, StepsBeyondTheToleranceSplitAWindow) {
  const PsiSteps steps{0.0, 0.1, 21, false};
  std::vector<float> profile(21, 100.0f);
  profile[10] = 102.0f;
  profile[3] = 100.5f;   // within 1 %
  DeviationSummary s(21);
  talvo::sweep::add_grid_energy(s, profile, 100.0, {});
  const auto parts = talvo::sweep::parts_within_bound({0.0, 2.0}, s, steps);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NEAR(parts[0].from, 0.0, 1e-12);
  EXPECT_NEAR(parts[0].to, 0.9, 1e-12);
  EXPECT_NEAR(parts[1].from, 1.1, 1e-12);
  EXPECT_NEAR(parts[1].to, 2.0, 1e-12);
  EXPECT_NEAR(talvo::sweep::largest_deviation({0.0, 2.0}, s, steps, false), 0.02, 1e-7);
  EXPECT_NEAR(talvo::sweep::largest_deviation({0.0, 0.9}, s, steps, false), 0.005, 1e-7);
  EXPECT_NEAR(talvo::sweep::largest_deviation({0.0, 2.0}, s, steps, true), 2.0, 1e-5);
}

// An event that crosses psi 1.0 between two grid energies (listed at 0.5
// at the lower, at 1.5 at the upper) leaves the step at 1.0 clean at both:
// the bound between them still rules it out, while a step far from the
// psi it sweeps stays free.  Without motion nothing is added.
TEST(PlanDeviation, AnEventCrossingBetweenGridEnergiesRulesOutTheStep) {
  const PsiSteps steps{0.0, 0.05, 101, false};
  const double primary = 100;
  auto bump = [&](double at) {
    std::vector<float> p(101);
    for (std::size_t j = 0; j < p.size(); ++j) {
      const double x = 2 * (0.05 * static_cast<double>(j) - at) / 0.04;
      p[j] = static_cast<float>(primary + 50.0 / (1 + x * x));
    }
    return p;
  };
  const std::vector<float> low = bump(0.5), high = bump(1.5);
  const std::vector<MovingEvent> events = {{0.5, 0.5, 1.5, 0.04, 50}, {1.5, 0.5, 1.5, 0.04, 50}};
  std::vector<float> scratch;
  DeviationSummary grid(101), between(101);
  talvo::sweep::add_grid_energy(grid, low, primary, {});
  talvo::sweep::add_grid_energy(grid, high, primary, {});
  EXPECT_LE(grid.ratio[20], 1.0f);   // psi 1.0 at the grid energies
  talvo::sweep::add_between_energies(between, {low, high, primary, primary, events}, steps, {}, scratch);
  EXPECT_GT(between.ratio[20], 40.0f);   // the event's peak, 50 over a bound of 1
  EXPECT_LE(between.ratio[100], 1.0f);   // psi 5.0, 3.5 degrees beyond
  EXPECT_GT(between.ratio[20], between.grid_ratio[20]);
  const auto lost = talvo::sweep::psi_lost_between({{0.8, 1.2}}, between, steps);
  EXPECT_GT(lost.lost_between, 0.0);
  EXPECT_GE(lost.within_at_grid, lost.lost_between);

  const std::vector<MovingEvent> still = {{0.5, 0.5, 0.5, 0.04, 50}};
  const std::vector<float> same = bump(0.5);
  DeviationSummary resting(101), at_grid(101);
  talvo::sweep::add_between_energies(resting, {same, same, primary, primary, still}, steps, {}, scratch);
  talvo::sweep::add_grid_energy(at_grid, same, primary, {});
  EXPECT_EQ(resting.ratio, at_grid.ratio);
}

// An event beyond the end of the psi range that sweeps towards it reaches
// into the range with its tail: at psi 2.0, 0.5 degrees from the nearest
// psi it sweeps and 1.0 from its listed position, a Lorentzian of FWHM 0.2
// and height 100 gives 100 / 26 there against 100 / 101.
TEST(PlanDeviation, AnEventBeyondTheRangeReachesIntoIt) {
  const PsiSteps steps{0.0, 0.1, 21, false};
  const std::vector<float> flat(21, 100.0f);
  const std::vector<MovingEvent> events = {{3.0, 2.5, 3.0, 0.2, 100}};
  DeviationSummary s(21);
  std::vector<float> scratch;
  talvo::sweep::add_between_energies(s, {flat, flat, 100.0, 100.0, events}, steps, {}, scratch);
  EXPECT_NEAR(s.cps[20], 100.0 / 26 - 100.0 / 101, 0.02 + 1e-3);   // 0.02: the rest left to the walks
  EXPECT_GT(s.ratio[20], 2.0f);
  EXPECT_LT(s.cps[0], s.cps[10]);
  EXPECT_LT(s.cps[10], s.cps[20]);
}

// On the full circle a window across the end is one window, and an event
// sweeping across the end reaches the steps on both sides.
TEST(PlanDeviation, FullCircleWrapsTheStepsAndTheEvents) {
  const PsiSteps steps{0.0, 1.0, 361, true};   // 0 ... 360, the last the first again
  std::vector<float> flat(361, 100.0f);
  DeviationSummary s(361);
  const std::vector<MovingEvent> events = {{358.0, 358.0, 362.0, 0.5, 80}};
  std::vector<float> scratch;
  talvo::sweep::add_between_energies(s, {flat, flat, 100.0, 100.0, events}, steps, {}, scratch);
  EXPECT_GT(s.ratio[1], 10.0f);     // 361 is 1
  EXPECT_GT(s.ratio[0], 10.0f);
  EXPECT_EQ(s.ratio[360], s.ratio[0]);
  EXPECT_LE(s.ratio[180], 1.0f);
  const auto parts = talvo::sweep::parts_within_bound({350.0, 370.0}, s, steps);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_LE(parts[0].to, 358.0 + 1e-9);   // the listed position: no motion towards it
  EXPECT_GT(parts[1].from, 362.0);
  EXPECT_NEAR(parts[1].to, 370.0, 1e-9);
}

// The rows of a table as numbers of one column.
std::vector<double> numbers(const talvo::sweep::CsvTable& t, const char* name) {
  std::vector<double> out;
  for (const auto& v : column(t, name)) out.push_back(std::stod(v));
  return out;
}

// The GaAs 2 0 0 plan across the Ga K edge: 48 near-tangent positions enter
// at 10.316 keV and the whole scan drops, so no psi keeps within 1 % of
// the primary's intensity at every energy: the plan says so on standard
// output, in warnings.txt and on its page, leaves windows.csv without rows
// and names the nearest windows with their departure in best_windows.csv.
// talvo's own warning of provisional results comes along.
TEST(PlanDeviation, NoWindowHoldsAcrossTheDropAt10316eV) {
  TempFolder dir("plan_no_window");
  const fs::path out = dir.path() / "plan";
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.30:10.40:0.001", "--out", out.string(),
                               "--min-width", "0.5", "--at-psi", "23.8"},
                              dir.path() / "log");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find("No window holds: no psi windows of at least 0.500 degrees"), std::string::npos)
      << plan.output;
  EXPECT_NE(plan.output.find("The nearest event-free windows (not free), least departure first:"),
            std::string::npos);
  EXPECT_NE(plan.output.find("warning: talvo: only provisional results at 101 of 101 energies"), std::string::npos);
  EXPECT_NE(plan.output.find("(nnn = 0) is recommended (the deck has nnn = 1)"), std::string::npos);

  const auto windows = read_table(out / "windows.csv");
  EXPECT_EQ(windows.header.back(), "deviation_unit");
  EXPECT_TRUE(windows.rows.empty());
  const auto best = read_table(out / "best_windows.csv");
  ASSERT_GE(best.rows.size(), 3u);
  const auto deviation = numbers(best, "max_deviation");
  for (std::size_t k = 0; k < deviation.size(); ++k) {
    EXPECT_GT(deviation[k], 0.01);
    if (k > 0) {
      EXPECT_GE(deviation[k], deviation[k - 1]);
    }
    EXPECT_EQ(best.rows[k].back(), "relative");
  }
  // The glitch spectrum at 23.8 (inside the widest event-free window) shows
  // the drop: more than 1 % below the primary at 10.316 keV.
  const auto glitch = read_table(out / "glitches_23.8.csv");
  const auto energy = numbers(glitch, "energy"), dev = numbers(glitch, "deviation");
  bool dropped = false;
  for (std::size_t i = 0; i < energy.size(); ++i)
    if (std::fabs(energy[i] - 10.316) < 1e-9) dropped = dev[i] < -0.01;
  EXPECT_TRUE(dropped);

  const std::string warnings = slurp_file(out / "warnings.txt");
  EXPECT_EQ(warnings.rfind("no window holds: every event-free psi window departs", 0), 0u) << warnings;
  EXPECT_NE(warnings.find("\ntalvo: only provisional results"), std::string::npos);
  const std::string page = slurp_file(out / "map.ps");
  EXPECT_NE(page.find("(Warning: no window holds"), std::string::npos);
  EXPECT_NE(page.find("(Warning: talvo: only provisional results"), std::string::npos);
  // map of the finished plan draws the same page, warnings and all.
  fs::remove(out / "map.ps");
  const auto map = run_sweep({"map", out.string()}, dir.path() / "log2");
  ASSERT_EQ(map.exit_code, 0) << map.output;
  EXPECT_EQ(slurp_file(out / "map.ps"), page);
  if (have_ghostscript()) {
    const auto r = render_png(out / "map.ps", picture_dir() / "plan_no_window.png");
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.messages, "");
  }
}

// A plan of DECK over the grid low:high:0.001 keV and talvo runs at six
// seeded random energies between its grid energies: every psi step of
// their calculated scans inside every window keeps within 1 % of their
// primary's intensity.
void check_runs_inside_windows(const fs::path& dir, const std::string& deck, double low, double high) {
  const fs::path out = dir / "plan";
  char grid[64];
  std::snprintf(grid, sizeof grid, "%.3f:%.3f:0.001", low, high);
  const auto plan = run_sweep({"plan", deck, "--energy", grid, "--out", out.string(), "--min-width", "0.2"},
                              dir / "log");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find("The psi windows of at least 0.200 degrees"), std::string::npos) << plan.output;
  const auto windows = read_table(out / "windows.csv");
  ASSERT_GE(windows.rows.size(), 5u);
  const auto from = numbers(windows, "psi_from"), to = numbers(windows, "psi_to");
  for (double d : numbers(windows, "max_deviation")) EXPECT_LE(d, 0.01);
  for (const auto& row : windows.rows) EXPECT_EQ(row.back(), "relative");
  EXPECT_TRUE(read_table(out / "best_windows.csv").rows.empty());

  std::mt19937 random(20270103);
  const auto cells = static_cast<int>(std::lround((high - low) / 0.001));
  std::uniform_int_distribution<int> cell(0, cells - 1);
  std::uniform_real_distribution<double> inside_cell(0.05, 0.95);
  std::ostringstream list;
  std::vector<double> energies;
  for (int k = 0; k < 6; ++k) {
    const double e = low + 0.001 * (cell(random) + inside_cell(random));   // between grid energies
    energies.push_back(e);
    char text[32];
    std::snprintf(text, sizeof text, "%.8g", e);
    list << (k ? "," : "") << text;
  }
  const auto runs = run_sweep({"run", deck, "--energy", list.str(), "--drumin", "deck", "--jobs", "2", "--out",
                               (dir / "runs").string()},
                              dir / "log2");
  ASSERT_EQ(runs.exit_code, 0) << runs.output;
  const auto points = read_table(dir / "runs" / "points.csv");
  const auto primary = numbers(points, "primary_intensity");
  ASSERT_EQ(primary.size(), energies.size());
  std::size_t inside = 0;
  for (std::size_t p = 0; p < primary.size(); ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "p%04zu", p + 1);
    const auto scan = read_table(dir / "runs" / "points" / name / (std::string(name) + ".scan.csv"));
    const auto psi = numbers(scan, "psi"), calculated = numbers(scan, "calculated");
    for (std::size_t j = 0; j < psi.size(); ++j) {
      for (std::size_t w = 0; w < from.size(); ++w) {
        if (psi[j] < from[w] - 1e-6 || psi[j] > to[w] + 1e-6) continue;
        ++inside;
        EXPECT_LE(std::fabs(calculated[j] - primary[p]) / primary[p], 0.01)
            << "at " << energies[p] << " keV, psi " << psi[j] << " in the window " << from[w] << " " << to[w];
      }
    }
  }
  EXPECT_GT(inside, 6u * 100u);
}

// Below the drop, 10.300 to 10.315 keV, windows hold for the deck as it
// is; with nnn = 0, as talvo advises for this primary, over the whole edge.
TEST(PlanDeviation, TalvoRunsBetweenGridEnergiesKeepWithinTheToleranceInsideWindows) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("plan_within");
  std::string without = slurp_file(kDeck);
  const std::string line6 = "\n-45. 45. 50. 1 0.5 0.\n";
  ASSERT_NE(without.find(line6), std::string::npos);
  without.replace(without.find(line6), line6.size(), "\n-45. 45. 50. 0 0.5 0.\n");
  const fs::path nnn0 = dir.path() / "gaas200_nnn0.deck";
  std::ofstream(nnn0) << without;
  struct Case {
    const char* name;
    std::string deck;
    double low, high;
  };
  for (const Case& c : {Case{"nnn1", kDeck, 10.300, 10.315}, Case{"nnn0", nnn0.string(), 10.30, 10.40}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir.path() / c.name);
    check_runs_inside_windows(dir.path() / c.name, c.deck, c.low, c.high);
  }
}

// The bound between grid energies of 3 eV takes most of the psi that the
// grid energies keep within 1 %, and the plan says the grid is too coarse;
// at 0.25 eV it takes less than a tenth and the plan is silent about it.
TEST(PlanDeviation, CoarseGridIsNamedWhereTheBoundBetweenItsEnergiesTakesTheWindows) {
  TempFolder dir("plan_coarse");
  struct Case {
    const char* step;
    bool warned;
  };
  for (const Case& c : {Case{"0.003", true}, Case{"0.00025", false}}) {
    SCOPED_TRACE(c.step);
    const fs::path out = dir.path() / c.step;
    const auto plan = run_sweep({"plan", kDeck, "--energy", std::string("10.300:10.315:") + c.step, "--out",
                                 out.string(), "--min-width", "0.2"},
                                dir.path() / "log");
    ASSERT_EQ(plan.exit_code, 0) << plan.output;
    const std::string warnings = slurp_file(out / "warnings.txt");
    const bool warned = warnings.find("the energy grid is too coarse for the bound between its energies over ") !=
                        std::string::npos;
    EXPECT_EQ(warned, c.warned) << warnings;
    EXPECT_EQ(plan.output.find("warning: the energy grid is too coarse") != std::string::npos, c.warned);
    // A finer grid: wider windows.
    EXPECT_FALSE(read_table(out / "windows.csv").rows.empty());
  }
  const auto coarse = numbers(read_table(dir.path() / "0.003" / "windows.csv"), "width");
  const auto fine = numbers(read_table(dir.path() / "0.00025" / "windows.csv"), "width");
  EXPECT_GT(fine.front(), coarse.front());
}

// Where the tolerance times the primary's intensity (about 170 cps here)
// is below --abs-tolerance, the bound is that many counts per second: the
// windows give their departure in cps, within it, and the glitch spectrum
// its signed departure I - I0 in cps.
TEST(PlanDeviation, WeakPrimaryIsBoundInCountsPerSecond) {
  TempFolder dir("plan_cps");
  const fs::path out = dir.path() / "plan";
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.300:10.315:0.005", "--out", out.string(),
                               "--min-width", "0.5", "--abs-tolerance", "20", "--at-psi", "30"},
                              dir.path() / "log");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find("within 1 % of the primary's intensity (20 cps where that is less)"),
            std::string::npos)
      << plan.output;
  const auto windows = read_table(out / "windows.csv");
  ASSERT_FALSE(windows.rows.empty());
  for (const auto& row : windows.rows) EXPECT_EQ(row.back(), "cps");
  for (double d : numbers(windows, "max_deviation")) {
    EXPECT_LE(d, 20.0);
    EXPECT_GT(d, 0.0);
  }
  const auto primary = numbers(read_table(out / "primary.csv"), "intensity");
  const auto glitch = read_table(out / "glitches_30.csv");
  const auto intensity = numbers(glitch, "intensity"), deviation = numbers(glitch, "deviation");
  ASSERT_EQ(intensity.size(), primary.size());
  for (std::size_t i = 0; i < primary.size(); ++i) EXPECT_NEAR(deviation[i], intensity[i] - primary[i], 1e-3);
}

// A margin of 10 degrees around every event leaves no event-free psi:
// the plan says so, and names no nearest windows.
TEST(PlanDeviation, NoEventFreePsiIsSaid) {
  TempFolder dir("plan_no_free_psi");
  const fs::path out = dir.path() / "plan";
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.30:10.31:0.005", "--out", out.string(), "--margin", "10"},
                              dir.path() / "log");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find(" at every energy: no psi is free of events.\n"), std::string::npos) << plan.output;
  EXPECT_TRUE(read_table(out / "windows.csv").rows.empty());
  EXPECT_TRUE(read_table(out / "best_windows.csv").rows.empty());
  EXPECT_EQ(slurp_file(out / "warnings.txt").rfind("no window holds: every psi of the range comes within the margin "
                                                   "of an event above the threshold at some energy\n", 0),
            0u);
}

// Options of the tolerance that make no sense: one line, status 2.
TEST(PlanDeviation, BadTolerancesGetOneLineMessages) {
  TempFolder dir("plan_bad_tolerance");
  const std::string out = (dir.path() / "p").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::string tolerance =
      "talvo-sweep: --tolerance needs a fraction of the primary's intensity above 0 (0.01: 1 %)";
  const std::string abs_tolerance = "talvo-sweep: --abs-tolerance needs an intensity in counts per second above 0";
  for (const Case& c : {Case{{"--tolerance", "0"}, tolerance}, Case{{"--tolerance", "-0.1"}, tolerance},
                        Case{{"--tolerance", "one"}, tolerance}, Case{{"--abs-tolerance", "0"}, abs_tolerance},
                        Case{{"--abs-tolerance", "inf"}, abs_tolerance}}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = {"plan", kDeck, "--out", out, "--energy", "10.3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = run_sweep(args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.first_line);
  }
}

}  // namespace

namespace {

// talvo's warning of provisional results, gathered over the energies: only
// where the primary's |F| is above 2, with talvo's advice or the note that
// it is followed.
TEST(RunWarnings, ProvisionalResultsAreGatheredOverTheEnergies) {
  struct Case {
    std::vector<std::pair<double, double>> energy_fcalc;
    int nnn;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {{{10.3, 1.5}, {10.31, 2.0}}, 1, ""},
      {{{10.3, 1.5}, {10.31, 2.5}, {10.32, 3.0}, {10.33, 1.0}}, 1,
       "talvo: only provisional results at 2 of 4 energies (10.31 to 10.32 keV), |F| of the primary above 2: a "
       "calculation without the interference term (nnn = 0) is recommended (the deck has nnn = 1)"},
      {{{10.3, 17.2}}, 0,
       "talvo: only provisional results at 1 of 1 energies (10.3 to 10.3 keV), |F| of the primary above 2: "
       "calculated without the interference term (nnn = 0), as recommended"},
  };
  for (const Case& c : cases) {
    talvo::sweep::ProvisionalEnergies p;
    for (const auto& [e, f] : c.energy_fcalc) p.add(e, f);
    EXPECT_EQ(talvo::sweep::provisional_warning(p, c.nnn, "energies"), c.warning);
  }
}

// A sweep of runs carries the warning of its points' runs into its summary,
// DIR/warnings.txt and the page of its map.
TEST(RunWarnings, SweepCarriesTheProvisionalWarningOfItsRuns) {
  TempFolder dir("sweep_warnings");
  const fs::path out = dir.path() / "runs";
  const auto run = run_sweep({"run", kDeck, "--energy", "10.3,10.31", "--drumin", "deck", "--jobs", "2", "--out",
                              out.string()},
                             dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string warning =
      "talvo: only provisional results at 2 of 2 points (10.3 to 10.31 keV), |F| of the primary above 2: a "
      "calculation without the interference term (nnn = 0) is recommended (the deck has nnn = 1)";
  EXPECT_NE(run.output.find("warning: " + warning + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(slurp_file(out / "warnings.txt"), warning + "\n");
  const auto map = run_sweep({"map", out.string()}, dir.path() / "log2");
  ASSERT_EQ(map.exit_code, 0) << map.output;
  const std::string page = slurp_file(out / "map.ps");
  EXPECT_NE(page.find("(Warning: talvo: only provisional results at 2 of 2 points"), std::string::npos);
  if (have_ghostscript()) {
    const auto r = render_png(out / "map.ps", picture_dir() / "sweep_warnings.png");
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_EQ(r.messages, "");
  }
}

}  // namespace
