// A plan's files byte for byte those of the plan that held every energy in
// memory until the end: the plans of examples/gaas200_sync.deck across the
// gallium K edge at 101 and at 1001 energies, each file's size and 64-bit
// FNV-1a digest against tests/fixtures/sweep/plan_outputs.txt (written by
// tests/fixtures/gen/plan_output_digests.py from that plan's binary).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <random>

#include "driver/engine.h"
#include "planning/event_windows.h"
#include "planning/plan.h"
#include "planning/plan_schedule.h"
#include "planning/plan_map.h"
#include "planning/plan_raster.h"
#include "planning/point_deck.h"
#include "planning/process.h"
#include "planning/sweep_grid.h"
#include "util/thread_count.h"
#include "tests/sweep_support.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::slurp_file;

std::string fnv1a64(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

struct Expected {
  std::size_t bytes = 0;
  std::string digest;
};

// plan -> file -> size and digest.
std::map<std::string, std::map<std::string, Expected>> expected_plans() {
  std::map<std::string, std::map<std::string, Expected>> out;
  std::istringstream in(slurp_file(testing::kSweepFixtures / "plan_outputs.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string plan, file;
    Expected e;
    if (f >> plan >> file >> e.bytes >> e.digest) out[plan][file] = e;
  }
  return out;
}

// The options of each plan, as the generator of the digests gives them.
const std::map<std::string, std::vector<std::string>> kPlans = {
    {"e101", {"--energy", "10.3:10.5:0.002", "--at-psi", "10", "--at-psi", "-20.5", "--html"}},
    {"e1001", {"--energy", "10.3:10.5:0.0002", "--at-psi", "10", "--tolerance", "0.5", "--html"}},
};

// The files of the plan in dir against those expected, each by its size
// and digest, and no file beyond them.
void expect_plan_files(const fs::path& dir, const std::map<std::string, Expected>& files) {
  std::map<std::string, std::string> written;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "sweep.lock") written[name] = slurp_file(e.path());
  }
  for (const auto& [file, want] : files) {
    SCOPED_TRACE(file);
    const auto w = written.find(file);
    ASSERT_NE(w, written.end()) << "not written";
    EXPECT_EQ(w->second.size(), want.bytes);
    EXPECT_EQ(fnv1a64(w->second), want.digest);
  }
  for (const auto& [file, text] : written) EXPECT_EQ(files.count(file), 1u) << file;
}

// Runs talvo-sweep plan of examples/gaas200_sync.deck into out with the
// options (and TALVO_THREADS=2).
testing::SweepRun run_plan(const fs::path& out, const std::vector<std::string>& options, const fs::path& log) {
  std::vector<std::string> args = {"plan", TALVO_SOURCE_DIR "/examples/gaas200_sync.deck", "--out", out.string()};
  args.insert(args.end(), options.begin(), options.end());
  ::setenv("TALVO_THREADS", "2", 1);
  auto run = testing::run_sweep(args, log);
  ::unsetenv("TALVO_THREADS");
  return run;
}

// The options of a plan with more of them.
std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// The files of the plan in dir against those expected, the parts' own
// files and logs of the engines left aside.
void expect_merged_files(const fs::path& dir, const std::map<std::string, Expected>& files) {
  for (const auto& [file, want] : files) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(dir / file)) << "not written";
    const std::string text = slurp_file(dir / file);
    EXPECT_EQ(text.size(), want.bytes);
    EXPECT_EQ(fnv1a64(text), want.digest);
  }
}

TEST(SweepPlanStream, FilesAreThoseOfThePlanHeldInMemory) {
  const auto expected = expected_plans();
  ASSERT_EQ(expected.size(), kPlans.size());
  for (const auto& [name, options] : kPlans) {
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u);
    testing::TempFolder tmp("stream_" + name);
    const fs::path out = tmp.path() / "plan";
    std::vector<std::string> args = {"plan", TALVO_SOURCE_DIR "/examples/gaas200_sync.deck", "--out", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    ::setenv("TALVO_THREADS", "2", 1);
    const auto run = testing::run_sweep(args, tmp.path() / "log");
    ::unsetenv("TALVO_THREADS");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_plan_files(out, expected.at(name));
  }
}

