// The bounds of talvo-sweep: inputs read only up to a size, plan options
// the tables cannot hold, folders that know whether they hold a sweep of
// runs or a plan, the memory and files a plan may take, temporary files of
// runs that were killed, the stamp of a plan's tables and the room a sweep
// of runs needs on its disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "planning/csv_table.h"
#include "planning/folder_lock.h"
#include "planning/plan_bounds.h"
#include "planning/point_deck.h"
#include "planning/sweep_room.h"
#include "util/output_file.h"
#include "util/text.h"
#include "sweep_support.h"
#include "text_support.h"

namespace {

using namespace talvo::testing;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const std::string kGaAs = (kExamples / "gaas200_sync.deck").string();

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A deck or a table that never ends, and options of a plan whose tables
// could not tell the values apart or would hold no intensity: one line,
// status 2, nothing written.
TEST(SweepBounds, InputsAndOptionsBeyondTheTablesAreRefused) {
  TempFolder dir("bounds_inputs");
  const std::string out = (dir.path() / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"plan", "/dev/zero", "--out", out, "--energy", "10.3"},
       "talvo-sweep: cannot read the deck /dev/zero: it holds more than 64 MB"},
      {{"run", "/dev/zero", "--out", out}, "talvo-sweep: cannot read the deck /dev/zero: it holds more than 64 MB"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--dispersion", "/dev/zero"},
       "talvo-sweep: cannot read the dispersion table /dev/zero: it holds more than 64 MB"},
      {{"run", kGaAs, "--out", out, "--energy", "10.3", "--dispersion", "/dev/zero"},
       "talvo-sweep: cannot read the dispersion table /dev/zero: it holds more than 64 MB"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--at-psi", "50"},
       "talvo-sweep: --at-psi 50 lies outside the psi range -45 to 45 of the plan"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--psi", "0", "10", "--at-psi", "-0.5"},
       "talvo-sweep: --at-psi -0.5 lies outside the psi range 0 to 10 of the plan"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3,10.30000004,10.4"},
       "talvo-sweep: the energies 10.3 and 10.30000004 keV are both 10.3 in the 8 significant digits of the "
       "plan's tables: choose a coarser step"},
      {{"run", kGaAs, "--out", out, "--energy", "10.3,10.35,10.30000004"},
       "talvo-sweep: the energies 10.3 and 10.30000004 are both 10.3 in the 8 significant digits of the sweep's "
       "tables: give each once, or a coarser step"},
      {{"run", kGaAs, "--out", out, "--wavelength", "1.2,1.2"},
       "talvo-sweep: the wavelengths 1.2 and 1.2 are both 1.2 in the 8 significant digits of the sweep's "
       "tables: give each once, or a coarser step"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3:10.3000002:0.00000005"},
       "talvo-sweep: the energies 10.3 and 10.30000005 keV are both 10.3 in the 8 significant digits of the "
       "plan's tables: choose a coarser step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(first_line(run.output), c.first_line);
    EXPECT_FALSE(fs::exists(out));
  }
}


// The files of a folder and their contents, the folder's lock aside.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().filename() != "sweep.lock")
      out[fs::relative(e.path(), dir).string()] = slurp_file(e.path());
  }
  return out;
}

