/*
 * Runs another program to its end and reports how it ended. run_process opens the output file and
 * a pipe, has spawn start the child on them, feeds the input through the pipe and then blocks
 * until the child is gone. The descriptors it opens are close-on-exec, so the child keeps only the
 * copies that spawn puts on its standard streams.
 */
#include "planning/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace talvo::sweep {

namespace {

// The environment of the child: this process's, with options.env set or
// replaced.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : options.env) {
      // The "=" is compared too: setting LANG replaces "LANG=C" but leaves "LANGUAGE=en".
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_text.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
  return env_text;
}

// The pointers lead into texts, which must outlive them unchanged; exec needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// The input written to the child's standard input, then closed, ignoring a
// reader that stops early.
void write_input(int fd, const std::string& input) {
  // Without this, writing to a child that has closed its input would end this process by SIGPIPE;
  // ignored, the write fails with EPIPE and the loop stops.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::size_t done = 0;
  // With an empty input nothing is written, and the close below gives the child end of file at
  // once.
  while (done < input.size()) {
    const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  ::sigaction(SIGPIPE, &old, nullptr);
}

// The child's standard input from in_fd, its output into out_fd (when
// given), its working folder: done by the spawn between its fork and its
// exec, so that the parent's memory and threads are never duplicated.
int spawn(pid_t& pid, std::vector<std::string> argv, const ProcessOptions& options, int in_fd,
          int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  // Without an output file the child writes to this process's own output and error streams.
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  // Changes the folder of the child only; the output file was opened before, so its path is
  // relative to the parent's folder.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  std::vector<std::string> env_text = child_environment(options);
  const std::vector<char*> args = pointers(argv), envp = pointers(env_text);
  // Returns the error number instead of setting errno, so the caller makes its message from err.
  const int err = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program";
    return result;
  }
  int out_fd = -1;
  if (!options.output_file.empty()) {
    out_fd = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
      result.error = "cannot write " + options.output_file + ": " + std::strerror(errno);
      return result;
    }
  }
  int in_pipe[2] = {-1, -1};
  // If the child inherited the write end, it would hold its own input open and never see its end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    result.error = std::string("no pipe: ") + std::strerror(errno);
    if (out_fd >= 0) ::close(out_fd);
    return result;
  }
  pid_t pid = -1;
  // The parent closes its read end right after, so that writing fails once the child's end is gone
  // instead of blocking on a full pipe.
  const int err = spawn(pid, argv, options, in_pipe[0], out_fd);
  ::close(in_pipe[0]);
  if (out_fd >= 0) ::close(out_fd);
  if (err != 0) {
    ::close(in_pipe[1]);
    result.error = "cannot run " + argv[0] + ": " + std::strerror(err);
    return result;
  }
  write_input(in_pipe[1], options.input);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = std::string("lost the process: ") + std::strerror(errno);
      return result;
    }
  }
  // Set only once the child has been waited for; the earlier returns carry a message in error
  // instead.
  result.started = true;
  // A child killed by signal 9 gives exit_code 137 and signal 9; one that itself exits with 137
  // has signal 0.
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
  // Linux's link to the running executable, independent of the working folder and of argv[0]; when
  // it cannot be read the result is empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace talvo::sweep