// The energies spread over the threads (one energy on each) and one at a
// time (all threads on each energy) give the same files: those of the plan
// held in memory, each table of the plan of 101 energies by its digest.
TEST(SweepPlanStream, BothSchedulesOfTheEnergiesWriteTheSameFiles) {
  if (run_thread_count() < 2) GTEST_SKIP() << "one thread: the two schedules are the same";
  const auto expected = expected_plans().at("e101");
  std::string error;
  const auto deck = sweep::read_deck_template(slurp_file(TALVO_SOURCE_DIR "/examples/gaas200_sync.deck"), error);
  ASSERT_TRUE(deck) << error;
  sweep::PlanRequest request;
  request.deck = *deck;
  request.energies = sweep::parse_value_list("10.3:10.5:0.002", error);
  ASSERT_EQ(request.energies.size(), 101u) << error;
  request.at_psi = {10, -20.5};
  testing::TempFolder tmp("schedules");
  for (const auto schedule : {sweep::EnergySchedule::Spread, sweep::EnergySchedule::OneAtATime}) {
    const bool one = schedule == sweep::EnergySchedule::OneAtATime;
    SCOPED_TRACE(one ? "one energy at a time" : "energies spread over the threads");
    request.schedule = schedule;
    const fs::path out = tmp.path() / (one ? "one" : "spread");
    fs::create_directories(out);
    bool calculated = false;
    const auto result = sweep::run_and_write_plan(request, out.string(), {}, calculated, error);
    ASSERT_TRUE(result) << error;
    for (const auto& [file, want] : expected) {
      // The page, the HTML map, the stamp and the kind are the command's.
      if (file == "map.ps" || file == "map.html" || file == "stamp.csv" || file == "kind") continue;
      SCOPED_TRACE(file);
      const std::string text = slurp_file(out / file);
      EXPECT_EQ(text.size(), want.bytes);
      EXPECT_EQ(fnv1a64(text), want.digest);
    }
  }
}

// The schedule a plan chooses: energies one at a time where the engine
// estimates a run's working memory as large (the protein-sized cell of the
// benchmark), spread over the threads for a small cell and for one thread.
TEST(SweepPlanStream, LargeRunsTakeTheirEnergiesOneAtATime) {
  const auto estimate = [](const char* deck) { return run_work_bytes(slurp_file(deck)); };
  const auto gaas = estimate(TALVO_SOURCE_DIR "/examples/gaas200_sync.deck");
  const auto protein = estimate(TALVO_SOURCE_DIR "/bench/ortho_cu.deck");
  ASSERT_TRUE(gaas && protein);
  EXPECT_LT(*gaas, sweep::kLargeRunBytes);
  EXPECT_GT(*protein, sweep::kLargeRunBytes);
  EXPECT_FALSE(run_work_bytes("not a deck\n"));
  using sweep::EnergySchedule;
  // A large run's sample energies go one after the other even on one thread.
  EXPECT_TRUE(sweep::large_runs(EnergySchedule::ByRunMemory, protein));
  EXPECT_FALSE(sweep::large_runs(EnergySchedule::ByRunMemory, gaas));
  EXPECT_FALSE(sweep::large_runs(EnergySchedule::Spread, protein));
  struct Case {
    EnergySchedule schedule;
    std::optional<double> run_bytes;
    int threads;
    bool one_at_a_time;
  };
  for (const Case& c : {Case{EnergySchedule::ByRunMemory, protein, 4, true},
                        Case{EnergySchedule::ByRunMemory, protein, 1, false},
                        Case{EnergySchedule::ByRunMemory, gaas, 4, false},
                        Case{EnergySchedule::ByRunMemory, std::nullopt, 4, false},
                        Case{EnergySchedule::Spread, protein, 4, false},
                        Case{EnergySchedule::OneAtATime, gaas, 4, true}}) {
    EXPECT_EQ(sweep::energies_one_at_a_time(c.schedule, c.run_bytes, c.threads), c.one_at_a_time)
        << static_cast<int>(c.schedule) << " " << c.run_bytes.value_or(-1) << " " << c.threads;
    EXPECT_EQ(sweep::concurrent_energies(c.schedule, c.run_bytes, c.threads), c.one_at_a_time ? 1 : c.threads);
  }
}

