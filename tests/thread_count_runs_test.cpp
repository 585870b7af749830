// Whole runs of the program on one and on two threads (TALVO_THREADS):
// every example deck and a small cell of many events give the same
// listing (date and time masked), the same profile file and the same plot
// (its date and time masked), byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/deck_runs.h"

namespace talvo {
namespace {

// Runs a deck in a fresh folder with the environment value `threads`;
// returns the files the run left there (the listing masked).
std::map<std::string, std::string> run_with(const std::string& deck, const std::string& threads,
                                            std::string& errors) {
  return testing::run_deck_with(deck, "TALVO_THREADS='" + threads + "'", errors);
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

INSTANTIATE_TEST_SUITE_P(Decks, ThreadCountRuns, ::testing::ValuesIn(testing::example_run_decks()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return std::filesystem::path(info.param).stem().string();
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
