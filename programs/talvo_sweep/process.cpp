/*
 * Starts a child program with fork and exec, feeds it text on standard input, waits for it to end
 * and reports how it went. The argument and environment arrays are built before the fork, so the
 * child only rewires descriptors, changes folder and execs. A close-on-exec pipe carries an exec
 * failure back. The parent writes the input, then reads that pipe, then reaps the child.
 */
#include "programs/talvo_sweep/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace talvo::sweep {

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program";
    return result;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The environment of the child, built before the fork.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.env) {
      // The "=" is part of the comparison, so an override of PATH drops "PATH=/bin" but keeps
      // "PATHS=x". Overridden entries are left out here and appended below, so the child doesn't
      // get both values.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, as a later push_back could move the strings
  // and leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_fd = -1;
  if (!options.output_file.empty()) {
    out_fd = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
      result.error = "cannot write " + options.output_file + ": " + std::strerror(errno);
      return result;
    }
  }
  int in_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    if (out_fd >= 0) ::close(out_fd);
    return result;
  }
  // A pipe that tells the parent whether exec failed (closed by a
  // successful exec).
  int status_pipe[2] = {-1, -1};
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    if (out_fd >= 0) ::close(out_fd);
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
      ::dup2(out_fd, 2);
    }
    int err = 0;
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      err = errno;
    } else {
      ::execvpe(args[0], args.data(), envp.data());
      err = errno;
    }
    // Reached only when chdir or exec failed. _exit then skips the exit handlers and stdio buffers
    // copied from the parent.
    [[maybe_unused]] auto n = ::write(status_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(status_pipe[1]);
  if (out_fd >= 0) ::close(out_fd);
  if (pid < 0) {
    result.error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(in_pipe[1]);
    ::close(status_pipe[0]);
    return result;
  }
  // The input, ignoring a reader that stops early.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::size_t done = 0;
  while (done < options.input.size()) {
    const ssize_t n = ::write(in_pipe[1], options.input.data() + done, options.input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored, a closed reader shows up as EPIPE here and merely ends the input.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  ::sigaction(SIGPIPE, &old, nullptr);

  int exec_errno = 0;
  ssize_t got = 0;
  do {
    // Blocks until the child execs or fails: end of file (0 bytes) means exec succeeded, a whole
    // int is the child's errno.
    got = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = std::string("lost the process: ") + std::strerror(errno);
      return result;
    }
  }
  // Tested after waitpid, so a child that failed to exec is reaped too.
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    result.error = "cannot run " + argv[0] + ": " + std::strerror(exec_errno);
    return result;
  }
  result.started = true;
  // Exit status 3 gives 3 and signal 0; death by signal 9 gives 137 and signal 9.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

std::string signal_text(int signal) {
  const char* name = ::strsignal(signal);
  return "killed by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : std::string());
}

std::string own_folder() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace talvo::sweep