// A plan in parts on GNU parallel (parts of 7 and of 100 energies, the
// last one shorter) merges into the files of the plan in one process, the
// stamp included.
TEST(SweepPlanStream, PlanInPartsOnParallelMergesToTheSameFiles) {
  const auto expected = expected_plans();
  struct Case {
    const char* plan;
    std::vector<std::string> engine;
  };
  for (const Case& c : {Case{"e101", {"--engine", "local", "--jobs", "3", "--chunk", "7"}},
                        Case{"e1001", {"--engine", "local", "--jobs", "4", "--chunk", "100"}}}) {
    SCOPED_TRACE(c.plan);
    testing::TempFolder tmp(std::string("parts_") + c.plan);
    const auto run = run_plan(tmp.path() / "plan", with(kPlans.at(c.plan), c.engine), tmp.path() / "log");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_merged_files(tmp.path() / "plan", expected.at(c.plan));
    EXPECT_FALSE(fs::exists(tmp.path() / "plan" / "parts"));
  }
}

// The number of tasks parallel's job log of the plan in dir records, and
// whether task is among them.
std::pair<long, bool> parallel_tasks(const fs::path& dir, int task) {
  const std::string log = slurp_file(dir / "plan-parallel.log");
  std::string line_end = std::to_string(task);
  line_end.insert(line_end.begin(), ' ');
  line_end.push_back('\n');
  const bool named = log.find("plan-part") != std::string::npos && log.find(line_end) != std::string::npos;
  return {static_cast<long>(std::count(log.begin(), log.end(), '\n')) - 1, named};
}

// A task that did not complete (its part's folder blocked by a file) is
// named with its energies; the merge then writes nothing, and the same
// command again runs that task alone.  A merge that fails on a damaged
// part keeps the parts and says where; a merge that succeeds removes them,
// and merge again says the plan is merged.
TEST(SweepPlanStream, MissingPartIsNamedAndTheRerunRunsOnlyIt) {
  const auto expected = expected_plans();
  testing::TempFolder tmp("parts_missing");
  const fs::path out = tmp.path() / "plan";
  const auto options = with(kPlans.at("e101"), {"--engine", "local", "--jobs", "2", "--chunk", "30"});
  // The plan's folder and its plan.json written (the script of a Slurm
  // array of the same parts, left aside), then task 2 blocked.
  ASSERT_EQ(run_plan(out, with(kPlans.at("e101"), {"--engine", "slurm", "--chunk", "30"}), tmp.path() / "log0")
                .exit_code,
            0);
  fs::remove(out / "plan.sbatch");
  fs::create_directories(out / "parts");
  std::ofstream(out / "parts" / "2").close();
  const auto failed = run_plan(out, options, tmp.path() / "log1");
  EXPECT_EQ(failed.exit_code, 2) << failed.output;
  const std::string named = "talvo-sweep: task 2 of the plan (energies 10.42 to 10.478 keV) did not complete\n"
                            "talvo-sweep: 1 of 4 tasks of the plan did not complete: the same plan command again "
                            "runs only those\n";
  EXPECT_NE(failed.output.find(named), std::string::npos) << failed.output;
  const auto merge = testing::run_sweep({"merge", out.string()}, tmp.path() / "log2");
  EXPECT_EQ(merge.exit_code, 2) << merge.output;
  EXPECT_EQ(merge.output, named);
  EXPECT_FALSE(fs::exists(out / "windows.csv"));
  // Task 2 again, and a damaged part 0: the merge names it and keeps the parts.
  fs::remove(out / "parts" / "2");
  std::ofstream(out / "parts" / "0" / "summary.part").close();
  const auto damaged = run_plan(out, options, tmp.path() / "log3");
  EXPECT_EQ(damaged.exit_code, 2) << damaged.output;
  EXPECT_EQ(damaged.output, "talvo-sweep: cannot read the part of the plan in " + (out / "parts" / "0").string() +
                                ": it is damaged; run its task again (the parts stay in " + (out / "parts").string() +
                                ")\n");
  EXPECT_EQ(parallel_tasks(out, 2), std::make_pair(1L, true));
  EXPECT_TRUE(fs::exists(out / "parts" / "2" / "summary.part"));
  fs::remove(out / "parts" / "0" / "summary.part");
  const auto rerun = run_plan(out, options, tmp.path() / "log4");
  ASSERT_EQ(rerun.exit_code, 0) << rerun.output;
  EXPECT_EQ(parallel_tasks(out, 0), std::make_pair(1L, true));
  expect_merged_files(out, expected.at("e101"));
  EXPECT_FALSE(fs::exists(out / "parts"));
  const auto again = testing::run_sweep({"merge", out.string()}, tmp.path() / "log5");
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(again.output,
            "talvo-sweep: the plan in " + out.string() + " is merged already (its parts joined and removed)\n");
  expect_merged_files(out, expected.at("e101"));
}

