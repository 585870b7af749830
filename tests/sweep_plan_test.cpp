// talvo-sweep plan: the events of every energy in one process as talvo
// lists them, the primary over the energy, and windows that hold between
// the grid energies too (checked by talvo runs at energies between them).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "planning/plan_map.h"
#include "sweep_support.h"
#include "text_support.h"

namespace {

using namespace talvo::testing;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const std::string kDeck = (kExamples / "gaas200_sync.deck").string();

// The rows of an events table at one energy, as text without the columns
// that lead them.
std::multiset<std::string> rows_at(const talvo::sweep::CsvTable& t, double energy, std::size_t skip) {
  std::multiset<std::string> out;
  const int e = t.column("energy");
  for (const auto& row : t.rows) {
    if (std::fabs(std::stod(row[static_cast<std::size_t>(e)]) - energy) > 1e-6) continue;
    std::string line;
    for (std::size_t i = skip; i < row.size(); ++i) line += row[i] + ",";
    out.insert(line);
  }
  return out;
}

// A plan of 11 energies and talvo runs (a sweep of ordinary runs) at three
// of them: the same events, field for field, and the same primary.
TEST(SweepPlan, EventsAtGridEnergiesAreThoseOfTalvoRuns) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("plan_events");
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.30:10.40:0.01", "--out",
                               (dir.path() / "plan").string()},
                              dir.path() / "log1");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  const auto runs = run_sweep({"run", kDeck, "--energy", "10.3,10.35,10.4", "--drumin", "deck", "--jobs", "2",
                               "--out", (dir.path() / "runs").string()},
                              dir.path() / "log2");
  ASSERT_EQ(runs.exit_code, 0) << runs.output;
  const auto planned = read_table(dir.path() / "plan" / "events.csv");
  const auto merged = read_table(dir.path() / "runs" / "events.csv");
  ASSERT_EQ(planned.header.size(), merged.header.size() - 4);   // energy,wavelength vs point,...,h,k,l
  EXPECT_EQ(planned.header[0], "energy");
  EXPECT_EQ(planned.header[1], "wavelength");
  for (double e : {10.3, 10.35, 10.4}) {
    SCOPED_TRACE(std::to_string(e) + " keV");
    const auto a = rows_at(planned, e, 2);
    EXPECT_GT(a.size(), 10u);
    EXPECT_EQ(a, rows_at(merged, e, 6));
  }
  const auto primary = read_table(dir.path() / "plan" / "primary.csv");
  ASSERT_EQ(primary.header, (std::vector<std::string>{"energy", "wavelength", "fcalc", "phase", "intensity"}));
  ASSERT_EQ(primary.rows.size(), 11u);
  const auto points = read_table(dir.path() / "runs" / "points.csv");
  const auto fcalc = column(points, "primary_fcalc");
  const auto phase = column(points, "primary_phase");
  const auto intensity = column(points, "primary_intensity");
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& row = primary.rows[5 * k];
    EXPECT_EQ(row[2], fcalc[k]);
    EXPECT_EQ(row[3], phase[k]);
    EXPECT_EQ(row[4], intensity[k]);
  }
  // The map holds every psi step of every energy (-45 to 45 at 50 steps a degree).
  const auto map = read_table(dir.path() / "plan" / "map.csv");
  EXPECT_EQ(map.header, (std::vector<std::string>{"psi", "energy", "intensity"}));
  EXPECT_EQ(map.rows.size(), 11u * 4501u);
  EXPECT_TRUE(fs::exists(dir.path() / "plan" / "map.ps"));
}

// Windows of a plan with a coarse grid (6 energies, 20 eV apart) against
// talvo runs at energies between the grid energies: no event above the
// threshold of those runs comes into a window.  (A tolerance of 10 times
// the primary's intensity leaves the windows to the events alone.)
TEST(SweepPlan, NoEventBetweenGridEnergiesEntersAWindow) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("plan_windows");
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.30:10.40:0.02", "--out",
                               (dir.path() / "plan").string(), "--threshold", "1", "--min-width", "0.1",
                               "--tolerance", "10"},
                              dir.path() / "log1");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  const auto runs = run_sweep({"run", kDeck, "--energy", "10.301,10.31,10.329,10.35,10.3671,10.371,10.39,10.399",
                               "--drumin", "deck", "--jobs", "2", "--out", (dir.path() / "runs").string()},
                              dir.path() / "log2");
  ASSERT_EQ(runs.exit_code, 0) << runs.output;
  const auto windows = read_table(dir.path() / "plan" / "windows.csv");
  ASSERT_EQ(windows.header,
            (std::vector<std::string>{"psi_from", "psi_to", "width", "energy_from", "energy_to", "rank",
                                      "edge_event", "edge_event_intensity", "edge_event_distance",
                                      "max_deviation", "deviation_unit"}));
  ASSERT_GE(windows.rows.size(), 4u);
  const auto events = read_table(dir.path() / "runs" / "events.csv");
  const int psi = events.column("psi"), fwhm = events.column("fwhm");
  const int italvo = events.column("italvo"), iaufhe = events.column("iaufhe");
  int checked = 0;
  for (const auto& e : events.rows) {
    const double i = std::max(std::stod(e[static_cast<std::size_t>(italvo)]),
                              std::stod(e[static_cast<std::size_t>(iaufhe)]));
    if (!(i > 1)) continue;
    ++checked;
    const double p = std::stod(e[static_cast<std::size_t>(psi)]);
    const double half = 0.5 * std::stod(e[static_cast<std::size_t>(fwhm)]);
    for (const auto& w : windows.rows) {
      const double from = std::stod(w[0]), to = std::stod(w[1]);
      EXPECT_FALSE(p + half > from && p - half < to)
          << "event " << e[0] << " " << e[1] << " " << e[2] << " at " << p << " in the window " << from << " " << to;
    }
  }
  EXPECT_GT(checked, 50);
  // Ranked by width, each with the strongest event near its edges.
  for (std::size_t k = 0; k < windows.rows.size(); ++k) {
    EXPECT_EQ(windows.rows[k][5], std::to_string(k + 1));
    EXPECT_EQ(windows.rows[k][3], "10.3");
    EXPECT_EQ(windows.rows[k][4], "10.4");
    if (k > 0) {
      EXPECT_GE(std::stod(windows.rows[k - 1][2]), std::stod(windows.rows[k][2]));
    }
  }
}

