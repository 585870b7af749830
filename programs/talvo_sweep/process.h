// Running another program: an argument vector (never a shell command line),
// an optional working folder, text on its standard input and its output
// into a file or passed through.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

struct ProcessOptions {
  std::string cwd;            // working folder; empty: this process's
  std::string input;          // written to its standard input (then closed)
  std::string output_file;    // standard output and error into this file; empty: passed through
};

struct ProcessResult {
  bool started = false;       // false: the program could not be run
  int exit_code = -1;         // its exit status, or 128 + signal
  std::string error;          // why it could not be run
};

// Runs argv[0] (searched on PATH when it holds no "/") and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The folder of the running program (/proc/self/exe), empty if unknown.
std::string own_folder();

}  // namespace talvo::sweep
