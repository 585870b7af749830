// Running another program: an argument vector (never a shell command line),
// an optional working folder, text on its standard input and its output
// into a file or passed through.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvo::sweep {

struct ProcessOptions {
  std::string cwd;            // working folder; empty: this process's
  std::string input;          // written to its standard input (then closed)
  std::string output_file;    // standard output and error into this file; empty: passed through
  // Variables set (or replaced) in its environment: values that must reach
  // it as they are, past programs that would read them as patterns.
  std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessResult {
  bool started = false;       // false: the program could not be run
  int exit_code = -1;         // its exit status, or 128 + signal
  int signal = 0;             // the signal that ended it, or 0
  std::string error;          // why it could not be run
};

// Runs argv[0] (searched on PATH when it holds no "/") and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// "killed by signal 11 (Segmentation fault)".
std::string signal_text(int signal);

// The folder of the running program (/proc/self/exe), empty if unknown.
std::string own_folder();

}  // namespace talvo::sweep
