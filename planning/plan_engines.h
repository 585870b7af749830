// A plan split into parts of consecutive energies, each part a task of its
// own: on this machine as processes on GNU parallel, or as the tasks of a
// Slurm job array.  Every task runs "talvo-sweep plan-part DIR TASK", which
// writes DIR/parts/TASK; the merge joins the parts into the plan's files.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

// The folder of a task's part: DIR/parts/TASK.
std::string plan_part_folder(const std::string& dir, int task);

// The tasks of tasks whose part is not complete (no summary.part).
std::vector<int> missing_plan_tasks(const std::string& dir, int tasks);

// Runs the tasks with GNU parallel, at most jobs at a time, without
// stopping at a failed one; parallel's job log goes to DIR/plan-parallel.log.
// "" or why parallel could not run.
std::string run_plan_tasks_local(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                                 int jobs);

// The job-array script of the tasks (their numbers the array's indices),
// each task asking for threads CPUs and running on as many threads
// (TALVO_THREADS, as the CPUs Slurm gives it).
std::string plan_slurm_script(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                              int threads = 1);

// The threads of each task of a job array: TALVO_THREADS where it is set,
// else one.
int plan_slurm_threads();

// Writes DIR/plan.sbatch and, when submit, hands it to sbatch (with
// --wait when wait).  "" or why it failed.
std::string run_plan_tasks_slurm(const std::string& dir, const std::string& program, const std::vector<int>& tasks,
                                 bool submit, bool wait, int threads = 1);

}  // namespace talvo::sweep
