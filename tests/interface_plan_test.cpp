// The plan of the public interface (include/talvo/plan.hpp): its errors
// carry the status of their kind, a plan without a folder writes nothing
// and gives the rows of the plan written to a folder, for any number of
// threads, and a plan that keeps no tables still gives its windows, scale
// and axes.  (That the rows are those of talvo-sweep plan's CSV files, value
// for value as written, is tested from Python: tests/python, PythonPlan.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/plan.hpp"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Calls plan() on example decks under different settings and compares the PlanResults, or checks
// the Error it throws. gaas_settings is the common start, and the tests change fields of a copy,
// so two results can differ only by what was changed. expect_same_plan and expect_same_windows
// compare without a tolerance, since neither the number of threads nor the writing of files may
// change a value. Folder supplies the directories, one of which serves as the working directory so
// that a file written by mistake would show.
const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// The process number in the name keeps test programs that run at the same time apart. The
// constructor first removes what an earlier process of the same number may have left, so the
// folder starts empty.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("talvo-plan-interface-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
};

// GaAs 2 0 0 across the gallium K edge, 11 energies.
PlanSettings gaas_settings() {
  PlanSettings s;
  // Start, stop and step in keV: 0.02 / 0.002 makes 10 steps and so 11 energies, the count that
  // the first test below expects.
  s.energies = {10.30, 10.32, 0.002};
  s.at_psi = {23.8};
  return s;
}

// ASSERT_EQ returns from this function alone, and needs it to be void: unequal lengths end the
// comparison before an index runs past b, while the calling test goes on.
void expect_same_windows(const std::vector<PlanWindow>& a, const std::vector<PlanWindow>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].psi_from, b[i].psi_from);
    EXPECT_EQ(a[i].psi_to, b[i].psi_to);
    EXPECT_EQ(a[i].rank, b[i].rank);
    EXPECT_EQ(a[i].edge_event, b[i].edge_event);
    EXPECT_EQ(a[i].edge_event_intensity, b[i].edge_event_intensity);
    EXPECT_EQ(a[i].max_deviation, b[i].max_deviation);
    EXPECT_EQ(a[i].deviation_unit, b[i].deviation_unit);
  }
}

// The rows of two plans of the same settings: equal, value for value.
void expect_same_plan(const PlanResult& a, const PlanResult& b) {
  ASSERT_EQ(a.events.size(), b.events.size());
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].energy_kev, b.events[i].energy_kev);
    EXPECT_EQ(a.events[i].event, b.events[i].event) << "event " << i;
  }
  ASSERT_EQ(a.primary.size(), b.primary.size());
  for (std::size_t i = 0; i < a.primary.size(); ++i) {
    EXPECT_EQ(a.primary[i].intensity, b.primary[i].intensity);
    ASSERT_EQ(a.primary[i].dispersion.size(), b.primary[i].dispersion.size());
    for (std::size_t t = 0; t < a.primary[i].dispersion.size(); ++t)
      EXPECT_EQ(a.primary[i].dispersion[t].fpp, b.primary[i].dispersion[t].fpp);
  }
  EXPECT_EQ(a.map.intensity, b.map.intensity);
  EXPECT_EQ(a.map.psi, b.map.psi);
  EXPECT_EQ(a.map.energy_kev, b.map.energy_kev);
  expect_same_windows(a.windows, b.windows);
  expect_same_windows(a.best_windows, b.best_windows);
  ASSERT_EQ(a.glitches.size(), b.glitches.size());
  for (std::size_t g = 0; g < a.glitches.size(); ++g) {
    ASSERT_EQ(a.glitches[g].points.size(), b.glitches[g].points.size());
    for (std::size_t i = 0; i < a.glitches[g].points.size(); ++i) {
      EXPECT_EQ(a.glitches[g].points[i].intensity, b.glitches[g].points[i].intensity);
      EXPECT_EQ(a.glitches[g].points[i].events, b.glitches[g].points[i].events);
    }
  }
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.warnings, b.warnings);
}

TEST(PlanInterface, WithoutAFolderNothingIsWrittenAndTheRowsAreThoseOfTheFolder) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  Folder here("cwd");
  const fs::path before = fs::current_path();
  // From here a file with a relative name would land in the empty folder, where the check below
  // finds it.
  fs::current_path(here.path);
  PlanSettings one = gaas_settings();
  one.threads = 1;
  const PlanResult memory = plan(deck, one);
  // The old working directory comes back before the checks, so an assertion that leaves the test
  // early cannot leave the process in a folder about to be removed.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(here.path));
  EXPECT_TRUE(memory.files.empty());

  Folder out("out");
  PlanSettings three = gaas_settings();
  // Three threads against one above: the comparison covers the thread count together with the
  // writing of files.
  three.threads = 3;
  // out.path exists but its subfolder plan does not, so plan() has to create it.
  three.output_folder = (out.path / "plan").string();
  const PlanResult written = plan(deck, three);
  expect_same_plan(memory, written);
  ASSERT_FALSE(written.files.empty());
  for (const std::string& f : written.files) EXPECT_TRUE(fs::is_regular_file(f)) << f;

  // The events of each energy in order, each energy's profile a row of the map.
  ASSERT_EQ(memory.primary.size(), 11u);
  ASSERT_EQ(memory.map.energy_kev.size(), 11u);
  EXPECT_EQ(memory.map.intensity.size(), memory.map.psi.size() * 11u);
  EXPECT_GT(memory.events.size(), 11u);
  for (std::size_t i = 1; i < memory.events.size(); ++i)
    EXPECT_LE(memory.events[i - 1].energy_kev, memory.events[i].energy_kev);
  EXPECT_EQ(memory.glitches.at(0).psi, 23.8);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(memory.primary_reflection, (std::array<int, 3>{2, 0, 0}));
  EXPECT_EQ(memory.scale, "relative");
  EXPECT_EQ(memory.listing_threshold, 0.5);
}

