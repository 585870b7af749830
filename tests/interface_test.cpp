// The public interface (include/talvo/) as a program on top of it uses it:
// its errors carry the programs' statuses and messages, a checked deck
// gives the deck's own values, a run that writes no file gives the results
// of one that does, and the event count gives the positions a run lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "talvo/command_line.hpp"
#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/index.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"
#include "tests/run_deck.h"
#include "tests/run_program.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = TALVO_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
const fs::path kStructures = kSource / "tests" / "fixtures" / "structures";

// A folder of this test's own, removed at the end.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("talvo-interface-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Settings of a run that writes nothing: no listing, no file.
RunSettings in_memory() {
  RunSettings s;
  s.quiet = true;
  s.write_files = false;
  return s;
}

// The example deck si222_cu.deck with its fourth line replaced by words.
std::string broken_deck() {
  std::vector<std::string> lines = testing::lines_of(testing::slurp_file(kExamples / "si222_cu.deck"));
  lines.at(3) = "this is not a number";
  std::string text;
  for (const std::string& l : lines) text += l + '\n';
  return text;
}

struct ErrorCase {
  const char* what;
  std::function<void()> call;
  int status;
  // The program and arguments whose one line on standard error, after
  // "NAME: ", is the message; empty: expected_message holds it.
  std::vector<std::string> program;
  std::string expected_message;
};

TEST(Interface, ErrorsCarryTheProgramsStatusAndMessage) {
  Folder folder("errors");
  const std::string missing = (folder.path / "missing.deck").string();
  const std::string cif = (kStructures / "rocksalt_ions.cif").string();
  const std::string broken = (folder.path / "broken.deck").string();
  {
    std::FILE* f = std::fopen(broken.c_str(), "w");
    ASSERT_NE(f, nullptr);
    const std::string text = broken_deck();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::vector<ErrorCase> cases = {
      {"missing deck", [&] { read_deck(missing); }, ExitStatus::usage, {TALVO_BINARY, missing}, ""},
      {"structure file as deck", [&] { read_deck(cif); }, ExitStatus::usage, {TALVO_BINARY, cif}, ""},
      {"bad option of talvo", [] { read_talvo_command({"--no-such-option"}); }, ExitStatus::usage,
       {TALVO_BINARY, "--no-such-option"}, ""},
      {"deck error", [&] { run(read_deck(broken), in_memory()); },
       ExitStatus::deck_error, {TALVO_BINARY, "-q", "-o", folder.path.string(), broken}, ""},
      {"bad option of talvo-deck", [&] { make_deck({cif, "--primary", "2", "0", "0", "--mosaic", "20"}); },
       ExitStatus::usage, {TALVO_DECK_BINARY, cif, "--primary", "2", "0", "0", "--mosaic", "20"}, ""},
      {"primary that is no lattice point", [&] { make_deck({cif, "--primary", "1", "0", "0"}); },
       ExitStatus::deck_error, {TALVO_DECK_BINARY, cif, "--primary", "1", "0", "0"}, ""},
      {"a run stopped by its cancel hook",
       [&] {
         RunSettings s = in_memory();
         s.cancel = [] { return true; };
         run(read_deck((kExamples / "si222_cu.deck").string()), s);
       },
       ExitStatus::deck_error, {}, "the run was interrupted"},
      {"index a deck without a measured scan",
       [&] { index_scan(read_deck((kExamples / "si222_cu.deck").string()), in_memory()); },
       ExitStatus::deck_error, {}, "the deck names no measured scan: there are no peaks to index"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected = c.expected_message;
    if (!c.program.empty()) {
      const std::vector<std::string> args(c.program.begin() + 1, c.program.end());
      const testing::ProgramRun p = testing::run_program(c.program.front(), args, folder.path);
      EXPECT_EQ(p.status, c.status) << p.err;
      const std::string name = fs::path(c.program.front()).filename().string() + ": ";
      // The one line of the program that is not a warning or a progress note.
      for (const std::string& line : testing::lines_of(p.err)) {
        if (line.starts_with(name) && line.find("warning") == std::string::npos) expected = line.substr(name.size());
      }
    }
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.message, expected);
      EXPECT_STREQ(e.what(), expected.c_str());
    }
  }
}

// The numbers of deck line n (from 1), as written.
std::vector<double> numbers_of_line(const std::string& deck, std::size_t n) {
  std::istringstream line(testing::lines_of(deck).at(n - 1));
  std::vector<double> v;
  for (double x; line >> x;) v.push_back(x);
  return v;
}

TEST(Interface, CheckedDeckGivesTheDecksOwnValues) {
  const Deck deck = read_deck((kExamples / "si222_cu.deck").string());
  const DeckValues v = check_deck(deck);
  EXPECT_EQ(v.title, testing::lines_of(deck.text).at(0));
  const std::vector<double> cell = numbers_of_line(deck.text, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(v.cell_lengths[i], cell.at(i));
    EXPECT_FLOAT_EQ(v.cell_angles[i], cell.at(i + 3));
  }
  // A copper tube: the K-alpha doublet, 1.540598 and 1.544426 Angstrom
  // (International Tables for Crystallography C, table 4.2.2.1).
  EXPECT_EQ(v.radiation_kind, 0);
  EXPECT_NEAR(v.wavelength, 1.540598, 1e-5);
  EXPECT_NEAR(v.second_wavelength, 1.544426, 1e-5);
  const std::vector<double> scan = numbers_of_line(deck.text, 6);   // psia psie zsw nnn drumin
  EXPECT_EQ(v.psi_start, scan.at(0));
  EXPECT_EQ(v.psi_end, scan.at(1));
  EXPECT_EQ(v.steps_per_degree, scan.at(2));
  EXPECT_FLOAT_EQ(v.listing_threshold, scan.at(4));
  EXPECT_EQ(v.space_group, 227);
  EXPECT_EQ(v.primary, (std::array<int, 3>{2, 2, 2}));
  EXPECT_FALSE(v.measured_scan);
  EXPECT_TRUE(check_deck(read_deck((kExamples / "si222_cu_cad4.deck").string())).measured_scan);
}

