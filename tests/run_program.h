// Runs the talvo program as a user does: its arguments as an argv vector,
// in a given folder, standard input from a file, and returns the exit
// status with what it wrote on standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/text_support.h"

namespace talvo::testing {

struct ProgramRun {
  int status = -1;   // exit status; -1: did not end normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// program: the path of the program (TALVO_BINARY, TALVO_SWEEP_BINARY, ...).
// args: the arguments after the program name.  stdin_file: empty for
// /dev/null.  path_env: the PATH of the program, empty to keep the test's.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd,
                              const std::filesystem::path& stdin_file = {},
                              const std::string& path_env = {}) {
  namespace fs = std::filesystem;
  // A fresh folder for the captured output (mkdtemp: never one left by an
  // earlier process of the same id).
  std::string capture_name = (fs::temp_directory_path() / "talvo-run-XXXXXX").string();
  if (::mkdtemp(capture_name.data()) == nullptr) return {};
  const fs::path capture = capture_name;
  const std::string out_file = (capture / "out").string();
  const std::string err_file = (capture / "err").string();
  const std::string in_file = stdin_file.empty() ? "/dev/null" : stdin_file.string();
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun r;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    const int in = open(in_file.c_str(), O_RDONLY);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!path_env.empty()) setenv("PATH", path_env.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = slurp_file(out_file);
  r.err = slurp_file(err_file);
  fs::remove_all(capture);
  return r;
}

// talvo itself.
inline ProgramRun run_talvo(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                            const std::filesystem::path& stdin_file = {},
                            const std::string& path_env = {}) {
  return run_program(TALVO_BINARY, args, cwd, stdin_file, path_env);
}

}  // namespace talvo::testing
