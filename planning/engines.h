// The engines that run a sweep's points: GNU parallel on this machine, or a
// Slurm job array.  Both run "talvo-sweep point DIR INDEX..." for the points,
// so a folder holds the same files whichever engine ran it.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

struct EngineSetup {
  std::string dir;          // the sweep folder (absolute)
  std::string sweep;        // this program (absolute path)
  std::string talvo;        // the talvo program (absolute path)
};

// Runs the given points with GNU parallel, at most jobs at a time, and
// without stopping at a failed point; parallel's job log goes to
// DIR/parallel.log.  The paths reach the points through the environment,
// never through parallel's command template.  Returns "" or why parallel
// could not run.
std::string run_local(const EngineSetup& setup, const std::vector<int>& points, int jobs);

// The job-array script: array task t runs the points t*chunk+1 ...
// (t+1)*chunk of count points; the array holds the tasks of the given
// points only (those not yet complete).  The paths appear only as quoted
// words of the command after the #SBATCH lines, never in a comment.
std::string slurm_script(const EngineSetup& setup, const std::vector<int>& points, int count,
                         int chunk);

// A text as one word of a POSIX shell ('...').
std::string shell_word(const std::string& text);

// Writes DIR/sweep.sbatch and, when submit, hands it to sbatch (with
// --wait when wait).  Returns "" or why it failed; a message about the job
// goes to standard output.
std::string run_slurm(const EngineSetup& setup, const std::vector<int>& points, int count,
                      int chunk, bool submit, bool wait);

}  // namespace talvo::sweep
