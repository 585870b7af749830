// The engine's estimate of a run's working memory against what talvo runs
// of the same decks take: the peak resident set of a child process, read
// with wait4 (no time is measured).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "sweep_support.h"
#include "text_support.h"

namespace {

namespace fs = std::filesystem;
using namespace talvo::testing;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The peak resident set (bytes) of talvo running deck in dir on threads
// threads; 0 when it did not end with status 0.
double peak_of_run(const fs::path& dir, const std::string& deck, const std::string& threads) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int fd = ::open("listing", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("TALVO_THREADS", threads.c_str(), 1);
    ::execl(TALVO_BINARY, TALVO_BINARY, deck.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid) return 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

// The protein-sized cell of bench/protein_plan.sh: the generated
// orthorhombic cell of bench/ortho_cu.deck (60 x 70 x 80 Angstrom, 2000
// atoms; its sulphur kept), a monochromated line of 0.98 Angstrom, psi -1
// to 1.
std::string protein_deck() {
  std::vector<std::string> lines = lines_of(slurp_file(TALVO_SOURCE_DIR "/bench/ortho_cu.deck"));
  lines.at(3) = "1 0.98 5.4309 1 1 1 59.";
  lines.at(5) = "-1. 1. 100. 1 0.5 0.";
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Three decks some 10 MB, 100 MB and 400 MB apart: the estimate of each,
// on the threads of the run, lies between the run's peak resident memory
// and twice it.  (Before, the estimate covered the storage of the event
// search alone: 345 MB for the protein-sized cell, whose run takes some
// 400 MB.)
TEST(RunMemory, EstimateBoundsThePeakOfTheRun) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory";
  TempFolder dir("run_memory");
  struct Case {
    const char* what;
    std::string deck;
    const char* threads;
  };
  const Case cases[] = {
      {"the GaAs example", slurp_file(TALVO_SOURCE_DIR "/examples/gaas200_sync.deck"), "2"},
      {"the cubic 25 Angstrom cell", slurp_file(TALVO_SOURCE_DIR "/bench/cubic25_mo.deck"), "4"},
      {"the protein-sized cell", protein_deck(), "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plot in the run's folder.
    std::vector<std::string> lines = lines_of(c.deck);
    lines.at(1) = "plot.ps";
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    { std::ofstream(dir.path() / "run.deck") << text; }
    const auto estimate = talvo::run_work_bytes(text, std::stoi(c.threads));
    ASSERT_TRUE(estimate);
    const double peak = peak_of_run(dir.path(), "run.deck", c.threads);
    ASSERT_GT(peak, 0) << slurp_file(dir.path() / "listing");
    EXPECT_GE(*estimate, peak) << *estimate / 1048576 << " MB against " << peak / 1048576 << " MB";
    EXPECT_LE(*estimate, 2 * peak) << *estimate / 1048576 << " MB against " << peak / 1048576 << " MB";
  }
}

}  // namespace
