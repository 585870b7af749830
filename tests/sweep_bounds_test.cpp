// The bounds of talvo-sweep: inputs read only up to a size, plan options
// the tables cannot hold, folders that know whether they hold a sweep of
// runs or a plan, the memory and files a plan may take, temporary files of
// runs that were killed, the stamp of a plan's tables and the room a sweep
// of runs needs on its disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "programs/talvo_sweep/csv_table.h"
#include "programs/talvo_sweep/folder_lock.h"
#include "util/output_file.h"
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

const std::string kStandInTalvo = kStandIn;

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
                                             "--talvo", kStandInTalvo};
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
      {{"run", kGaAs, "--out", plan.string(), "--energy", "10.3", "--talvo", kStandInTalvo},
       "talvo-sweep: " + plan.string() + holds_plan + ": choose another --out folder"},
      {{"merge", plan.string()}, "talvo-sweep: " + plan.string() + holds_plan},
      {{"point", "--talvo", kStandInTalvo, plan.string(), "1"}, "talvo-sweep: " + plan.string() + holds_plan},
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
  ASSERT_EQ(run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3", "--talvo", kStandInTalvo},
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

}  // namespace