// A sweep of runs and a plan, each given to the commands of the other kind:
// refused with one line, status 2, every file left as it was; also for
// folders written before the kind was named (known by their files).
TEST(SweepBounds, FoldersOfOneKindRefuseTheCommandsOfTheOther) {
  TempFolder dir("bounds_kinds");
  const fs::path sweep = dir.path() / "sweep", plan = dir.path() / "plan";
  const std::vector<std::string> run_args = {"run", kGaAs, "--out", sweep.string(), "--energy", "10.3,10.35",
                                             "--talvo", kStandIn};
  const std::vector<std::string> plan_args = {"plan", kGaAs, "--out", plan.string(), "--energy", "10.3",
                                              "--psi", "20", "25"};
  ASSERT_EQ(run_sweep(run_args, dir.path() / "log").exit_code, 0);
  ASSERT_EQ(run_sweep(plan_args, dir.path() / "log").exit_code, 0);
  EXPECT_EQ(slurp_file(sweep / "kind"), "sweep\n");
  EXPECT_EQ(slurp_file(plan / "kind"), "plan\n");
  const std::string holds_sweep = " holds a sweep of runs (talvo-sweep run), not a plan (talvo-sweep plan)";
  const std::string holds_plan = " holds a plan (talvo-sweep plan), not a sweep of runs (talvo-sweep run)";
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  std::vector<Case> cases = {
      {{"plan", kGaAs, "--out", sweep.string(), "--energy", "10.3", "--psi", "20", "25"},
       "talvo-sweep: " + sweep.string() + holds_sweep + ": choose another --out folder"},
      {{"run", kGaAs, "--out", plan.string(), "--energy", "10.3", "--talvo", kStandIn},
       "talvo-sweep: " + plan.string() + holds_plan + ": choose another --out folder"},
      {{"merge", plan.string()}, "talvo-sweep: " + plan.string() + holds_plan},
      {{"point", "--talvo", kStandIn, plan.string(), "1"}, "talvo-sweep: " + plan.string() + holds_plan},
  };
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "kind named" : "kind known by the files");
    if (!named) {
      fs::remove(sweep / "kind");
      fs::remove(plan / "kind");
    }
    const auto sweep_files = files_of(sweep), plan_files = files_of(plan);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args[0]);
      const auto run = run_sweep(c.args, dir.path() / "log");
      EXPECT_EQ(run.exit_code, 2) << run.output;
      EXPECT_EQ(first_line(run.output), c.first_line);
    }
    EXPECT_EQ(files_of(sweep), sweep_files);
    EXPECT_EQ(files_of(plan), plan_files);
    // map draws each folder as what it is.
    const auto map = run_sweep({"map", plan.string()}, dir.path() / "log");
    EXPECT_EQ(map.exit_code, 0) << map.output;
    EXPECT_NE(map.output.find("map: " + (plan / "map.ps").string()), std::string::npos) << map.output;
    EXPECT_EQ(run_sweep({"map", sweep.string(), "--html"}, dir.path() / "log").exit_code, 2);
  }
  ASSERT_TRUE(talvo::sweep::write_file_atomically((plan / "kind").string(), "windows\n"));
  const auto map = run_sweep({"map", plan.string()}, dir.path() / "log");
  EXPECT_EQ(map.exit_code, 2);
  EXPECT_EQ(first_line(map.output), "talvo-sweep: " + (plan / "kind").string() +
                                        " names neither a sweep nor a plan: " + plan.string() +
                                        " is no folder of talvo-sweep");
}

