// A plan's files byte for byte those of the plan that held every energy in
// memory until the end: the plans of examples/gaas200_sync.deck across the
// gallium K edge at 101 and at 1001 energies, each file's size and 64-bit
// FNV-1a digest against tests/fixtures/sweep/plan_outputs.txt (written by
// tests/fixtures/gen/plan_output_digests.py from that plan's binary).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sweep_support.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::slurp_file;

std::string fnv1a64(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

struct Expected {
  std::size_t bytes = 0;
  std::string digest;
};

// plan -> file -> size and digest.
std::map<std::string, std::map<std::string, Expected>> expected_plans() {
  std::map<std::string, std::map<std::string, Expected>> out;
  std::istringstream in(slurp_file(testing::kSweepFixtures / "plan_outputs.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string plan, file;
    Expected e;
    if (f >> plan >> file >> e.bytes >> e.digest) out[plan][file] = e;
  }
  return out;
}

// The options of each plan, as the generator of the digests gives them.
const std::map<std::string, std::vector<std::string>> kPlans = {
    {"e101", {"--energy", "10.3:10.5:0.002", "--at-psi", "10", "--at-psi", "-20.5", "--html"}},
    {"e1001", {"--energy", "10.3:10.5:0.0002", "--at-psi", "10", "--tolerance", "0.5", "--html"}},
};

// The files of the plan in dir against those expected, each by its size
// and digest, and no file beyond them.
void expect_plan_files(const fs::path& dir, const std::map<std::string, Expected>& files) {
  std::map<std::string, std::string> written;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "sweep.lock") written[name] = slurp_file(e.path());
  }
  for (const auto& [file, want] : files) {
    SCOPED_TRACE(file);
    const auto w = written.find(file);
    ASSERT_NE(w, written.end()) << "not written";
    EXPECT_EQ(w->second.size(), want.bytes);
    EXPECT_EQ(fnv1a64(w->second), want.digest);
  }
  for (const auto& [file, text] : written) EXPECT_EQ(files.count(file), 1u) << file;
}

TEST(SweepPlanStream, FilesAreThoseOfThePlanHeldInMemory) {
  const auto expected = expected_plans();
  ASSERT_EQ(expected.size(), kPlans.size());
  for (const auto& [name, options] : kPlans) {
    SCOPED_TRACE(name);
    ASSERT_EQ(expected.count(name), 1u);
    testing::TempFolder tmp("stream_" + name);
    const fs::path out = tmp.path() / "plan";
    std::vector<std::string> args = {"plan", TALVO_SOURCE_DIR "/examples/gaas200_sync.deck", "--out", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    ::setenv("TALVO_THREADS", "2", 1);
    const auto run = testing::run_sweep(args, tmp.path() / "log");
    ::unsetenv("TALVO_THREADS");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    expect_plan_files(out, expected.at(name));
  }
}

}  // namespace
}  // namespace talvo