// A glitch spectrum: the calculated intensity at one psi over the energy,
// the map's value at that psi, with the events that change it.
TEST(SweepPlan, GlitchSpectrumIsTheMapAtOnePsi) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("plan_glitch");
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.30:10.40:0.05", "--psi", "-10", "10", "--out",
                               (dir.path() / "plan").string(), "--at-psi", "-8.3", "--at-psi", "2"},
                              dir.path() / "log1");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  const auto map = read_table(dir.path() / "plan" / "map.csv");
  const auto primary_table = read_table(dir.path() / "plan" / "primary.csv");
  // The map's value at the psi step nearest psi, at an energy.
  auto map_at = [&](double psi, const std::string& energy) {
    double best = 1e30;
    std::string value;
    for (const auto& r : map.rows) {
      if (r[1] != energy) continue;
      const double d = std::fabs(std::stod(r[0]) - psi);
      if (d < best) {
        best = d;
        value = r[2];
      }
    }
    EXPECT_LE(best, 0.01);
    return value;
  };
  for (const auto& [name, psi] : {std::pair<const char*, double>{"glitches_-8.3.csv", -8.3}, {"glitches_2.csv", 2.0}}) {
    SCOPED_TRACE(name);
    const auto g = read_table(dir.path() / "plan" / name);
    EXPECT_EQ(g.header, (std::vector<std::string>{"energy", "intensity", "events", "deviation"}));
    ASSERT_EQ(g.rows.size(), 3u);
    for (std::size_t i = 0; i < g.rows.size(); ++i) {
      const auto& r = g.rows[i];
      EXPECT_EQ(r[1], map_at(psi, r[0]));
      // The departure from the primary's intensity at that energy, over it.
      const double primary = std::stod(primary_table.rows[i][4]);
      EXPECT_NEAR(std::stod(r[3]), (std::stod(r[1]) - primary) / primary, 1e-6);
    }
    std::string page = name;
    page.replace(page.size() - 4, 4, ".ps");
    EXPECT_NE(slurp_file(dir.path() / "plan" / page).find("Glitch spectrum: calculated intensity at psi = " +
                                                          std::string(psi == 2.0 ? "2" : "-8.3")),
              std::string::npos);
  }
}

// The page of a plan, drawn again by map from the plan's tables: the same
// bytes; and the grey scale in equal steps of CIE lightness (L* 50 is the
// sRGB grey 119 of 255).
TEST(SweepPlan, MapOfAFinishedPlanDrawsTheSamePage) {
  TempFolder dir("plan_page");
  const fs::path out = dir.path() / "plan";
  const auto plan = run_sweep({"plan", kDeck, "--energy", "10.36:10.37:0.005", "--psi", "20", "30", "--out",
                               out.string(), "--min-width", "0.2"},
                              dir.path() / "log1");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  const std::string first = slurp_file(out / "map.ps");
  EXPECT_NE(first.find(" image"), std::string::npos);
  EXPECT_NE(first.find("Calculated intensity of the primary 2 0 0, 3 energies"), std::string::npos);
  fs::remove(out / "map.ps");
  const auto map = run_sweep({"map", out.string()}, dir.path() / "log2");
  ASSERT_EQ(map.exit_code, 0) << map.output;
  EXPECT_EQ(slurp_file(out / "map.ps"), first);

  using talvo::sweep::grey_of;
  EXPECT_NEAR(grey_of(47.0 / 87.0) * 255, 119.0, 0.6);
  for (int i = 1; i <= 100; ++i) EXPECT_LT(grey_of(i / 100.0), grey_of((i - 1) / 100.0));
}

