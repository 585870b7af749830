// Whole runs of the program on one and on two threads (TALVO_THREADS):
// every example deck and a small cell of many events give the same
// listing (date and time masked), the same profile file and the same plot
// (its date and time masked), byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_deck.h"

#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kSource(TALVO_SOURCE_DIR);

using testing::slurp_file;

// The decks: every one of examples/ and the small cell of the fixtures.
std::vector<std::string> decks() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kSource / "examples"))
    if (e.path().extension() == ".deck") out.push_back(("examples" / e.path().filename()).string());
  std::sort(out.begin(), out.end());
  out.push_back("tests/fixtures/runs/p212121_small.deck");
  return out;
}

// The date and time of the plot's corner.
std::string mask_plot_clock(const std::string& ps) {
  static const std::regex clock(R"(\n\([ 0-9]{2} \. [ 0-9]{2} \. [ 0-9]{2}\) s\n)");
  std::string out = ps;
  // Two passes: neighbouring date and time lines share no newline.
  for (int i = 0; i < 2; ++i) out = std::regex_replace(out, clock, "\n(clock) s\n");
  return out;
}

// Runs a deck in a fresh folder with the environment value `threads`;
// returns the files the run left there (the listing masked).
std::map<std::string, std::string> run_with(const std::string& deck, const std::string& threads,
                                            std::string& errors) {
  const fs::path dir = testing::scratch_dir();
  const fs::path src = kSource / deck;
  fs::create_directories(dir / "bench");
  fs::copy_file(src, dir / src.filename());
  for (const auto& e : fs::directory_iterator(src.parent_path()))
    if (e.path().extension() == ".dat") fs::copy_file(e.path(), dir / e.path().filename());
  const std::string command = "cd '" + dir.string() + "' && TALVO_THREADS='" + threads + "' '" TALVO_BINARY
                              "' < '" + src.filename().string() + "' > listing.txt 2> errors.txt";
  const int status = std::system(command.c_str());
  errors = slurp_file(dir / "errors.txt");
  std::map<std::string, std::string> files;
  if (status != 0) errors += "\nexit status " + std::to_string(status);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), dir).string();
    if (name == "errors.txt" || e.path().extension() == ".dat" || e.path().extension() == ".deck") continue;
    std::string text = slurp_file(e.path());
    if (name == "listing.txt") text = testing::mask_clock(text);
    if (e.path().extension() == ".ps") text = mask_plot_clock(text);
    files[name] = text;
  }
  fs::remove_all(dir);
  return files;
}

class ThreadCountRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(ThreadCountRuns, OneAndTwoThreadsWriteTheSameFiles) {
  std::string errors1, errors2;
  const auto one = run_with(GetParam(), "1", errors1);
  const auto two = run_with(GetParam(), "2", errors2);
  // Standard error holds at most the line naming the peak-indexing files of
  // a measured scan, the same for both counts.
  EXPECT_EQ(errors1, errors2);
  EXPECT_EQ(errors1.find("talvo:"), std::string::npos) << errors1;
  EXPECT_EQ(errors1.find("exit status"), std::string::npos) << errors1;
  ASSERT_GE(one.size(), 3u);  // listing, profile file, plot
  ASSERT_EQ(one.size(), two.size());
  for (const auto& [name, text] : one) {
    ASSERT_TRUE(two.count(name)) << name;
    EXPECT_TRUE(text == two.at(name)) << name << " differs between 1 and 2 threads";
    EXPECT_GT(text.size(), 100u) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, ThreadCountRuns, ::testing::ValuesIn(decks()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return fs::path(info.param).stem().string();
                         });

// A value of TALVO_THREADS that is no thread count: one line on standard
// error, and the run goes on with one thread per core, its files those of
// one thread.
TEST(ThreadCountRuns, BadValueGivesOneLineAndTheSameRun) {
  std::string errors;
  const auto one = run_with("examples/si222_cu.deck", "1", errors);
  ASSERT_EQ(errors, "");
  for (const char* value : {"0", "-2", "two", ""}) {
    const auto got = run_with("examples/si222_cu.deck", value, errors);
    const std::string expect_start = std::string("talvo: TALVO_THREADS=\"") + value +
                                     "\" is not a whole number from 1 to 256; using ";
    EXPECT_EQ(errors.rfind(expect_start, 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE(got == one) << value;
  }
}

}  // namespace
}  // namespace talvo
