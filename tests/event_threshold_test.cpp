// One rule for the events a map's windows count, in a plan and in a map of
// a sweep: those above the larger of --threshold and the largest listing
// threshold drumin of the energies' decks; both print what they used.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "planning/event_map.h"
#include "tests/sweep_support.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using namespace talvo::testing;

const std::string kGaAs = (fs::path(TALVO_SOURCE_DIR) / "examples" / "gaas200_sync.deck").string();

TEST(EventThreshold, TheLargerOfTheAskedAndTheLargestDrumin) {
  struct Case {
    double threshold, least, largest, in_effect;
    const char* line;
  } cases[] = {
      {0, 0.5, 0.5, 0.5,
       "talvo-sweep: events counted above 0.5 cps: the larger of --threshold 0 and the largest listing threshold "
       "of the energies' decks (drumin 0.5)\n"},
      {2, 0.0012, 0.0031, 2,
       "talvo-sweep: events counted above 2 cps: the larger of --threshold 2 and the largest listing threshold "
       "of the energies' decks (drumin 0.0012 to 0.0031)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(sweep::threshold_in_effect(c.threshold, c.largest), c.in_effect);
    EXPECT_EQ(sweep::threshold_line(c.threshold, c.least, c.largest), c.line);
  }
}

// A sweep of decks listing at drumin 0.5 and a plan of the same deck (whose
// drumin is 0.5) count the events above the same threshold, and say so.
TEST(EventThreshold, PlanAndSweepOfOneDeckAnswerAlike) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("event_threshold");
  const std::string sweep_dir = (dir.path() / "sweep").string(), plan_dir = (dir.path() / "plan").string();
  auto run = run_sweep({"run", kGaAs, "--out", sweep_dir, "--energy", "10.30,10.31", "--drumin", "deck"},
                       dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  run = run_sweep({"map", sweep_dir}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string rule =
      "talvo-sweep: events counted above 0.5 cps: the larger of --threshold 0 and the largest listing threshold "
      "of the energies' decks (drumin 0.5)\n";
  EXPECT_NE(run.output.find(rule), std::string::npos) << run.output;
  run = run_sweep({"plan", kGaAs, "--out", plan_dir, "--energy", "10.30,10.31"}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(rule), std::string::npos) << run.output;
  // The plan's table of windows names the same threshold, not --threshold alone.
  EXPECT_NE(run.output.find("free of events above 0.50 (margin half width)"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace talvo