// A command's status and output (standard output and error), run in cwd.
testing::SweepRun run_in(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& log) {
  sweep::ProcessOptions po;
  po.cwd = cwd.string();
  po.output_file = log.string();
  const auto r = sweep::run_process(argv, po);
  return {r.started ? r.exit_code : -1, sweep::read_file(log.string()).value_or(r.error)};
}

// Slurm (TALVO_SLURM=1, with a running controller and node): a plan as a
// job array of six tasks gives the files of the plan in one process; a task
// cancelled by scancel is named by the merge, and the same command again
// submits that task alone and completes the plan.
TEST(SweepEngine, SlurmPlanArrayGivesTheSameFilesAndRerunsACancelledTask) {
  const char* flag = std::getenv("TALVO_SLURM");
  if (flag == nullptr || std::string(flag) != "1") GTEST_SKIP() << "TALVO_SLURM=1 not set";
  const auto expected = expected_plans().at("e101");
  testing::TempFolder tmp("slurm_plan");
  const auto submitted = with(kPlans.at("e101"), {"--engine", "slurm", "--chunk", "20", "--submit", "--wait"});
  const fs::path whole = tmp.path() / "whole";
  auto run = run_plan(whole, submitted, tmp.path() / "log1");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string script = slurp_file(whole / "plan.sbatch");
  EXPECT_NE(script.find("#SBATCH --array=0-5\n"), std::string::npos);
  // Each task asks for the threads it runs on (TALVO_THREADS=2).
  EXPECT_NE(script.find("#SBATCH --cpus-per-task=2\n"), std::string::npos) << script;
  EXPECT_NE(script.find("export TALVO_THREADS=\"${SLURM_CPUS_PER_TASK:-2}\"\n"), std::string::npos) << script;
  expect_merged_files(whole, expected);
  EXPECT_FALSE(fs::exists(whole / "parts"));

  // The script written, submitted held, task 2 cancelled, the rest let go.
  const fs::path out = tmp.path() / "cancelled";
  run = run_plan(out, with(kPlans.at("e101"), {"--engine", "slurm", "--chunk", "20"}), tmp.path() / "log2");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  run = run_in({"sbatch", "--hold", "--parsable", "plan.sbatch"}, out, tmp.path() / "log3");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string job = run.output.substr(0, run.output.find_first_of(";\n"));
  ASSERT_EQ(run_in({"scancel", job + "_2"}, out, tmp.path() / "log4").exit_code, 0);
  ASSERT_EQ(run_in({"scontrol", "release", job}, out, tmp.path() / "log5").exit_code, 0);
  for (int k = 0; k < 600; ++k) {
    const auto q = run_in({"squeue", "-h", "-j", job}, out, tmp.path() / "log6");
    if (q.exit_code == 0 && q.output.empty()) break;
    ::usleep(200000);
  }
  const auto merge = testing::run_sweep({"merge", out.string()}, tmp.path() / "log7");
  EXPECT_EQ(merge.exit_code, 2) << merge.output;
  EXPECT_EQ(merge.output, "talvo-sweep: task 2 of the plan (energies 10.38 to 10.418 keV) did not complete (its output is in " +
                              (out / "slurm").string() +
                              ")\ntalvo-sweep: 1 of 6 tasks of the plan did not complete: the same plan command "
                              "again runs only those\n");
  run = run_plan(out, submitted, tmp.path() / "log8");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(slurp_file(out / "plan.sbatch").find("#SBATCH --array=2\n"), std::string::npos);
  expect_merged_files(out, expected);
}

