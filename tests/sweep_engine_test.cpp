// Sweeps run by GNU parallel (and by Slurm where TALVO_SLURM=1): the merged
// tables, a failing point reported while the others go on, a rerun that
// runs only the points without complete results, and the same tables from
// both engines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sweep_support.h"

namespace {

using namespace talvo::testing;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

std::vector<std::string> calls(const fs::path& sweep) {
  std::vector<std::string> out;
  auto text = talvo::sweep::read_file((sweep / "calls.log").string());
  std::size_t p = 0;
  while (text && p < text->size()) {
    const auto nl = text->find('\n', p);
    out.push_back(text->substr(p, nl - p));
    p = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The stand-in talvo makes the engine's work visible (calls.log) and fails
// the point of 2 keV (6.2 Angstrom) as a primary outside the Ewald sphere.
TEST(SweepEngine, ParallelRunsMergesReportsFailuresAndRerunsOnlyMissingPoints) {
  TempFolder dir("parallel");
  // A folder name that a shell would split and expand reaches every point as it is.
  const fs::path sweep = dir.path() / "s 'p' $(q)";
  const std::vector<std::string> args = {"run", (kExamples / "gaas200_sync.deck").string(), "--out",
                                         sweep.string(), "--energy", "10.3,10.35,2.0,10.4",
                                         "--jobs", "2", "--talvo", kStandIn};
  auto run = run_sweep(args, dir.path() / "log1");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("talvo-sweep: 4 points: 3 ok, 1 failed, 0 missing\n"
                            "  point 3: the primary reflection lies outside the Ewald sphere\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(calls(sweep), (std::vector<std::string>{"points/p0001.deck", "points/p0002.deck",
                                                     "points/p0003.deck", "points/p0004.deck"}));
  EXPECT_TRUE(fs::exists(sweep / "parallel.log"));

  const auto manifest = read_table(sweep / "manifest.csv");
  EXPECT_EQ(manifest.header, (std::vector<std::string>{"point", "energy", "wavelength", "h", "k", "l", "deck"}));
  // 12.39842 / E with 8 significant digits.
  EXPECT_EQ(column(manifest, "wavelength"),
            (std::vector<std::string>{"1.2037301", "1.197915", "6.19921", "1.1921558"}));

  const auto points = read_table(sweep / "points.csv");
  EXPECT_EQ(column(points, "status"), (std::vector<std::string>{"ok", "ok", "failed", "ok"}));
  EXPECT_EQ(column(points, "message")[2], "the primary reflection lies outside the Ewald sphere");
  EXPECT_EQ(column(points, "primary_intensity"), (std::vector<std::string>{"0.07", "0.07", "", "0.07"}));
  EXPECT_EQ(column(points, "calculated_max_psi")[0], "-41.4");

  // Two events per complete point, led by the point's parameters; the
  // stand-in puts the first at psi = -30 + 20 (lambda - 1.2).
  const auto events = read_table(sweep / "events.csv");
  EXPECT_EQ(events.header.size(), 6u + 21u);
  EXPECT_EQ(column(events, "point"), (std::vector<std::string>{"1", "1", "2", "2", "4", "4"}));
  EXPECT_EQ(column(events, "energy")[4], "10.4");
  EXPECT_EQ(column(events, "psi")[0], "-29.925");
  EXPECT_EQ(column(events, "psi")[4], "-30.157");
  const std::string merged = talvo::sweep::read_file((sweep / "events.csv").string()).value();
  const std::string table = talvo::sweep::read_file((sweep / "points.csv").string()).value();

  // An interrupted sweep: point 2 never finished (its folder is gone and a
  // part-written one lies there), point 4 finished.  The rerun runs point 2
  // and the failed point 3 again, nothing else, and merges the same tables.
  fs::remove_all(sweep / "points" / "p0002");
  fs::create_directories(sweep / "points" / "p0002.part");
  fs::remove(sweep / "calls.log");
  const auto p4 = fs::last_write_time(sweep / "points" / "p0004" / "outcome");
  run = run_sweep(args, dir.path() / "log2");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_EQ(calls(sweep), (std::vector<std::string>{"points/p0002.deck", "points/p0003.deck"}));
  EXPECT_NE(run.output.find("(2 complete before this run, skipped)"), std::string::npos) << run.output;
  EXPECT_EQ(fs::last_write_time(sweep / "points" / "p0004" / "outcome"), p4);
  EXPECT_FALSE(fs::exists(sweep / "points" / "p0002.part"));
  EXPECT_EQ(talvo::sweep::read_file((sweep / "events.csv").string()).value(), merged);
  EXPECT_EQ(talvo::sweep::read_file((sweep / "points.csv").string()).value(), table);

  // merge alone gives the same tables again.
  run = run_sweep({"merge", sweep.string()}, dir.path() / "log3");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(talvo::sweep::read_file((sweep / "events.csv").string()).value(), merged);

  // The folder holds this sweep: another grid is refused.
  auto other = args;
  other[5] = "10.3,10.35";
  run = run_sweep(other, dir.path() / "log4");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("holds another sweep"), std::string::npos) << run.output;
}

