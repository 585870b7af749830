#include "planning/engines.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "planning/csv_table.h"
#include "planning/process.h"

namespace talvo::sweep {

namespace fs = std::filesystem;

std::string run_local(const EngineSetup& setup, const std::vector<int>& points, int jobs) {
  if (points.empty()) return {};
  // The point numbers go to parallel's standard input.  The folder and the
  // program paths reach the point runner through the environment, expanded
  // by the shell parallel starts: parallel never sees them, so that "{}",
  // "{= perl =}" and the like in a name are not its replacement strings.
  std::string input;
  for (int p : points) input += std::to_string(p) + "\n";
  ProcessOptions po;
  po.input = input;
  po.cwd = setup.dir;
  po.env = {{"TALVO_SWEEP_PROGRAM", setup.sweep},
            {"TALVO_SWEEP_TALVO", setup.talvo},
            {"TALVO_SWEEP_DIR", setup.dir},
            {"PARALLEL_SHELL", "/bin/sh"}};
  const auto r = run_process({"parallel", "--will-cite", "--jobs", std::to_string(jobs), "--halt",
                              "never", "--joblog", "parallel.log",
                              "\"$TALVO_SWEEP_PROGRAM\" point --talvo \"$TALVO_SWEEP_TALVO\" "
                              "\"$TALVO_SWEEP_DIR\" {}"},
                             po);
  if (!r.started) return "GNU parallel cannot be run (" + r.error + "); install the package parallel";
  // parallel's status counts the failed jobs; a failed point has recorded
  // its outcome, which the merge reports.
  if (r.exit_code >= 128)
    return "the run was interrupted (GNU parallel ended with status " + std::to_string(r.exit_code) +
           "); the same command again computes the missing points";
  return {};
}

std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string slurm_script(const EngineSetup& setup, const std::vector<int>& points, int count,
                         int chunk) {
  std::set<int> tasks;
  for (int p : points) tasks.insert((p - 1) / chunk);
  // Runs of consecutive tasks as ranges: "0-9,12,15-20".
  std::string array;
  for (auto it = tasks.begin(); it != tasks.end();) {
    int first = *it, last = *it;
    ++it;
    while (it != tasks.end() && *it == last + 1) last = *it++;
    if (!array.empty()) array += ',';
    array += first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
  }
  std::string s;
  s += "#!/bin/bash\n";
  s += "# Slurm job array of a talvo sweep: task T runs the points T*CHUNK+1 ... (T+1)*CHUNK.\n";
  // No path in a comment: a line break in a name would end the comment.
  s += "# Submit from the sweep folder:  sbatch sweep.sbatch\n";
  s += "#SBATCH --job-name=talvo-sweep\n";
  s += "#SBATCH --array=" + array + "\n";
  s += "#SBATCH --ntasks=1\n";
  s += "#SBATCH --cpus-per-task=1\n";
  s += "#SBATCH --output=slurm/%A_%a.out\n";
  s += "set -eu\n";
  s += "chunk=" + std::to_string(chunk) + "\n";
  s += "count=" + std::to_string(count) + "\n";
  s += "first=$(( SLURM_ARRAY_TASK_ID * chunk + 1 ))\n";
  s += "last=$(( first + chunk - 1 ))\n";
  s += "if [ \"$last\" -gt \"$count\" ]; then last=$count; fi\n";
  s += "exec " + shell_word(setup.sweep) + " point --talvo " + shell_word(setup.talvo) + " " +
       shell_word(setup.dir) + " $(seq \"$first\" \"$last\")\n";
  return s;
}

std::string run_slurm(const EngineSetup& setup, const std::vector<int>& points, int count,
                      int chunk, bool submit, bool wait) {
  const fs::path script = fs::path(setup.dir) / "sweep.sbatch";
  if (!write_file_atomically(script.string(), slurm_script(setup, points, count, chunk)))
    return "cannot write " + script.string();
  std::error_code ec;
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  fs::create_directories(fs::path(setup.dir) / "slurm", ec);
  if (!submit) {
    std::printf("wrote %s; submit it with: cd %s && sbatch sweep.sbatch\n", script.c_str(),
                shell_word(setup.dir).c_str());
    return {};
  }
  if (points.empty()) return {};
  std::vector<std::string> argv = {"sbatch"};
  if (wait) argv.push_back("--wait");
  argv.push_back("sweep.sbatch");
  ProcessOptions po;
  po.cwd = setup.dir;
  std::fflush(stdout);
  const auto r = run_process(argv, po);
  if (!r.started) return "sbatch cannot be run (" + r.error + "); is Slurm installed?";
  if (r.exit_code == 0) return {};
  const std::string how = r.signal != 0 ? signal_text(r.signal) : "with status " + std::to_string(r.exit_code);
  if (!wait)
    return "sbatch ended " + how + ": the job was not submitted (sbatch's own message stands above); "
           "the folder is ready for the same command again, or for sbatch sweep.sbatch in it";
  // With --wait, sbatch's status is also that of the array: the points
  // that are done are merged, and the merge names the others.
  std::fflush(stdout);
  std::fprintf(stderr,
               "talvo-sweep: sbatch --wait ended %s: the job was not submitted, or tasks of it failed "
               "(their output is in %s); the points done are merged\n",
               how.c_str(), (fs::path(setup.dir) / "slurm").c_str());
  return {};
}

}  // namespace talvo::sweep