// The summary without the files it names, which differ between a run that
// writes them and one that does not.
nlohmann::json summary_but_files(const std::string& text) {
  nlohmann::json j = nlohmann::json::parse(text);
  j.erase("files");
  return j;
}

TEST(Interface, RunWithoutFilesCreatesNoneAndGivesTheResultsOfOneWithFiles) {
  Folder here("nowhere"), folder("files");
  Deck deck = read_deck((kExamples / "si222_cu_cad4.deck").string());
  deck.input_folder = kExamples.string();   // its measured scan
  const fs::path was = fs::current_path();
  fs::current_path(here.path);   // where the deck's own names would put the files
  RunSettings nowhere = in_memory();
  nowhere.quiet = false;   // the listing kept in the result
  const RunResult memory = run(deck, nowhere);
  fs::current_path(was);
  EXPECT_EQ(here.entries(), std::vector<std::string>{});
  EXPECT_TRUE(memory.files.empty());
  EXPECT_EQ(nlohmann::json::parse(memory.summary)["files"], nlohmann::json::object());

  RunSettings files;
  files.directory = folder.path.string();
  files.tables = true;
  files.quiet = false;
  const RunResult written = run(deck, files);
  const std::vector<std::string> expected = {
      "si222_cu_cad4.cal", "si222_cu_cad4.events.csv", "si222_cu_cad4.json", "si222_cu_cad4.peaks.csv",
      "si222_cu_cad4.peaks.ps", "si222_cu_cad4.peaks.txt", "si222_cu_cad4.ps", "si222_cu_cad4.scan.csv"};
  EXPECT_EQ(folder.entries(), expected);
  // The result of the run that wrote its files is what it wrote.
  EXPECT_EQ(written.summary, testing::slurp_file(folder.path / "si222_cu_cad4.json"));
  EXPECT_EQ(written.peaks_table, testing::slurp_file(folder.path / "si222_cu_cad4.peaks.csv"));
  EXPECT_EQ(written.files.size(), expected.size());
  // And the run that wrote none gives the same.
  EXPECT_EQ(summary_but_files(memory.summary), summary_but_files(written.summary));
  EXPECT_EQ(memory.peaks_table, written.peaks_table);
  EXPECT_FALSE(memory.peaks_table.empty());
  EXPECT_EQ(memory.events, written.events);
  EXPECT_FALSE(memory.events.empty());
  EXPECT_EQ(memory.scan.calculated, written.scan.calculated);
  EXPECT_EQ(memory.scan.psi, written.scan.psi);
  EXPECT_EQ(memory.scan.measured.size(), written.scan.measured.size());
  EXPECT_EQ(testing::mask_clock(memory.listing), testing::mask_clock(written.listing));
}

TEST(Interface, IndexedScanIsThatOfTheRun) {
  Deck deck = read_deck((kExamples / "si222_cu_cad4.deck").string());
  deck.input_folder = kExamples.string();
  const ScanIndexing indexed = index_scan(deck, in_memory());
  const RunResult r = run(deck, in_memory());
  EXPECT_EQ(indexed.peaks_table, r.peaks_table);
  EXPECT_EQ(nlohmann::json::parse(indexed.indexing), nlohmann::json::parse(r.summary)["peak_indexing"]);
  // One row a peak under the table's heading.
  const std::vector<std::string> rows = testing::lines_of(indexed.peaks_table);
  ASSERT_GT(rows.size(), 1u);
  EXPECT_TRUE(rows.front().starts_with("kind,peak,psi_measured")) << rows.front();
}

TEST(Interface, CountedEventsAboveTheThresholdAreTheListedEvents) {
  for (const char* name : {"si222_cu.deck", "nacl111_neutron.deck"}) {
    SCOPED_TRACE(name);
    const Deck deck = read_deck((kExamples / name).string());
    const DeckValues v = check_deck(deck);
    const EventCount count = count_events(deck, 2);
    EXPECT_EQ(count.passes, v.radiation_kind == 0 ? 2 : 1);
    using Key = std::tuple<int, int, int, int, float>;
    std::vector<Key> counted, listed;
    for (const CountedEvent& p : count.positions) {
      if (p.intensity >= static_cast<float>(v.listing_threshold) && v.psi_start <= p.psi && p.psi <= v.psi_end) {
        counted.emplace_back(p.pass, p.secondary[0], p.secondary[1], p.secondary[2], p.psi);
      }
    }
    for (const Event& e : run(deck, in_memory()).events) {
      listed.emplace_back(e.pass, e.secondary[0], e.secondary[1], e.secondary[2], e.psi);
    }
    std::sort(counted.begin(), counted.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(counted, listed);
  }
}

}  // namespace
}  // namespace talvo