// A sweep of the real talvo: the events of the merged table at 1.0 and 0.98
// Angstrom are those of the listings of single runs (the map fixture).
TEST(SweepEngine, ParallelSweepOfGaAs200MatchesSingleRunListings) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("real");
  const fs::path deck = dir.path() / "gaas200_narrow.deck";
  std::string text = talvo::sweep::read_file((kExamples / "gaas200_sync.deck").string()).value();
  text.replace(text.find("-45. 45."), 8, "-45. -30.");
  ASSERT_TRUE(talvo::sweep::write_file_atomically(deck.string(), text));
  const fs::path sweep = dir.path() / "s";
  // The single runs listed with the deck's own threshold and the deck's own
  // f' and f'' (those of 1.0 Angstrom) at every wavelength, as the runs of
  // the fixture had them: a table that gives them at every energy.
  const fs::path table = dir.path() / "deck_fprime.txt";
  ASSERT_TRUE(talvo::sweep::write_file_atomically(table.string(),
      "12.0 Ga -0.6506 2.8668\n13.0 Ga -0.6506 2.8668\n12.0 As -2.2539 3.5215\n13.0 As -2.2539 3.5215\n"));
  const auto run = run_sweep({"run", deck.string(), "--out", sweep.string(), "--wavelength",
                              "1.0,0.99,0.98", "--drumin", "deck", "--jobs", "2", "--talvo", TALVO_BINARY,
                              "--dispersion", table.string()},
                             dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto events = read_table(sweep / "events.csv");
  const auto listed = read_table(kSweepFixtures / "gaas200_map" / "events.csv");
  for (const char* col : {"psi", "fwhm", "italvo", "iaufhe", "hs", "ks", "ls"}) {
    SCOPED_TRACE(col);
    std::vector<double> got, want;
    const auto g = column(events, col), p = column(events, "point");
    for (std::size_t i = 0; i < g.size(); ++i) {
      if (p[i] != "2") got.push_back(std::stod(g[i]));
    }
    for (const auto& v : column(listed, col)) want.push_back(std::stod(v));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.0051) << i;
  }
  EXPECT_EQ(column(read_table(sweep / "points.csv"), "status"),
            (std::vector<std::string>{"ok", "ok", "ok"}));
}

// Slurm (TALVO_SLURM=1, with a running controller and node): the job array
// writes the same merged tables as GNU parallel.
// An sbatch that fails (here a stand-in that refuses the job as Slurm does):
// talvo-sweep says so in its own words, with and without --wait; without
// it the run fails, with it the points done are merged and reported.
TEST(SweepEngine, FailingSbatchGetsAMessageOfItsOwn) {
  TempFolder dir("sbatch_fails");
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  ASSERT_TRUE(talvo::sweep::write_file_atomically(
      (bin / "sbatch").string(),
      "#!/bin/sh\necho 'sbatch: error: Batch job submission failed: Invalid account' >&2\nexit 1\n"));
  fs::permissions(bin / "sbatch", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  struct Case {
    bool wait;
    int status;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {false, 2, "talvo-sweep: sbatch ended with status 1: the job was not submitted (sbatch's own message "
                      "stands above); the folder is ready for the same command again, or for sbatch sweep.sbatch "
                      "in it\n"},
           {true, 1, ""}}) {
    const fs::path sweep = dir.path() / (c.wait ? "waited" : "submitted");
    std::vector<std::string> argv = {TALVO_SWEEP_BINARY, "run", (kExamples / "gaas200_sync.deck").string(), "--out",
                                     sweep.string(), "--energy", "10.3,10.35", "--talvo", kStandIn,
                                     "--drumin", "deck", "--engine", "slurm", "--submit"};
    if (c.wait) argv.push_back("--wait");
    talvo::sweep::ProcessOptions po;
    po.output_file = (dir.path() / "log").string();
    po.env = {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}};
    const auto r = talvo::sweep::run_process(argv, po);
    const std::string output = talvo::sweep::read_file(po.output_file).value_or("");
    EXPECT_EQ(r.exit_code, c.status) << output;
    EXPECT_NE(output.find("sbatch: error: Batch job submission failed: Invalid account\n"), std::string::npos)
        << output;
    const std::string said =
        c.wait ? "talvo-sweep: sbatch --wait ended with status 1: the job was not submitted, or tasks of it failed "
                 "(their output is in " + (sweep / "slurm").string() + "); the points done are merged\n"
               : c.said;
    EXPECT_NE(output.find(said), std::string::npos) << output;
    if (c.wait) {
      EXPECT_NE(output.find("talvo-sweep: 2 points: 0 ok, 0 failed, 2 missing\n"), std::string::npos) << output;
    }
  }
}

TEST(SweepEngine, SlurmJobArrayMergesLikeParallel) {
  const char* flag = std::getenv("TALVO_SLURM");
  if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "TALVO_SLURM=1 not set";
  TempFolder dir("slurm");
  const std::string talvo = talvo_writes_csv() ? std::string(TALVO_BINARY) : kStandIn;
  std::vector<std::string> args = {"run", (kExamples / "gaas200_sync.deck").string(), "--out", "",
                                   "--energy", "10.30:10.34:0.01", "--talvo", talvo};
  args[3] = (dir.path() / "local").string();
  auto run = run_sweep(args, dir.path() / "log1");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  args[3] = (dir.path() / "slurm").string();
  for (const char* a : {"--engine", "slurm", "--chunk", "2", "--submit", "--wait"}) args.push_back(a);
  run = run_sweep(args, dir.path() / "log2");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string script =
      talvo::sweep::read_file((dir.path() / "slurm" / "sweep.sbatch").string()).value();
  EXPECT_NE(script.find("#SBATCH --array=0-2\n"), std::string::npos) << script;
  for (const char* table : {"events.csv", "points.csv"}) {
    EXPECT_EQ(talvo::sweep::read_file((dir.path() / "slurm" / table).string()).value(),
              talvo::sweep::read_file((dir.path() / "local" / table).string()).value())
        << table;
  }
}

}  // namespace