// The windows between the union of the blocked psi gathered part by part
// are those of all the events at once, on a range and on the full circle,
// with events that touch, overlap, lie outside the range or cross its ends.
TEST(SweepPlanStream, WindowsOfTheUnionGatheredByPartsAreThoseOfAllEvents) {
  struct Case {
    const char* what;
    double from, to;
  };
  for (const Case& c : {Case{"range", -45, 45}, Case{"circle", 0, 360}}) {
    SCOPED_TRACE(c.what);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> psi(c.from - 20, c.to + 20), width(0.0, 2.0);
    std::vector<sweep::MapEvent> all;
    for (int k = 0; k < 400; ++k) all.push_back({0, psi(random), width(random), 10});
    // Two that touch exactly, one below the threshold.
    all.push_back({0, 10.0, 1.0, 10});
    all.push_back({0, 11.0, 1.0, 10});
    all.push_back({0, 30.0, 4.0, 0.5});
    sweep::WindowRequest r;
    r.psi_from = c.from;
    r.psi_to = c.to;
    r.threshold = 1;
    r.min_width = 0.01;
    sweep::BlockedPsi blocked;
    for (std::size_t at = 0; at < all.size(); at += 37) {
      const std::vector<sweep::MapEvent> part(all.begin() + static_cast<long>(at),
                                              all.begin() + static_cast<long>(std::min(all.size(), at + 37)));
      std::vector<std::pair<double, double>> intervals;
      ASSERT_TRUE(sweep::blocked_intervals(part, r, intervals));
      std::vector<std::pair<double, double>> inside;
      for (const auto& iv : intervals)
        if (!(iv.second < r.psi_from || iv.first > (c.to - c.from >= 360 ? c.from + 360 : c.to))) inside.push_back(iv);
      blocked.add(inside);
    }
    const auto whole = sweep::event_free_windows(all, r);
    const auto parts = sweep::windows_between(blocked.intervals(), r);
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(parts.size(), whole.size());
    for (std::size_t k = 0; k < whole.size(); ++k) {
      EXPECT_EQ(parts[k].from, whole[k].from) << k;
      EXPECT_EQ(parts[k].to, whole[k].to) << k;
    }
  }
}

// The map reduced energy by energy has the cells of the whole map, for
// fewer cells than steps and energies and for as many, with ties of the
// distance from the primary (a value and its inverse) taken in order.
TEST(SweepPlanStream, MapReducedEnergyByEnergyHasTheCellsOfTheWholeMap) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0.0f, 40.0f);
  sweep::PlanPage page;
  const std::size_t energies = 57, steps = 83;
  for (std::size_t e = 0; e < energies; ++e) {
    page.energies.push_back(10.0 + 0.01 * static_cast<double>(e));
    page.primary_intensity.push_back(e % 9 == 0 ? 0.0 : 4.0);
    std::vector<float> prof(steps);
    for (auto& v : prof) v = value(random);
    prof[3] = 0.4f;    // 1/10 of the primary and
    prof[4] = 40.0f;   // 10 times it: as far
    prof[5] = 0.0f;
    page.intensity.push_back(prof);
  }
  for (std::size_t j = 0; j < steps; ++j) page.psi.push_back(static_cast<double>(j));
  for (const auto& [cols, rows] : {std::pair{20, 7}, std::pair{83, 57}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
    sweep::MapRasterBuilder builder(energies, steps, cols, rows);
    for (std::size_t e = 0; e < energies; ++e) builder.add(e, page.intensity[e], page.primary_intensity[e]);
    EXPECT_EQ(builder.raster().cells, sweep::map_cells(page, cols, rows));
  }
}

}  // namespace
}  // namespace talvo