// The same files for any number of threads.
TEST(SweepPlan, FilesAreTheSameForAnyNumberOfThreads) {
  TempFolder dir("plan_threads");
  std::vector<std::string> files = {"events.csv",  "primary.csv",      "map.csv",      "windows.csv",
                                    "best_windows.csv", "warnings.txt", "glitches_25.csv", "map.ps", "stamp.csv"};
  std::vector<std::string> first;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("TALVO_THREADS=") + threads);
    const fs::path out = dir.path() / threads;
    talvo::sweep::ProcessOptions po;
    po.output_file = (dir.path() / "log").string();
    po.env = {{"TALVO_THREADS", threads}};
    const auto r = talvo::sweep::run_process({TALVO_SWEEP_BINARY, "plan", kDeck, "--energy", "10.36:10.37:0.005",
                                              "--psi", "15", "35", "--at-psi", "25", "--out", out.string()},
                                             po);
    ASSERT_EQ(r.exit_code, 0) << slurp_file(dir.path() / "log");
    std::vector<std::string> texts;
    for (const auto& f : files) texts.push_back(slurp_file(out / f));
    if (first.empty()) {
      first = texts;
      EXPECT_GT(first[0].size(), 1000u);
    } else {
      for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(texts[i], first[i]) << files[i];
    }
  }
}

// Command lines a plan cannot use: one line, status 2.
TEST(SweepPlan, BadCommandLinesGetOneLineMessages) {
  TempFolder dir("plan_bad");
  const std::string out = (dir.path() / "p").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"plan", kDeck, "--out", out}, "talvo-sweep: plan needs --energy START:STOP:STEP"},
      {{"plan", kDeck, "--out", out, "--energy", "10.4,10.3"}, "talvo-sweep: the energies of a plan must increase"},
      {{"plan", kDeck, "--out", out, "--energy", "10.3", "--psi", "5", "1"},
       "talvo-sweep: --psi needs FROM TO in degrees, FROM below TO, at most 360 apart"},
      {{"plan", (kExamples / "si222_cu.deck").string(), "--out", out, "--energy", "10.3"},
       "talvo-sweep: " + (kExamples / "si222_cu.deck").string() +
           ": the radiation is a tube's K-alpha doublet (\"Cu\"); a plan over energies needs a "
           "monochromated X-ray line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.first_line);
  }
}

// Energies and wavelengths whose wavelength no deck can hold (beyond the
// 32-bit reals) are named as such before anything is calculated, for plan
// and run alike, rather than as a read error of a point deck's fourth line.
TEST(SweepPlan, WavelengthsBeyondTheRealsAreNamed) {
  TempFolder dir("plan_reals");
  const std::string out = (dir.path() / "p").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::string beyond = " lies beyond the range of the 32-bit reals a deck holds (1.2e-38 to 3.4e38)";
  const std::vector<Case> cases = {
      {{"plan", kDeck, "--out", out, "--energy", "1e-300:1e-299:1e-300"},
       "talvo-sweep: the energy 1e-300 keV gives the wavelength 1.239842e+301 Angstrom, which" + beyond},
      {{"plan", kDeck, "--out", out, "--energy", "1e-300"},
       "talvo-sweep: the energy 1e-300 keV gives the wavelength 1.239842e+301 Angstrom, which" + beyond},
      {{"run", kDeck, "--out", out, "--energy", "10.3,1e300"},
       "talvo-sweep: the energy 1e+300 keV gives the wavelength 1.239842e-299 Angstrom, which" + beyond},
      {{"run", kDeck, "--out", out, "--wavelength", "1e-50"}, "talvo-sweep: the wavelength 1e-50 Angstrom" + beyond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[4] + " " + c.args[5]);
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.first_line);
    EXPECT_FALSE(fs::exists(out));
  }
}

// A deck whose listing would overflow at an energy: the plan says what to do
// in its own terms (the deck's drumin; plan has no --drumin), not talvo's
// advice about "the seventh input line".
TEST(SweepPlan, ListingOverflowIsExplainedInThePlansTerms) {
  TempFolder dir("plan_overflow");
  std::vector<std::string> lines = talvo::testing::lines_of(talvo::testing::slurp_file(kDeck));
  lines.at(5) = "-180. 180. 10. 1 1.E-30 0.";   // every event listed
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  const fs::path deck = dir.path() / "low.deck";
  ASSERT_TRUE(talvo::sweep::write_file_atomically(deck.string(), text));
  // talvo itself ends such a run on the overflow.
  talvo::sweep::ProcessOptions po;
  po.output_file = (dir.path() / "talvo.log").string();
  po.cwd = dir.path().string();
  ASSERT_EQ(talvo::sweep::run_process({TALVO_BINARY, "-q", "low.deck"}, po).exit_code, 1);
  const auto run = run_sweep({"plan", deck.string(), "--out", (dir.path() / "p").string(), "--energy",
                              "10.3:10.301:0.001"},
                             dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output, "talvo-sweep: " + deck.string() +
                            ": the calculation at 10.3 keV ended: more than 600 event positions of a pass reach "
                            "the listing threshold drumin (the fifth value of line 6 of the deck): give the deck "
                            "a larger drumin (talvo-deck chooses one that fits)\n");
}

}  // namespace
