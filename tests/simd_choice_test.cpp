// The instruction set chosen for a run restricts every calculation of it:
// talvo-deck's quick count of the listing threshold, the threshold call of
// the interface and the plan over energies run on the one named (TALVO_SIMD
// in talvo-deck and talvo-sweep, a name in the calls) and give the same
// threshold, deck and plan files, byte for byte, on every one (the best and
// the portable code, the two ends, where a program runs).  The plan
// also stops when its cancel hook asks it to, and keeps its page as text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/listing_threshold.hpp"
#include "talvo/plan.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"
#include "tests/run_program.h"
#include "util/simd_target.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("talvo-simd-choice-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// TALVO_SIMD set for the programs this test starts, unset again after.
struct SimdEnvironment {
  explicit SimdEnvironment(const std::string& value) { ::setenv("TALVO_SIMD", value.c_str(), 1); }
  ~SimdEnvironment() { ::unsetenv("TALVO_SIMD"); }
  SimdEnvironment(const SimdEnvironment&) = delete;
  SimdEnvironment& operator=(const SimdEnvironment&) = delete;
};

// The best instruction set and the portable code: the two ends.
std::vector<std::string> two_ends() {
  const std::vector<std::string> supported = supported_simd_targets();
  return {supported.front(), supported.back()};
}

TEST(SimdChoice, TheListingThresholdIsTheSameOnEveryInstructionSet) {
  const Deck deck = read_deck((kExamples / "si222_cu.deck").string());
  const ListingThresholdChoice best = choose_listing_threshold(deck);
  ASSERT_TRUE(best.counted) << best.note;
  for (const std::string& name : supported_simd_targets()) {
    SCOPED_TRACE(name);
    for (const ThresholdCount how : {ThresholdCount::quick, ThresholdCount::full_search}) {
      const ListingThresholdChoice c = choose_listing_threshold(deck, how, name);
      EXPECT_TRUE(c.counted) << c.note;
      EXPECT_EQ(c.listing_threshold, best.listing_threshold);
      EXPECT_EQ(c.positions, best.positions);
      EXPECT_EQ(c.listed, best.listed);
    }
    EXPECT_EQ(count_events(deck, 2, name).positions.size(), count_events(deck, 2).positions.size());
  }
}

TEST(SimdChoice, AnInstructionSetNoneHasIsRefusedByEveryCall) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  PlanSettings plan_settings;
  plan_settings.energies = {10.30, 10.302, 0.002};
  plan_settings.simd = "avx9";
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"threshold", [&] { choose_listing_threshold(deck, ThresholdCount::quick, "avx9"); }},
      {"count", [&] { count_events(deck, 1, "avx9"); }},
      {"plan", [&] { plan(deck, plan_settings); }},
      {"deck", [&] { make_deck({(kExamples / "silicon.cif").string(), "--primary", "2", "2", "2"}, "avx9"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status, ExitStatus::usage);
      EXPECT_EQ(e.message.rfind("the instruction set \"avx9\" is not an instruction set of this build (auto, ", 0),
                0u)
          << e.message;
    }
  }
}

