// TALVO_SIMD: the choice of the instruction set of the vector code.  Every
// example deck gives the same listing (date and time masked), profile file
// and plot, byte for byte, on every instruction set the processor has; the
// JSON summary names the one that ran; a name that is unknown or that the
// processor lacks gets one line on standard error and the run goes on with
// the best one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hwy/targets.h"
#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "tests/deck_runs.h"
#include "util/simd_target.h"

namespace talvo {
namespace {

// Restores Highway's own view of the processor after each test.
class SimdSetting : public ::testing::Test {
 protected:
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_F(SimdSetting, NamesTheCompiledAndSupportedTargets) {
  const std::vector<std::string> compiled = compiled_simd_targets();
  const std::vector<std::string> supported = supported_simd_targets();
  ASSERT_FALSE(supported.empty());
  // The portable code is always there, last.
  EXPECT_TRUE(compiled.back() == "emu128" || compiled.back() == "scalar") << compiled.back();
  EXPECT_EQ(supported.back(), compiled.back());
  for (const std::string& name : supported)
    EXPECT_NE(std::find(compiled.begin(), compiled.end(), name), compiled.end()) << name;
  EXPECT_EQ(simd_target_name(), supported.front());
}

// Each name the processor has is a choice of its own; upper case and the
// other name of the portable code say the same; auto (or nothing) is the
// best one.
TEST_F(SimdSetting, EachSupportedTargetIsAChoice) {
  const std::vector<std::string> supported = supported_simd_targets();
  struct Case {
    std::string value, runs;
  };
  std::vector<Case> cases = {{"EMU128", supported.back()}, {"scalar", supported.back()},
                             {"auto", supported.front()},  {"", supported.front()}};
  for (const std::string& name : supported) cases.push_back({name, name});
  for (const Case& c : cases) {
    std::string why;
    const auto target = simd_target_named(c.value, why);
    ASSERT_TRUE(target) << c.value << ": " << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(simd_target_name(*target), c.runs) << c.value;
    EXPECT_EQ(simd_setting(c.value == "" ? "auto" : c.value.c_str(), why), c.value == "" ? "auto" : c.value);
    EXPECT_EQ(why, "") << c.value;
  }
  std::string warning = "x";
  EXPECT_EQ(simd_setting(nullptr, warning), "");   // TALVO_SIMD not set
  EXPECT_EQ(warning, "");
}

TEST_F(SimdSetting, UnknownNameGivesOneLineAndTheBestTarget) {
  const std::string best = supported_simd_targets().front();
  std::string list;
  for (const std::string& name : compiled_simd_targets()) list += ", " + name;
  std::string warning;
  for (const char* value : {"", "avx9", "sse4 ", "neon", "avx2,sse4"}) {
    EXPECT_EQ(simd_setting(value, warning), "") << value;
    EXPECT_EQ(warning, std::string("talvo: TALVO_SIMD=\"") + value +
                           "\" is not an instruction set of this build (auto" + list + "); using " + best);
  }
}

// A processor without the best compiled target (Highway's mock of the
// processor's instruction sets): the name is refused, the next best runs.
TEST_F(SimdSetting, TargetTheProcessorLacksGivesOneLineAndTheBestItHas) {
  const std::vector<std::string> compiled = compiled_simd_targets();
  ASSERT_GE(compiled.size(), 2u);
  std::int64_t all = 0;
  for (std::int64_t rest = HWY_TARGETS; rest != 0; rest &= rest - 1) all |= rest & -rest;
  hwy::SetSupportedTargetsForTest(all & (all - 1));   // all but the best
  std::string warning;
  EXPECT_EQ(simd_setting(compiled.front().c_str(), warning), "");
  EXPECT_EQ(warning, "talvo: TALVO_SIMD=\"" + compiled.front() +
                         "\" is not supported by this processor; using " + compiled[1]);
  EXPECT_EQ(simd_target_name(), compiled[1]);
}

// A run's settings name the instruction set of that run alone; a name
// this build does not compile is refused before the run begins.
TEST_F(SimdSetting, ARunRefusesAnUnknownInstructionSet) {
  RunSettings settings;
  settings.write_files = false;
  settings.quiet = true;
  settings.messages = nullptr;
  settings.simd = "avx9";
  std::string list;
  for (const std::string& name : compiled_simd_targets()) list += ", " + name;
  try {
    run(read_deck(std::string(TALVO_SOURCE_DIR) + "/examples/si222_cu.deck"), settings);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.status, ExitStatus::usage);
    EXPECT_EQ(e.message, "the instruction set \"avx9\" is not an instruction set of this build (auto" + list + ")");
  }
  EXPECT_EQ(instruction_set(supported_simd_targets().back()), supported_simd_targets().back());
  EXPECT_EQ(instruction_set(), supported_simd_targets().front());
}

class SimdSettingRuns : public ::testing::TestWithParam<std::string> {};

// Every deck on every instruction set the processor has: the files of the
// best one, byte for byte.
TEST_P(SimdSettingRuns, EveryTargetWritesTheSameFiles) {
  const std::vector<std::string> supported = supported_simd_targets();
  std::string errors;
  const auto best = testing::run_deck_with(GetParam(), "TALVO_SIMD=auto", errors);
  ASSERT_EQ(errors.find("talvo:"), std::string::npos) << errors;
  ASSERT_EQ(errors.find("exit status"), std::string::npos) << errors;
  ASSERT_GE(best.size(), 3u);   // listing, profile file, plot
  for (const std::string& name : supported) {
    std::string got_errors;
    const auto got = testing::run_deck_with(GetParam(), "TALVO_SIMD='" + name + "'", got_errors);
    EXPECT_EQ(got_errors, errors) << name;
    ASSERT_EQ(got.size(), best.size()) << name;
    for (const auto& [file, text] : best) {
      ASSERT_TRUE(got.count(file)) << name << " " << file;
      EXPECT_TRUE(got.at(file) == text) << file << " differs on " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, SimdSettingRuns, ::testing::ValuesIn(testing::example_run_decks()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return std::filesystem::path(info.param).stem().string();
                         });

// BASE.json names the instruction set that ran; a bad value is one line
// on standard error and the run is that of the best one.
TEST(SimdSettingRun, SummaryNamesTheTargetAndBadValuesAreOneLine) {
  const std::vector<std::string> supported = supported_simd_targets();
  const std::string deck = "examples/si222_cu.deck";
  std::string errors;
  const auto best = testing::run_deck_with(deck, "TALVO_SIMD=auto", errors, "--csv");
  ASSERT_EQ(errors, "");
  auto summary = [](const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files)
      if (std::filesystem::path(name).extension() == ".json") return nlohmann::json::parse(text);
    return nlohmann::json();
  };
  ASSERT_TRUE(summary(best).contains("simd"));
  EXPECT_EQ(summary(best).at("simd"), supported.front());
  const auto portable = testing::run_deck_with(deck, "TALVO_SIMD='" + supported.back() + "'", errors, "--csv");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(summary(portable).at("simd"), supported.back());
  for (const std::string value : {"avx9", "", "sse"}) {
    const auto got = testing::run_deck_with(deck, "TALVO_SIMD='" + value + "'", errors, "--csv");
    EXPECT_EQ(errors.rfind("talvo: TALVO_SIMD=\"" + value + "\" is not an instruction set of this build (auto, ", 0), 0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("); using " + supported.front() + "\n"), std::string::npos) << errors;
    EXPECT_EQ(summary(got).at("simd"), supported.front());
    for (const auto& [file, text] : best) {
      if (std::filesystem::path(file).extension() == ".json") continue;
      ASSERT_TRUE(got.count(file)) << file;
      EXPECT_TRUE(got.at(file) == text) << file << " differs for " << value;
    }
  }
}

}  // namespace
}  // namespace talvo
