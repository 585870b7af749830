// A sweep folder under hostile names, a second runner and the jobs of an
// earlier run, crashing points, tables that cannot be written, and the
// CSV tables read back as written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "planning/csv_table.h"
#include "planning/engines.h"
#include "planning/folder_lock.h"
#include "sweep_support.h"
#include "text_support.h"

namespace {

using namespace talvo::testing;
using talvo::sweep::FileLock;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const std::string kGaAs = (kExamples / "gaas200_sync.deck").string();



void write_script(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(talvo::sweep::write_file_atomically(path.string(), text));
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Names that GNU parallel would read as replacement strings ({} and a Perl
// expression) and a line break, in the sweep folder and in --talvo.
struct HostileName {
  const char* what;
  std::string name;
};
const std::vector<HostileName> kHostile = {
    {"replacement string", "s{}"},
    {"perl expression", "x{= system(\"touch PWN\") =}y"},
    {"line break", "a\nb #SBATCH --array=0-99"},
};

TEST(SweepSafety, HostileNamesReachTheParallelEngineAsTheyAre) {
  for (const auto& h : kHostile) {
    SCOPED_TRACE(h.what);
    TempFolder dir("hostile");
    // The stand-in talvo in a folder of the same name.
    fs::create_directories(dir.path() / h.name);
    const fs::path talvo = dir.path() / h.name / "talvo";
    fs::copy_file(kStandIn, talvo);
    const fs::path sweep = dir.path() / ("sweep " + h.name);
    const auto run = run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3,10.35", "--jobs",
                                "2", "--talvo", talvo.string()},
                               dir.path() / "log");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(column(read_table(sweep / "points.csv"), "status"),
              (std::vector<std::string>{"ok", "ok"}));
    for (const fs::path& where : {fs::current_path(), dir.path(), sweep, sweep / "points"}) {
      EXPECT_FALSE(fs::exists(where / "PWN")) << "a name ran as Perl code, in " << where;
      fs::remove(where / "PWN");
    }
  }
}

// The job-array script: every #SBATCH line comes before the first command
// (sbatch reads no further), no path stands in a comment, and the script
// run as array task 0 computes point 1.
TEST(SweepSafety, HostileNamesKeepTheSlurmScriptWhole) {
  for (const auto& h : kHostile) {
    SCOPED_TRACE(h.what);
    TempFolder dir("hostile_slurm");
    const fs::path sweep = dir.path() / ("sweep " + h.name);
    const auto run = run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3,10.35",
                                "--engine", "slurm", "--talvo", kStandIn},
                               dir.path() / "log");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string script = slurp_file(sweep / "sweep.sbatch");
    bool commands = false;
    int sbatch_lines = 0;
    for (const auto& line : lines_of(script)) {
      if (line.rfind("#", 0) == 0) {
        EXPECT_FALSE(commands) << "a # line after the first command: " << line;
        EXPECT_EQ(line.find(dir.path().string()), std::string::npos) << "a path in a comment: " << line;
        if (line.rfind("#SBATCH", 0) == 0) ++sbatch_lines;
      } else if (!line.empty()) {
        commands = true;
      }
    }
    EXPECT_EQ(sbatch_lines, 5) << script;
    EXPECT_NE(script.find("#SBATCH --array=0-1\n"), std::string::npos) << script;

    talvo::sweep::ProcessOptions po;
    po.cwd = sweep.string();
    po.output_file = (dir.path() / "task.log").string();
    po.env = {{"SLURM_ARRAY_TASK_ID", "0"}};
    const auto r = talvo::sweep::run_process({"bash", "sweep.sbatch"}, po);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << slurp_file(dir.path() / "task.log");
    EXPECT_EQ(slurp_file(sweep / "points" / "p0001" / "outcome"), "ok\n\n");
    EXPECT_FALSE(fs::exists(sweep / "points" / "p0002"));
  }
}

// A second runner on a folder another holds is refused and touches nothing;
// merge and map wait their turn as well.
TEST(SweepSafety, SecondRunnerOnAFolderIsRefused) {
  TempFolder dir("lock");
  const fs::path sweep = dir.path() / "s";
  const std::vector<std::string> args = {"run", kGaAs, "--out", sweep.string(), "--energy", "10.3,10.35",
                                         "--talvo", kStandIn};
  ASSERT_EQ(run_sweep(args, dir.path() / "log1").exit_code, 0);
  const std::string points = slurp_file(sweep / "points.csv");
  const auto outcome = fs::last_write_time(sweep / "points" / "p0001" / "outcome");
  fs::remove_all(sweep / "points" / "p0002");

  FileLock other;   // the other runner
  std::string error;
  ASSERT_EQ(other.take((sweep / "sweep.lock").string(), error), FileLock::Result::Taken) << error;
  for (const auto& a : {args, std::vector<std::string>{"merge", sweep.string()},
                        std::vector<std::string>{"map", sweep.string()}}) {
    SCOPED_TRACE(a[0]);
    const auto run = run_sweep(a, dir.path() / "log2");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("talvo-sweep: " + sweep.string() +
                              " is in use by another talvo-sweep (a run, merge or map of this "
                              "folder): wait until it has ended"),
              std::string::npos)
        << run.output;
  }
  EXPECT_FALSE(fs::exists(sweep / "points" / "p0002"));
  EXPECT_EQ(fs::last_write_time(sweep / "points" / "p0001" / "outcome"), outcome);
  EXPECT_EQ(slurp_file(sweep / "points.csv"), points);
  other.release();
  const auto run = run_sweep(args, dir.path() / "log3");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(slurp_file(sweep / "points.csv"), points);
}