TEST(SimdChoice, TalvoDeckWritesTheSameDeckOnEveryInstructionSet) {
  Folder here("deck");
  const std::vector<std::string> args = {(kExamples / "silicon.cif").string(), "--primary", "2", "2", "2"};
  std::vector<std::string> decks;
  for (const std::string& name : two_ends()) {
    SimdEnvironment simd(name);
    const testing::ProgramRun r = testing::run_program(TALVO_DECK_BINARY, args, here.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    decks.push_back(r.out);
  }
  EXPECT_EQ(decks[0], decks[1]);
  // A value that names none: talvo's line, in talvo-deck's name, and the best.
  SimdEnvironment simd("avx9");
  const testing::ProgramRun r = testing::run_program(TALVO_DECK_BINARY, args, here.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, decks[0]);
  EXPECT_EQ(r.err.rfind("talvo-deck: TALVO_SIMD=\"avx9\" is not an instruction set of this build (auto, ", 0), 0u)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// GaAs 2 0 0 across the gallium K edge, 6 energies.
PlanSettings gaas_plan(const std::string& simd, const fs::path& folder) {
  PlanSettings s;
  s.energies = {10.30, 10.31, 0.002};
  s.at_psi = {23.8};
  s.simd = simd;
  s.output_folder = folder.string();
  s.html = true;
  s.html_text = true;
  return s;
}

TEST(SimdChoice, ThePlanFilesAreTheSameOnEveryInstructionSet) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  Folder out("plan");
  std::vector<PlanResult> plans;
  for (const std::string& name : two_ends()) plans.push_back(plan(deck, gaas_plan(name, out.path / name)));
  ASSERT_EQ(plans[0].files.size(), plans[1].files.size());
  ASSERT_FALSE(plans[0].files.empty());
  for (std::size_t i = 0; i < plans[0].files.size(); ++i) {
    const fs::path a = plans[0].files[i], b = plans[1].files[i];
    EXPECT_EQ(a.filename(), b.filename());
    EXPECT_EQ(file_text(a), file_text(b)) << a.filename();
  }
  // The page kept as text is map.html as written.
  const fs::path page = out.path / two_ends().front() / "map.html";
  ASSERT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(plans[0].html_page, file_text(page));
  EXPECT_NE(plans[0].html_page.find("\"kind\":\"psi-energy map\""), std::string::npos);
}

TEST(SimdChoice, TalvoSweepPlanWritesTheSameFilesOnEveryInstructionSet) {
  Folder here("sweep");
  const std::string deck = (kExamples / "gaas200_sync.deck").string();
  std::vector<std::string> tables;
  for (const std::string& name : two_ends()) {
    SimdEnvironment simd(name);
    const fs::path out = here.path / name;
    const testing::ProgramRun r = testing::run_program(
        TALVO_SWEEP_BINARY, {"plan", deck, "--energy", "10.30:10.31:0.002", "--out", out.string()}, here.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("TALVO_SIMD"), std::string::npos) << r.err;
    std::string all;
    for (const char* table : {"events.csv", "primary.csv", "dispersion.csv", "map.csv", "windows.csv",
                              "best_windows.csv", "warnings.txt"})
      all += std::string(table) + "\n" + file_text(out / table);
    tables.push_back(all);
  }
  EXPECT_EQ(tables[0], tables[1]);
  // A value that names none: talvo's line, in talvo-sweep's name, and the best.
  SimdEnvironment simd("avx9");
  const testing::ProgramRun r = testing::run_program(
      TALVO_SWEEP_BINARY, {"plan", deck, "--energy", "10.30:10.31:0.002", "--out", (here.path / "bad").string()},
      here.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("talvo-sweep: TALVO_SIMD=\"avx9\" is not an instruction set of this build (auto, ", 0), 0u)
      << r.err;
}

TEST(SimdChoice, ThePlanKeepsItsPageAsTextWithoutAnyFile) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  Folder here("page");
  const fs::path before = fs::current_path();
  fs::current_path(here.path);
  PlanSettings s = gaas_plan("", {});
  const PlanResult r = plan(deck, s);
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(here.path));
  EXPECT_EQ(r.html_page.rfind("<!DOCTYPE html>", 0), 0u) << r.html_page.substr(0, 40);
  EXPECT_NE(r.html_page.find("\"energies\":[10.3,"), std::string::npos);
  s.html_text = false;
  EXPECT_EQ(plan(deck, s).html_page, "");
}

TEST(SimdChoice, ACancelledPlanStopsBetweenEnergiesAndKeepsNoTable) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  Folder out("cancel");
  PlanSettings s = gaas_plan("", out.path / "plan");
  s.threads = 1;
  int asked = 0;
  s.cancel = [&asked] { return ++asked >= 2; };   // the second batch is not begun
  try {
    plan(deck, s);
    ADD_FAILURE() << "the plan was not stopped";
  } catch (const Error& e) {
    EXPECT_EQ(e.status, ExitStatus::deck_error);
    EXPECT_EQ(e.message, "the plan was interrupted");
  }
  EXPECT_EQ(asked, 2);
  for (const char* table : {"events.csv", "primary.csv", "map.csv", "windows.csv", "map.ps", "map.html"})
    EXPECT_FALSE(fs::exists(out.path / "plan" / table)) << table;
  // The folder takes the next plan.
  s.cancel = nullptr;
  EXPECT_FALSE(plan(deck, s).files.empty());
}

}  // namespace
}  // namespace talvo