// Temporary names carry the host and the process id of their writer.
TEST(SweepBounds, TemporaryNamesCarryTheHostAndTheProcess) {
  const std::string name = fs::path(talvo::temporary_name_beside("/tmp/x/events.csv", ".tmp")).filename();
  const auto owner = talvo::temporary_owner(name);
  ASSERT_TRUE(owner) << name;
  EXPECT_EQ(owner->host, talvo::temporary_host());
  EXPECT_EQ(owner->pid, static_cast<long>(::getpid()));
  EXPECT_EQ(talvo::temporary_host().find('-'), std::string::npos);
  // Each name is drawn afresh (no count kept between calls): names drawn one
  // after the other differ.
  std::set<std::string> drawn;
  for (int i = 0; i < 1000; ++i) drawn.insert(talvo::temporary_name_beside("/tmp/x/events.csv", ".tmp"));
  EXPECT_EQ(drawn.size(), 1000u);
  struct Case {
    std::string name;
    bool temporary;
    std::string host;
    long pid;
  };
  const std::vector<Case> cases = {
      {".talvo-node_07.cluster-31337-12.tmp", true, "node_07.cluster", 31337},
      {".talvo-h-1-0.pdf", true, "h", 1},
      {".talvo-31337-12.tmp", false, "", 0},   // without a host: whose it is is unknown
      {".talvo-h-x-0.tmp", false, "", 0},
      {".talvo-h-12-.tmp", false, "", 0},
      {"events.csv", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = talvo::temporary_owner(c.name);
    ASSERT_EQ(o.has_value(), c.temporary);
    if (o) {
      EXPECT_EQ(o->host, c.host);
      EXPECT_EQ(o->pid, c.pid);
    }
  }
}

// The process id of a process that has ended.
long ended_process(const fs::path& folder) {
  talvo::sweep::ProcessOptions po;
  po.cwd = folder.string();
  EXPECT_EQ(talvo::sweep::run_process({"/bin/sh", "-c", "echo $$ > pid"}, po).exit_code, 0);
  return std::stol(slurp_file(folder / "pid"));
}

// Temporary files that killed writers left: a command holding the folder's
// lock removes those of this host whose process has ended, keeps those of
// a living process and of another host, and removes none while a point of
// the folder is computed by another process.
TEST(SweepBounds, TemporariesOfEndedProcessesOfThisHostAreRemoved) {
  TempFolder dir("bounds_temporaries");
  const fs::path sweep = dir.path() / "sweep", plan = dir.path() / "plan";
  ASSERT_EQ(run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3", "--talvo", kStandIn},
                      dir.path() / "log")
                .exit_code,
            0);
  ASSERT_EQ(run_sweep({"plan", kGaAs, "--out", plan.string(), "--energy", "10.3", "--psi", "20", "25"},
                      dir.path() / "log")
                .exit_code,
            0);
  const std::string host = talvo::temporary_host();
  const long gone = ended_process(dir.path()), living = ::getpid();
  const std::string dead_here = ".talvo-" + host + "-" + std::to_string(gone) + "-3.tmp";
  const std::string living_here = ".talvo-" + host + "-" + std::to_string(living) + "-3.tmp";
  const std::string dead_there = ".talvo-another.host-" + std::to_string(gone) + "-3.tmp";
  auto plant = [&](const fs::path& folder) {
    for (const auto& n : {dead_here, living_here, dead_there})
      ASSERT_TRUE(talvo::sweep::write_file_atomically((folder / n).string(), std::string(1000, 'x')));
  };
  plant(sweep);
  plant(sweep / "points");
  plant(plan);
  {
    // A point computed by another process: nothing is removed.
    talvo::sweep::FileLock job;
    std::string error;
    ASSERT_EQ(job.take((sweep / "points" / "p0001.lock").string(), error), talvo::sweep::FileLock::Result::Taken);
    ASSERT_EQ(run_sweep({"merge", sweep.string()}, dir.path() / "log").exit_code, 0);
    EXPECT_TRUE(fs::exists(sweep / dead_here));
    EXPECT_TRUE(fs::exists(sweep / "points" / dead_here));
  }
  ASSERT_EQ(run_sweep({"merge", sweep.string()}, dir.path() / "log").exit_code, 0);
  ASSERT_EQ(run_sweep({"map", plan.string()}, dir.path() / "log").exit_code, 0);
  for (const fs::path& folder : {sweep, sweep / "points", plan}) {
    SCOPED_TRACE(folder.string());
    EXPECT_FALSE(fs::exists(folder / dead_here));
    EXPECT_TRUE(fs::exists(folder / living_here));
    EXPECT_TRUE(fs::exists(folder / dead_there));
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct LimitedRun {
  int exit_code = -1;
  std::string output;
  long max_rss_kb = 0;
};

// talvo-sweep with the arguments in a child process under the limit of
// resource (RLIMIT_AS, RLIMIT_FSIZE; 0: none) and TALVO_THREADS threads.
LimitedRun run_limited(const std::vector<std::string>& args, int resource, rlim_t limit, const char* threads,
                       const fs::path& log) {
  std::vector<std::string> argv = {TALVO_SWEEP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("TALVO_THREADS", threads, 1);
    struct rlimit lim = {limit, limit};
    if (limit != 0) ::setrlimit(resource, &lim);
    ::execv(p[0], p.data());
    ::_exit(127);
  }
  LimitedRun run;
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.max_rss_kb = usage.ru_maxrss;
  }
  run.output = slurp_file(log);
  return run;
}

// A plan whose memory or files exceed what the process may use is refused
// before it starts, with the estimate; a plan of the same deck that fits
// runs under the same limit.  (Before, a plan beyond its address space
// ended with std::bad_alloc after minutes, one beyond the file size was
// killed by SIGXFSZ half written.)  A plan's memory does not grow with its
// energies: what exceeds the address space is the heap its many threads
// reserve.
TEST(SweepBounds, PlanBeyondTheProcessLimitsIsRefusedWithTheEstimate) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve address space far beyond any limit set here";
  TempFolder dir("bounds_limits");
  const fs::path out = dir.path() / "plan";
  const rlim_t as = rlim_t{3} << 30, fsize = rlim_t{10} << 20;
  struct Case {
    const char* what;
    int resource;
    rlim_t limit;
    std::vector<std::string> energy_and_psi;
    std::string says;   // "" : the plan runs
    const char* threads = "2";
  };
  const std::vector<Case> cases = {
      {"101 energies on 64 threads, 3 GB of address space", RLIMIT_AS, as, {"10.30:10.40:0.001"},
       "talvo-sweep: the plan of 101 energies would take about ", "64"},
      {"3 energies, 3 GB of address space", RLIMIT_AS, as, {"10.30:10.31:0.005"}, ""},
      {"101 energies, files of 10 MB", RLIMIT_FSIZE, fsize, {"10.30:10.40:0.001"},
       "talvo-sweep: the plan of 101 energies would take about "},
      {"101 energies over 5 degrees, files of 10 MB", RLIMIT_FSIZE, fsize, {"10.30:10.40:0.001", "--psi", "20", "25"},
       ""},
      // The tasks of a plan in parts: the merged map.csv beyond the file
      // size, each task beyond the address space (a Slurm array, only its
      // script written, as well), and tasks that fit.
      {"101 energies on GNU parallel, files of 10 MB", RLIMIT_FSIZE, fsize,
       {"10.30:10.40:0.001", "--engine", "local", "--jobs", "2"},
       "talvo-sweep: the 2 tasks of the plan (2 at a time, each 51 energies on 2 threads) would take about "},
      {"101 energies on GNU parallel on 64 threads, 3 GB of address space", RLIMIT_AS, as,
       {"10.30:10.40:0.001", "--engine", "local", "--jobs", "3", "--chunk", "40"},
       "talvo-sweep: the 3 tasks of the plan (3 at a time, each 40 energies on 64 threads) would take about ", "64"},
      {"101 energies as a Slurm array on 64 threads, 3 GB of address space", RLIMIT_AS, as,
       {"10.30:10.40:0.001", "--engine", "slurm"},
       "talvo-sweep: the 7 tasks of the plan (each 16 energies on 64 threads) would take about ", "64"},
      {"101 energies over 5 degrees on GNU parallel, files of 10 MB", RLIMIT_FSIZE, fsize,
       {"10.30:10.40:0.001", "--psi", "20", "25", "--engine", "local", "--jobs", "2"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    std::vector<std::string> args = {"plan", kGaAs, "--out", out.string(), "--energy"};
    args.insert(args.end(), c.energy_and_psi.begin(), c.energy_and_psi.end());
    const auto run = run_limited(args, c.resource, c.limit, c.threads, dir.path() / "log");
    if (c.says.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_TRUE(fs::exists(out / "windows.csv"));
      continue;
    }
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_EQ(run.output.find(c.says), 0u) << run.output;
    EXPECT_EQ(lines_of(run.output).size(), 1u) << run.output;
    EXPECT_FALSE(fs::exists(out));
    if (c.resource == RLIMIT_AS) {
      EXPECT_NE(run.output.find(" of address space, more than the "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(" left under the address-space limit (ulimit -v)"), std::string::npos);
    } else {
      EXPECT_NE(run.output.find(" for map.csv, more than the 10 MB a file may hold under the file-size limit"),
                std::string::npos)
          << run.output;
    }
  }
}

// The estimate against a plan that runs: the files as large as those
// written (in whole blocks), within a fifth, and the memory of the order of
// the plan's largest resident set.
TEST(SweepBounds, PlanEstimateMatchesWhatThePlanTakes) {
  TempFolder dir("bounds_estimate");
  const fs::path out = dir.path() / "plan";
  std::string error;
  auto deck = talvo::sweep::read_deck_template(slurp_file(kGaAs), error);
  ASSERT_TRUE(deck) << error;
  talvo::sweep::PlanRequest request;
  request.deck = *deck;
  request.energies = talvo::sweep::parse_value_list("10.30:10.40:0.0002", error);
  ASSERT_EQ(request.energies.size(), 501u);
  const auto needs = talvo::sweep::plan_needs(talvo::sweep::sample_footprint(request), request.energies.size(), 0,
                                              2, 4096);
  const auto run = run_limited({"plan", kGaAs, "--out", out.string(), "--energy", "10.30:10.40:0.0002"},
                               RLIMIT_AS, 0, "2", dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  double written = 0;
  for (const char* f : {"events.csv", "map.csv", "primary.csv"})
    written += talvo::sweep::in_blocks(static_cast<double>(fs::file_size(out / f)), 4096);
  const double pages = 8.0 * 1048576;   // the room the estimate keeps for the pages
  EXPECT_GT(needs.files - pages, 0.95 * written);
  EXPECT_LT(needs.files - pages, 1.2 * written);
  EXPECT_EQ(needs.largest_name, "map.csv");
  EXPECT_NEAR(needs.largest_file, static_cast<double>(fs::file_size(out / "map.csv")),
              0.2 * static_cast<double>(fs::file_size(out / "map.csv")));
  if (kSanitized) return;   // the sanitizers' own memory
  const double rss = 1024.0 * static_cast<double>(run.max_rss_kb);
  EXPECT_GT(needs.memory, 0.7 * rss);
  EXPECT_LT(needs.memory, 2.0 * rss);
}

// The memory of a plan counts the working memory of a run for each energy
// calculated at the same time: one for a large run (its energies one at a
// time), one per thread for a small one; the tasks of a plan in parts take
// that of the tasks running at once, the address space of one task, and
// the files twice over (the parts and the merged plan).
TEST(SweepBounds, PlanMemoryCountsTheRunsCalculatedAtOnce) {
  using talvo::sweep::EnergySchedule;
  const double mb = 1048576;
  talvo::sweep::EnergyFootprint large;
  large.profile_bytes = 800;
  large.event_bytes = 2e4;
  large.map_bytes = 4e3;
  large.events = 150;
  large.run_bytes = 300 * mb;
  const auto needs = [&](EnergySchedule s, int threads) {
    return talvo::sweep::plan_needs(large, 101, 0, threads, 4096, s).memory;
  };
  // Four runs at once hold 2.4 runs more than one at a time, whose threads'
  // heaps keep 0.6 of a run from the runs before (the program itself
  // counted once).
  const double each = 300 * mb - talvo::program_bytes() + 16 * mb;
  EXPECT_NEAR(needs(EnergySchedule::Spread, 4) - needs(EnergySchedule::OneAtATime, 4), 2.4 * each, 1.0);
  EXPECT_DOUBLE_EQ(needs(EnergySchedule::ByRunMemory, 4), needs(EnergySchedule::OneAtATime, 4));
  EXPECT_GT(needs(EnergySchedule::ByRunMemory, 4), 1.6 * each);
  EXPECT_LT(needs(EnergySchedule::ByRunMemory, 4), 1.6 * each + 32 * mb);
  talvo::sweep::EnergyFootprint small = large;
  small.run_bytes = 1 * mb;
  EXPECT_DOUBLE_EQ(talvo::sweep::plan_needs(small, 101, 0, 4, 4096).memory,
                   talvo::sweep::plan_needs(small, 101, 0, 4, 4096, EnergySchedule::Spread).memory);

  talvo::sweep::PlanTasks tasks;
  tasks.energies = 101;
  tasks.chunk = 20;
  tasks.tasks = 6;
  tasks.jobs = 3;
  tasks.threads = 2;
  const auto t = talvo::sweep::plan_tasks_needs(large, tasks, 0, 4096);
  const auto one = talvo::sweep::plan_needs(large, 21, 0, 2, 4096);
  const auto whole = talvo::sweep::plan_needs(large, 101, 0, 2, 4096);
  EXPECT_DOUBLE_EQ(t.memory, 3 * one.memory);
  EXPECT_DOUBLE_EQ(t.address_space, one.address_space);
  EXPECT_DOUBLE_EQ(t.files, 2 * whole.files);
  EXPECT_EQ(t.largest_name, whole.largest_name);
}

// The bound a plan exceeds, named with the estimate; a plan within every
// bound is not refused.
TEST(SweepBounds, PlanRoomNamesTheBoundExceeded) {
  talvo::sweep::PlanNeeds needs;
  needs.memory = 3000.0 * 1048576;
  needs.address_space = 3500.0 * 1048576;
  needs.files = 2000.0 * 1048576;
  needs.largest_file = 1500.0 * 1048576;
  needs.largest_name = "map.csv";
  const double mb = 1048576;
  struct Case {
    std::optional<double> memory, address, file, disk;
    std::string says;
  };
  const std::string plan = "the plan of 7 energies would take about ";
  const std::vector<Case> cases = {
      {1000 * mb, {}, {}, {}, plan + "3000 MB of memory, more than the 1000 MB of the available memory"},
      {8000 * mb, 3000 * mb, {}, {}, plan + "3500 MB of address space, more than the 3000 MB left under the"},
      {8000 * mb, 8000 * mb, 1000 * mb, {}, plan + "1500 MB for map.csv, more than the 1000 MB a file may hold"},
      {8000 * mb, {}, {}, 1999 * mb, plan + "2000 MB of files, more than the 1999 MB free in /d"},
      // Of two bounds exceeded, the one exceeded most.
      {2900 * mb, 1000 * mb, {}, 1999 * mb, plan + "3500 MB of address space, more than the 1000 MB left"},
      {1000 * mb, 3000 * mb, {}, 1999 * mb, plan + "3000 MB of memory, more than the 1000 MB of the"},
      {8000 * mb, 8000 * mb, 8000 * mb, 8000 * mb, ""},
      {{}, {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    talvo::sweep::ProcessRoom room;
    room.memory = c.memory;
    room.memory_bound = "the available memory";
    room.address_space = c.address;
    room.file_size = c.file;
    room.disk = c.disk;
    const std::string m = talvo::sweep::plan_beyond_room(needs, room, 7, "/d");
    if (c.says.empty()) {
      EXPECT_EQ(m, "");
    } else {
      EXPECT_EQ(m.find(c.says), 0u) << m;
    }
  }
  // The limits as the system gives them.
  EXPECT_EQ(talvo::sweep::meminfo_bytes("MemTotal: 100 kB\nMemAvailable:   2048 kB\n", "MemAvailable"), 2097152.0);
  EXPECT_FALSE(talvo::sweep::meminfo_bytes("MemTotal: 100 kB\n", "MemAvailable"));
  EXPECT_EQ(talvo::sweep::cgroup_limit_bytes("1073741824\n"), 1073741824.0);
  EXPECT_FALSE(talvo::sweep::cgroup_limit_bytes("max\n"));
  EXPECT_FALSE(talvo::sweep::cgroup_limit_bytes("9223372036854771712\n"));   // cgroup v1: none
}

// The digest of a table by Python's hashlib: SHA-256 of the SHA-256
// digests of its pieces of 8 MiB.
std::string hashlib_digest(const fs::path& file, const fs::path& log) {
  talvo::sweep::ProcessOptions po;
  po.output_file = log.string();
  const std::string script =
      "import hashlib,sys\n"
      "d=open(sys.argv[1],'rb').read(); n=8<<20\n"
      "p=[hashlib.sha256(d[i:i+n]).digest() for i in range(0,max(len(d),1),n)]\n"
      "print(hashlib.sha256(b''.join(p)).hexdigest())\n";
  EXPECT_EQ(talvo::sweep::run_process({"/usr/bin/python3", "-c", script, file.string()}, po).exit_code, 0);
  return talvo::trim(slurp_file(log), " \n");
}

// The stamp of a plan: the digest of each table (checked with hashlib) and
// of the plan, the same for the same deck and options, another for other
// options; map refuses tables of two plans (as a plan killed between the
// renames of its tables leaves them) and a plan that never finished, and
// draws a plan folder of an earlier version, which has no stamp.
TEST(SweepBounds, MapRefusesTablesOfTwoPlans) {
  TempFolder dir("bounds_stamp");
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  auto plan = [&](const fs::path& out, const std::vector<std::string>& more) {
    // 101 energies over psi -45 to 45: a map.csv of more than one piece.
    std::vector<std::string> args = {"plan", kGaAs, "--out", out.string(), "--energy", "10.30:10.32:0.0002",
                                     "--at-psi", "22"};
    args.insert(args.end(), more.begin(), more.end());
    const auto run = run_sweep(args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return read_table(out / "stamp.csv");
  };
  const auto sa = plan(a, {}), sb = plan(b, {"--margin", "0.1"}), sc = plan(c, {});
  const std::vector<std::string> names = {"plan",        "events.csv",       "primary.csv",  "dispersion.csv", "map.csv",
                                          "windows.csv", "best_windows.csv", "warnings.txt", "glitches_22.csv"};
  ASSERT_EQ(column(sa, "name"), names);
  EXPECT_EQ(column(sa, "sha256"), column(sc, "sha256"));   // the same plan again
  EXPECT_NE(column(sa, "sha256")[0], column(sb, "sha256")[0]);
  EXPECT_EQ(column(sa, "sha256")[1], column(sb, "sha256")[1]);   // the same events
  EXPECT_GT(fs::file_size(a / "map.csv"), std::uintmax_t{8} << 20);
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(column(sa, "sha256")[i], hashlib_digest(a / names[i], dir.path() / "py")) << names[i];

  // c's map.csv replaced by one of another plan (other energies).
  ASSERT_EQ(run_sweep({"plan", kGaAs, "--out", (dir.path() / "d").string(), "--energy", "10.3,10.33", "--psi", "20",
                       "25"},
                      dir.path() / "log")
                .exit_code,
            0);
  fs::copy_file(dir.path() / "d" / "map.csv", c / "map.csv", fs::copy_options::overwrite_existing);
  auto run = run_sweep({"map", c.string()}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(first_line(run.output), "talvo-sweep: the tables of " + c.string() +
                                        " are not all of one plan: map.csv is not the one of the plan stamp.csv "
                                        "names (a plan ended between the renames of its tables): run the plan "
                                        "again");
  fs::remove(c / "stamp.csv");
  run = run_sweep({"map", c.string()}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(first_line(run.output), "talvo-sweep: " + c.string() +
                                        " holds no finished plan (no stamp.csv: the plan ended before its tables "
                                        "were all written): run the plan again");
  // A plan of an earlier version: neither kind nor stamp.
  fs::remove(a / "stamp.csv");
  fs::remove(a / "kind");
  run = run_sweep({"map", a.string()}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// talvo-sweep with the arguments on a file system of its own of size
// bytes (a tmpfs at disk, in a mount namespace of its own); status 99 where
// no such file system can be made (not root, no unshare).
SweepRun run_on_small_disk(const fs::path& disk, const std::string& size, const std::vector<std::string>& args,
                           const fs::path& log) {
  fs::create_directories(disk);
  std::vector<std::string> argv = {"unshare", "-m", "sh", "-c",
                                   "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" 2>/dev/null || exit 99; "
                                   "\"$@\"; s=$?; ls \"$0\"/s/points 2>/dev/null | grep -c 'p[0-9]*$'; exit $s",
                                   disk.string(), TALVO_SWEEP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  talvo::sweep::ProcessOptions po;
  po.output_file = log.string();
  const auto r = talvo::sweep::run_process(argv, po);
  return {r.started ? r.exit_code : 99, slurp_file(log)};
}

// A sweep whose points would not fit the folder's disk is refused before it
// fills it: counted in whole blocks of the file system (a deck and each
// result file takes at least one), and measured by the first point where
// the room is not ample.  (Before, only the bytes of the decks were
// counted.)  A plan whose files would not fit is refused before it starts.
TEST(SweepBounds, SweepBeyondTheFreeBlocksIsRefused) {
  TempFolder dir("bounds_disk");
  const fs::path disk = dir.path() / "disk", sweep = disk / "s";
  const std::string talvo = TALVO_BINARY;
  struct Case {
    const char* what;
    std::string size;
    std::vector<std::string> args;
    int status;
    std::string says;
    std::string points_made;   // point folders left on the disk
  };
  const std::vector<std::string> run = {"run", kGaAs, "--out", sweep.string(), "--jobs", "2"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"201 decks on 2 MB", "2m", with(run, {"--energy", "10.3:10.5:0.001", "--talvo", kStandIn}), 2,
       "talvo-sweep: the 201 points to run would take about 8 MB (at least 36 kB a point, in whole blocks), more than "
       "the 2 MB free in " + sweep.string() + ": fewer points, or a folder on a larger disk",
       "0"},
      {"30 talvo runs on 12 MB", "12m", with(run, {"--energy", "10.3:10.329:0.001", "--talvo", talvo}), 2,
       "talvo-sweep: the 29 points to run would take about ", "1"},
      {"3 points on 12 MB", "12m", with(run, {"--energy", "10.3,10.31,10.32", "--talvo", kStandIn}), 0,
       "talvo-sweep: 3 points: 3 ok, 0 failed, 0 missing", "3"},
      {"a plan of 101 energies on 12 MB", "12m",
       {"plan", kGaAs, "--out", sweep.string(), "--energy", "10.3:10.4:0.001"}, 2,
       "talvo-sweep: the plan of 101 energies would take about 25 MB of files, more than the 12 MB free in " +
           sweep.string(),
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = run_on_small_disk(disk, c.size, c.args, dir.path() / "log");
    if (result.exit_code == 99) GTEST_SKIP() << "no file system of its own can be made here: " << result.output;
    EXPECT_EQ(result.exit_code, c.status) << result.output;
    const auto lines = lines_of(result.output);
    ASSERT_GE(lines.size(), 2u) << result.output;
    EXPECT_EQ(lines.back(), c.points_made) << result.output;
    EXPECT_EQ(lines[lines.size() - 2].find(c.says), 0u) << result.output;
    if (c.points_made == "1") {
      EXPECT_NE(result.output.find(" (as the first point, "), std::string::npos) << result.output;
      EXPECT_NE(result.output.find(" MB free in " + sweep.string() + ": fewer points"), std::string::npos);
      EXPECT_NE(result.output.find("point 1: ok\n"), std::string::npos);
    }
  }
}

// The blocks of a point as du counts them.
TEST(SweepBounds, PointBlocksAreThoseDuCounts) {
  TempFolder dir("bounds_du");
  const fs::path sweep = dir.path() / "s";
  ASSERT_EQ(run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3", "--talvo", kStandIn},
                      dir.path() / "log")
                .exit_code,
            0);
  talvo::sweep::ProcessOptions po;
  po.output_file = (dir.path() / "du").string();
  ASSERT_EQ(talvo::sweep::run_process({"du", "-s", "-B1", (sweep / "points" / "p0001").string()}, po).exit_code, 0);
  EXPECT_EQ(talvo::sweep::point_blocks(sweep.string(), 1), std::stod(slurp_file(dir.path() / "du")));
  EXPECT_EQ(talvo::sweep::point_blocks(sweep.string(), 2), 0.0);
  EXPECT_EQ(talvo::sweep::least_point_bytes(1, 4096), 9.0 * 4096);
  EXPECT_EQ(talvo::sweep::least_point_bytes(4097, 4096), 10.0 * 4096);
}

}  // namespace