TEST(PlanInterface, WithoutTablesTheWindowsScaleAndAxesStay) {
  const Deck deck = read_deck((kExamples / "gaas200_sync.deck").string());
  PlanSettings s = gaas_settings();
  // Set before both runs, so that keep_tables is the one difference between whole and lean.
  s.scale = PlanScale::absolute;
  const PlanResult whole = plan(deck, s);
  s.keep_tables = false;
  const PlanResult lean = plan(deck, s);
  EXPECT_TRUE(lean.events.empty());
  EXPECT_TRUE(lean.primary.empty());
  EXPECT_TRUE(lean.map.intensity.empty());
  EXPECT_TRUE(lean.glitches.empty());
  // The axes stay although the intensities are gone, so in a lean result intensity.size() is 0 and
  // not psi.size() * energy_kev.size().
  EXPECT_EQ(lean.map.psi, whole.map.psi);
  EXPECT_EQ(lean.map.energy_kev, whole.map.energy_kev);
  expect_same_windows(lean.best_windows, whole.best_windows);
  EXPECT_EQ(lean.scale, "absolute");
  EXPECT_EQ(lean.scale_reason, whole.scale_reason);
  EXPECT_NE(lean.scale_reason.find("absolute scale"), std::string::npos) << lean.scale_reason;
  EXPECT_EQ(lean.warnings, whole.warnings);
}

TEST(PlanInterface, ErrorsCarryTheStatusOfTheirKind) {
  Folder folder("errors");
  // A regular file where a parent folder is needed makes creation fail whatever the user's rights,
  // root included.
  const fs::path blocker = folder.path / "a-file";
  std::ofstream(blocker) << "not a folder\n";
  struct Case {
    const char* name;
    const char* deck;
    std::function<void(PlanSettings&)> change;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"stop below start", "gaas200_sync.deck", [](PlanSettings& s) { s.energies = {10.3, 10.2, 0.01}; },
       ExitStatus::usage, "STOP not below START"},
      {"psi reversed", "gaas200_sync.deck", [](PlanSettings& s) { s.psi = std::make_pair(10.0, -10.0); },
       ExitStatus::usage, "psi needs FROM below TO"},
      {"glitch outside", "gaas200_sync.deck", [](PlanSettings& s) { s.at_psi = {80}; }, ExitStatus::usage,
       "lies outside the psi range"},
      {"negative margin", "gaas200_sync.deck", [](PlanSettings& s) { s.margin = -1; }, ExitStatus::usage,
       "margin must be"},
      {"tube doublet", "si222_cu.deck", [](PlanSettings&) {}, ExitStatus::deck_error,
       "a plan over energies needs a monochromated X-ray line"},
      {"dispersion for neutrons", "nacl111_neutron.deck",
       [](PlanSettings& s) {
         s.energies = {50, 51, 1};
         // The expected status is usage, for giving the option with neutrons at all, and not the
         // deck_error that a missing table gives with the photon deck below.
         s.dispersion_file = "none.txt";
       },
       ExitStatus::usage, "--dispersion belongs to"},
      {"energies for neutrons", "nacl111_neutron.deck", [](PlanSettings& s) { s.energies = {9.6, 9.7, 0.05}; },
       ExitStatus::usage, "the deck's beam is neutrons (line 4 form 3) and a plan's energies are those of photons"},
      {"dispersion file missing", "gaas200_sync.deck", [](PlanSettings& s) { s.dispersion_file = "/no/such.txt"; },
       ExitStatus::deck_error, "cannot read the dispersion table /no/such.txt"},
      {"folder under a file", "gaas200_sync.deck",
       [&blocker](PlanSettings& s) { s.output_folder = (blocker / "plan").string(); }, ExitStatus::unwritten,
       "cannot create"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case, so no change carries over to the next.
    PlanSettings s = gaas_settings();
    c.change(s);
    try {
      // read_deck stands inside the try as well: an Error from reading the deck is held to the
      // case's status and text, and so fails it.
      plan(read_deck((kExamples / c.deck).string()), s);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status, c.status) << e.message;
      EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
      EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
    }
  }
}

}  // namespace
}  // namespace talvo
