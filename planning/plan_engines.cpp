/*
 * Hands the tasks of a split plan to GNU parallel or to a Slurm job array, both ending in the
 * command "plan-part DIR TASK". A task's number names its folder, and the file summary.part in it
 * counts as the sign of a complete part, so a later run can ask for what is missing and start just
 * those tasks. Both runners return an empty string or a message about the launch itself; a task
 * that fails shows through its missing part.
 */
#include "planning/plan_engines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "planning/csv_table.h"
#include "planning/engines.h"
#include "planning/process.h"
#include "util/thread_count.h"

namespace talvo::sweep {

namespace fs = std::filesystem;

std::string plan_part_folder(const std::string& dir, int task) {
  return (fs::path(dir) / "parts" / std::to_string(task)).string();
}

std::vector<int> missing_plan_tasks(const std::string& dir, int tasks) {
  std::vector<int> missing;
  for (int t = 0; t < tasks; ++t) {
    std::error_code ec;
    // With the error code given, exists does not throw; a path that cannot be examined counts as
    // missing, so its task runs again.
    if (!fs::exists(fs::path(plan_part_folder(dir, t)) / "summary.part", ec)) missing.push_back(t);
  }
  return missing;
}

std::string run_plan_tasks_local(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                                 int jobs) {
  if (tasks.empty()) return {};
  // The task numbers on parallel's standard input, the paths through the
  // environment (never parallel's command template).
  std::string input;
  for (int t : tasks) input += std::to_string(t) + "\n";
  ProcessOptions po;
  po.input = input;
  po.cwd = dir;
  // The quoted variables in the command below are expanded by the shell that parallel starts, so a
  // path with blanks stays one argument.
  po.env = {{"TALVO_SWEEP_PROGRAM", program}, {"TALVO_SWEEP_DIR", dir}, {"PARALLEL_SHELL", "/bin/sh"}};
  const auto r = run_process({"parallel", "--will-cite", "--jobs", std::to_string(jobs), "--halt", "never",
                              "--joblog", "plan-parallel.log",
                              "\"$TALVO_SWEEP_PROGRAM\" plan-part \"$TALVO_SWEEP_DIR\" {}"},
                             po);
  if (!r.started) return "GNU parallel cannot be run (" + r.error + "); install the package parallel";
  // Under --halt never, parallel's status up to 101 tells how many tasks failed; that is no launch
  // error and falls through to the empty string.
  if (r.exit_code >= 128)
    return "the plan was interrupted (GNU parallel ended with status " + std::to_string(r.exit_code) +
           "); the same command again runs the missing tasks";
  return {};
}

int plan_slurm_threads() {
  std::string message;
  return thread_count_from(std::getenv("TALVO_THREADS"), 1, message);
}

std::string plan_slurm_script(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                              int threads) {
  std::string array;
  for (std::size_t k = 0; k < tasks.size();) {
    // Runs of consecutive numbers shrink to ranges: 0, 1, 2, 5 gives "0-2,5". The numbers must
    // ascend for this.
    std::size_t e = k;
    while (e + 1 < tasks.size() && tasks[e + 1] == tasks[e] + 1) ++e;
    if (!array.empty()) array += ',';
    array += std::to_string(tasks[k]);
    if (e > k) {
      array += '-';
      array += std::to_string(tasks[e]);
    }
    k = e + 1;
  }
  std::string s;
  s += "#!/bin/bash\n";
  s += "# Slurm job array of a talvo plan: task T calculates the part T of the plan's energies.\n";
  s += "# Submit from the plan folder:  sbatch plan.sbatch\n";
  s += "#SBATCH --job-name=talvo-plan\n";
  s += "#SBATCH --array=" + array + "\n";
  s += "#SBATCH --ntasks=1\n";
  s += "#SBATCH --cpus-per-task=" + std::to_string(std::max(threads, 1)) + "\n";
  // Slurm does not create the folder of its output files, so run_plan_tasks_slurm makes it before
  // submitting. The directives must also precede the first command, or sbatch ignores them.
  s += "#SBATCH --output=slurm/plan_%A_%a.out\n";
  s += "set -eu\n";
  s += "export TALVO_THREADS=\"${SLURM_CPUS_PER_TASK:-" + std::to_string(std::max(threads, 1)) + "}\"\n";
  // The index stays a shell variable, filled in by Slurm for each task, while program and folder
  // are quoted now.
  s += "exec " + shell_word(program) + " plan-part " + shell_word(dir) + " \"$SLURM_ARRAY_TASK_ID\"\n";
  return s;
}

std::string run_plan_tasks_slurm(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                                 bool submit, bool wait, int threads) {
  const fs::path script = fs::path(dir) / "plan.sbatch";
  if (!write_file_atomically(script.string(), plan_slurm_script(dir, program, tasks, threads)))
    return "cannot write " + script.string();
  std::error_code ec;
  fs::create_directories(fs::path(dir) / "slurm", ec);
  if (!submit) {
    std::printf("wrote %s; submit it with: cd %s && sbatch plan.sbatch, then talvo-sweep merge %s\n",
                script.c_str(), shell_word(dir).c_str(), shell_word(dir).c_str());
    return {};
  }
  if (tasks.empty()) return {};
  std::vector<std::string> argv = {"sbatch"};
  if (wait) argv.push_back("--wait");
  argv.push_back("plan.sbatch");
  ProcessOptions po;
  po.cwd = dir;
  std::fflush(stdout);
  const auto r = run_process(argv, po);
  if (!r.started) return "sbatch cannot be run (" + r.error + "); is Slurm installed?";
  if (r.exit_code == 0 || wait) return {};   // with --wait the merge names the tasks that failed
  return "sbatch ended with status " + std::to_string(r.exit_code) +
         ": the job was not submitted (sbatch's own message stands above)";
}

}  // namespace talvo::sweep