// A job of an earlier run that was stopped still computes point 3 (it holds
// the point's lock): the rerun refuses to run it twice, the point runner
// leaves it alone, and once it has ended the point is computed.
TEST(SweepSafety, PointOfAJobStillRunningIsLeftToIt) {
  TempFolder dir("orphan");
  const fs::path sweep = dir.path() / "s";
  const std::vector<std::string> args = {"run", kGaAs, "--out", sweep.string(), "--energy",
                                         "10.3,10.35,2.0", "--talvo", kStandIn};
  ASSERT_EQ(run_sweep(args, dir.path() / "log1").exit_code, 1);   // point 3 fails
  FileLock job;
  std::string error;
  ASSERT_EQ(job.take((sweep / "points" / "p0003.lock").string(), error), FileLock::Result::Taken) << error;
  fs::create_directories(sweep / "points" / "p0003.part");
  ASSERT_TRUE(talvo::sweep::write_file_atomically((sweep / "points" / "p0003.part" / "talvo.log").string(),
                                                  "still writing\n"));

  auto run = run_sweep(args, dir.path() / "log2");
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("talvo-sweep: point 3 of " + sweep.string() +
                            " is being computed by another process"),
            std::string::npos)
      << run.output;
  run = run_sweep({"point", "--talvo", kStandIn, sweep.string(), "3"}, dir.path() / "log3");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, "point 3: being computed by another process, left to it\n");
  EXPECT_EQ(slurp_file(sweep / "points" / "p0003.part" / "talvo.log"), "still writing\n");
  EXPECT_TRUE(fs::exists(sweep / "points" / "p0003" / "outcome"));

  job.release();
  run = run_sweep(args, dir.path() / "log4");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("3 points: 2 ok, 1 failed, 0 missing"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(sweep / "points" / "p0003.part"));
}

// A talvo that crashes: the point's message names the signal, whatever the
// run wrote before.
TEST(SweepSafety, CrashedPointNamesItsSignal) {
  TempFolder dir("crash");
  const fs::path talvo = dir.path() / "crashing_talvo";
  write_script(talvo, "#!/bin/sh\necho 'writing the listing'\nkill -SEGV $$\n");
  const fs::path sweep = dir.path() / "s";
  const auto run = run_sweep({"run", kGaAs, "--out", sweep.string(), "--talvo", talvo.string()},
                             dir.path() / "log");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  const std::string why = "talvo was killed by signal 11 (Segmentation fault)";
  EXPECT_NE(run.output.find("  point 1: " + why + "\n"), std::string::npos) << run.output;
  EXPECT_EQ(column(read_table(sweep / "points.csv"), "message"), std::vector<std::string>{why});
}

// Merged tables that cannot be written (here events.csv is a folder): the
// summary of the points is still printed, then the reason, and status 2.
TEST(SweepSafety, UnwritableTablesKeepTheSummary) {
  TempFolder dir("unwritable");
  const fs::path sweep = dir.path() / "s";
  ASSERT_EQ(run_sweep({"run", kGaAs, "--out", sweep.string(), "--energy", "10.3,10.35", "--talvo", kStandIn},
                      dir.path() / "log1")
                .exit_code,
            0);
  fs::remove(sweep / "events.csv");
  fs::create_directories(sweep / "events.csv" / "x");
  const auto run = run_sweep({"merge", sweep.string()}, dir.path() / "log2");
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("talvo-sweep: 2 points: 2 ok, 0 failed, 0 missing\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("talvo-sweep: cannot write " + (sweep / "events.csv").string() +
                            ": Is a directory\n"),
            std::string::npos)
      << run.output;
  // Nothing of the attempt is left behind.
  for (const auto& e : fs::directory_iterator(sweep)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// The writer quotes line breaks, quotes and commas in a field; the reader
// gives the same fields back.
TEST(SweepCsv, FieldsWithLineBreaksQuotesAndCommasReadBackAsWritten) {
  talvo::sweep::CsvTable t;
  t.header = {"point", "message"};
  t.rows = {{"1", "line one\nline two"},
            {"2", "a \"quoted\" word, and a comma"},
            {"3", "windows\r\nline end"},
            {"4", ""},
            {"5", "\n\nblank lines\n"}};
  talvo::sweep::CsvTable single;
  single.header = {"message"};
  single.rows = {{""}, {"x"}, {""}};
  const std::string text = talvo::sweep::csv_text(t);
  std::string error;
  const auto back = talvo::sweep::parse_csv(text, error);
  ASSERT_TRUE(back) << error << "\n" << text;
  EXPECT_EQ(back->header, t.header);
  EXPECT_EQ(back->rows, t.rows);
  // A row of one empty field is a row, not a blank line.
  const auto single_back = talvo::sweep::parse_csv(talvo::sweep::csv_text(single), error);
  ASSERT_TRUE(single_back) << error;
  EXPECT_EQ(single_back->rows, single.rows);
  // A row that is not whole is named by the line it starts on; an open quote is an error.
  EXPECT_FALSE(talvo::sweep::parse_csv("a,b\n\"x\ny\",z\n1\n", error));
  EXPECT_EQ(error, "line 4 has 1 fields, the header 2");
  EXPECT_FALSE(talvo::sweep::parse_csv("a,b\n\"x,y\n", error));
  EXPECT_EQ(error, "line 2: a quoted field is not closed");
}

}  // namespace
