// The parts of the peak indexing around the synthetic scans: the features
// of analytic profiles, the cases with nothing to index, the layout of the
// report and the table, and the files the example decks with a measured
// scan write beside their profile file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "indexing/index_run.h"
#include "indexing/peak_indexing.h"
#include "indexing/peak_report.h"
#include "tests/ghostscript.h"
#include "tests/run_deck.h"

#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

using testing::lines_of;
using testing::slurp_file;

// A scan of 0.02-degree steps from -5 to 5: level plus Gaussians of the
// given centre, height (negative: a dip) and FWHM, with a constant error.
struct Line {
  double psi, height, fwhm;
};
MeasuredProfile gaussians(double level, const std::vector<Line>& lines, float error) {
  MeasuredProfile s;
  s.psi0 = -5;
  s.step = 0.02;
  for (int j = 0; j <= 500; ++j) {
    const double psi = s.psi0 + j * s.step;
    double v = level;
    for (const Line& l : lines) {
      const double x = (psi - l.psi) / (l.fwhm / 2.3548200450309493);
      v += l.height * std::exp(-0.5 * x * x);
    }
    s.value.push_back(static_cast<float>(v));
    s.sigma.push_back(error);
  }
  return s;
}

// Noise-free Gaussians off the grid: position to a small part of a step,
// height and width to the sampling, dips as well as peaks; two lines
// closer than the resolution are one feature.
TEST(PeakFinder, FindsPeaksAndDipsOfAnalyticLines) {
  const std::vector<Line> lines = {
      {-3.2071, 40, 0.12}, {-1.0033, -25, 0.10}, {0.5127, 12, 0.30}, {2.9, 30, 0.08}, {2.925, 30, 0.08}};
  PeakFinder finder;
  const auto& peaks = finder.find(gaussians(1000, lines, 1.0f));
  ASSERT_EQ(finder.state(), ScanState::usable);
  EXPECT_NEAR(finder.spacing(), 0.02, 1.0e-12);
  ASSERT_EQ(peaks.size(), 4u);
  const struct {
    double psi, height, fwhm;
    bool dip;
  } want[] = {{-3.2071, 40, 0.12, false}, {-1.0033, -25, 0.10, true}, {0.5127, 12, 0.30, false},
              {2.9125, 0, 0, false}};
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(peaks[i].psi, want[i].psi, 0.005);
    EXPECT_EQ(peaks[i].dip, want[i].dip);
    if (want[i].fwhm == 0) continue;
    // The grid point at the top lies at most half a step off the centre.
    const double x = 0.01 / (want[i].fwhm / 2.35482);
    EXPECT_NEAR(peaks[i].height, want[i].height, std::fabs(want[i].height) * (1 - std::exp(-0.5 * x * x)) + 0.01);
    EXPECT_NEAR(peaks[i].width, want[i].fwhm, 0.2 * want[i].fwhm);
    EXPECT_NEAR(peaks[i].significance, std::fabs(peaks[i].height), 1.0e-9);
  }
}

// Readers without errors (neutron lists): the noise is the scatter of the
// points, here normal with a standard deviation of 2 from a fixed seed.
TEST(PeakFinder, ErrorsFromTheScatterWhereTheReaderGivesNone) {
  MeasuredProfile s = gaussians(500, {{1.0, 60, 0.1}}, 0.0f);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  for (float& v : s.value) v += noise(rng);
  PeakFinder finder;
  const auto& peaks = finder.find(s);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_NEAR(peaks[0].psi, 1.0, 0.01);
  EXPECT_NEAR(peaks[0].error, 2.0, 0.3);
}

struct Nothing {
  const char* name;
  MeasuredProfile scan;
  std::vector<CalculatedEvent> events;
  IndexingOutcome outcome;
  int unmatched, unseen;   // rows of the table
};

CalculatedEvent event_at(double psi, double height) {
  CalculatedEvent e;
  e.psi = psi;
  e.italvo = height;
  e.height = height;
  e.fwhm = 0.1;
  e.hs = 1;
  e.ks = -1;
  e.ls = 3;
  e.hc = 1;
  e.kc = 1;
  e.lc = -1;
  return e;
}

std::vector<Nothing> nothing_cases() {
  std::vector<Nothing> c;
  c.push_back({"flat", gaussians(100, {}, 1.0f), {event_at(0, 5)}, IndexingOutcome::flat_scan, 0, 1});
  MeasuredProfile few = gaussians(100, {{0, 50, 0.1}}, 1.0f);
  for (std::size_t j = 4; j < few.value.size(); ++j) few.value[j] = 1.0e20f;
  c.push_back({"few_points", few, {event_at(-4.95, 5)}, IndexingOutcome::too_few_points, 0, 1});
  // A gentle slope without features, and two events within the range.
  MeasuredProfile slope = gaussians(100, {}, 1.0f);
  for (std::size_t j = 0; j < slope.value.size(); ++j) slope.value[j] += 0.01f * static_cast<float>(j);
  c.push_back({"no_peaks", slope, {event_at(-2, 5), event_at(3, 5)}, IndexingOutcome::no_peaks, 0, 2});
  c.push_back({"no_events", gaussians(100, {{0, 50, 0.1}, {2, 30, 0.1}}, 1.0f), {event_at(40, 5)},
               IndexingOutcome::no_events_in_range, 2, 0});
  return c;
}

class NothingToIndex : public ::testing::TestWithParam<Nothing> {};

TEST_P(NothingToIndex, SaysWhyInTheReportAndTheTable) {
  const Nothing& c = GetParam();
  PeakIndexer indexer;
  const PeakIndexing& r = indexer.index(c.scan, c.events);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_FALSE(r.fit.fitted);
  const std::string report = peaks_report(r, {});
  const auto lines = lines_of(report);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], " Psi offset, measured - calculated (degrees) :  not fitted");
  EXPECT_EQ(lines[1], " Standard uncertainty of the offset (degrees):  none");
  EXPECT_EQ(lines[3], std::string(" ") + nothing_to_index(c.outcome));
  const auto rows = lines_of(peaks_csv(r));
  int unmatched = 0, unseen = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    unmatched += rows[i].rfind("unmatched_measured,", 0) == 0;
    unseen += rows[i].rfind("unseen_calculated,", 0) == 0;
  }
  EXPECT_EQ(unmatched, c.unmatched);
  EXPECT_EQ(unseen, c.unseen);
  EXPECT_EQ(rows.size(), 1u + c.unmatched + c.unseen);
}

INSTANTIATE_TEST_SUITE_P(PeakIndexing, NothingToIndex, ::testing::ValuesIn(nothing_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two lines at a known offset of 0.137 degree, one matched to a pair of
// equivalent events, one foreign line, one event not seen: the report's
// first lines, its tables and every row of the table with its 21 columns.
TEST(PeakReport, TablesAndColumns) {
  const MeasuredProfile scan =
      gaussians(200, {{-2 + 0.137, 80, 0.1}, {1 + 0.137, 60, 0.1}, {3.5, 70, 0.1}}, 2.0f);
  std::vector<CalculatedEvent> events = {event_at(-2, 10), event_at(-2, 10), event_at(1, 8),
                                         event_at(-4, 9)};
  events[1].hs = -1;
  events[2].direction = "o-i";
  PeakIndexer indexer;
  const PeakIndexing& r = indexer.index(scan, events);
  ASSERT_EQ(r.outcome, IndexingOutcome::indexed);
  ASSERT_TRUE(r.fit.fitted);
  EXPECT_NEAR(r.fit.offset, 0.137, std::max(r.fit.uncertainty, 0.002));
  const std::string report = peaks_report(r, {"Test title", 2, 2, 2, "scan.dat"});
  const auto lines = lines_of(report);
  EXPECT_TRUE(std::regex_match(lines.at(0), std::regex(R"( Psi offset, measured - calculated \(degrees\) : +0\.13\d\d)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines.at(1), std::regex(R"( Standard uncertainty of the offset \(degrees\): +0\.\d{4})")))
      << lines[1];
  EXPECT_NE(report.find(" Peak indexing of the measured psi-scan of the primary reflection   2  2  2\n"),
            std::string::npos);

  const auto rows = lines_of(peaks_csv(r));
  ASSERT_EQ(rows.size(), 6u);   // header, 3 matched pairs, 1 foreign, 1 unseen
  EXPECT_EQ(rows[0], kPeaksCsvHeader);
  const std::vector<std::string> kinds = {"matched", "matched", "matched", "unmatched_measured",
                                          "unseen_calculated"};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 21) << rows[i];
    EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), kinds[i - 1]) << rows[i];
  }
  EXPECT_EQ(rows[4].substr(0, 30).find("3.5"), std::string("unmatched_measured,3,").size()) << rows[4];
  EXPECT_NE(rows[5].find(",-4.0000,"), std::string::npos) << rows[5];
}

// The example decks with a measured scan, run by the program: the listing,
// profile file and plot file do not change with the indexing; the report,
// the table and the page are written beside the profile file, and one line
// on standard error names them.
class ExampleScan : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleScan, WritesReportTableAndPage) {
  const std::string name = GetParam();
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  const std::string deck = slurp_file(examples / (name + ".deck"));
  std::string scan;
  for (const auto& l : lines_of(deck)) {
    if (l.size() > 4 && l.find(".dat") != std::string::npos) scan = l.substr(0, l.find(".dat") + 4);
  }
  ASSERT_FALSE(scan.empty());
  const std::string base = scan.substr(0, scan.size() - 4);
  std::string files[2][3];   // listing, profile file, plot: without and with the indexing
  for (int peaks = 0; peaks < 2; ++peaks) {
    const fs::path dir = testing::scratch_dir();
    fs::copy_file(examples / scan, dir / scan);
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    auto d = std::make_unique<intensity_data>();
    d->options.peaks = peaks == 1;
    files[peaks][0] = testing::mask_clock(testing::run_deck_into(*d, deck));
    fs::current_path(here);
    files[peaks][1] = slurp_file(dir / (base + ".cal"));
    const std::string plot = lines_of(deck).at(1);
    files[peaks][2] = slurp_file(dir / plot);
    // The plot is dated to the second: compare it without its date and time.
    files[peaks][2] = std::regex_replace(files[peaks][2], std::regex(R"(\(\d\d \. \d\d \. \d\d *\) s)"), "");
    for (const char* ext : {".peaks.txt", ".peaks.csv", ".peaks.ps"}) {
      EXPECT_EQ(fs::exists(dir / (base + ext)), peaks == 1) << ext;
    }
    if (peaks == 1) {
      const auto report = lines_of(slurp_file(dir / (base + ".peaks.txt")));
      ASSERT_GE(report.size(), 2u);
      EXPECT_EQ(report[0].rfind(" Psi offset, measured - calculated (degrees) :", 0), 0u);
      EXPECT_EQ(report[1].rfind(" Standard uncertainty of the offset (degrees):", 0), 0u);
      EXPECT_EQ(lines_of(slurp_file(dir / (base + ".peaks.csv"))).at(0), kPeaksCsvHeader);
      const std::string page = slurp_file(dir / (base + ".peaks.ps"));
      EXPECT_EQ(page.substr(0, 2), "%!");
      EXPECT_NE(page.find("showpage"), std::string::npos);
      EXPECT_NE(page.find("(Peak indexing of the measured psi-scan"), std::string::npos);
    }
    fs::remove_all(dir);
  }
  EXPECT_EQ(files[0][0], files[1][0]);
  EXPECT_EQ(files[0][1], files[1][1]);
  EXPECT_EQ(files[0][2], files[1][2]);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleScan,
                         ::testing::Values("si222_cu_cad4", "gaas200_sync_scan", "nacl111_neutron_scan"));

// The message line of the program run from the command line: the three
// files, and for the neutron example (whose features are below its noise)
// why there was nothing to index.
TEST(ExampleScan, NamesTheFilesOnStandardError) {
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  const struct {
    const char* deck;
    const char* base;
    const char* tail;
  } cases[] = {
      {"si222_cu_cad4", "si222_cu_cad4", ""},
      {"nacl111_neutron_scan", "nacl111_neutron_scan",
       "; nothing to index: no peak or dip above the significance limit in the measured scan"},
  };
  for (const auto& c : cases) {
    const fs::path dir = testing::scratch_dir();
    fs::copy_file(examples / (std::string(c.deck) + ".deck"), dir / "run.deck");
    fs::copy_file(examples / (std::string(c.base) + ".dat"), dir / (std::string(c.base) + ".dat"));
    const std::string command = "cd '" + dir.string() + "' && '" TALVO_BINARY
                                "' < run.deck > listing.txt 2> errors.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string b = c.base;
    EXPECT_EQ(slurp_file(dir / "errors.txt"), " peak indexing: " + b + ".peaks.txt, " + b + ".peaks.csv, " + b +
                                             ".peaks.ps" + c.tail + "\n");
    fs::remove_all(dir);
  }
}

// --no-peaks: no files and no line; --png: the page also as PNG, named on
// the line.
TEST(ExampleScan, CommandLineSwitchesAndConversion) {
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  const struct {
    const char* options;
    std::set<std::string> peaks_files;
    const char* line;
  } cases[] = {
      {"--no-peaks", {}, ""},
      {"--png",
       {"si222_cu_cad4.peaks.txt", "si222_cu_cad4.peaks.csv", "si222_cu_cad4.peaks.ps", "si222_cu_cad4.peaks.png"},
       " peak indexing: si222_cu_cad4.peaks.txt, si222_cu_cad4.peaks.csv, si222_cu_cad4.peaks.ps, "
       "si222_cu_cad4.peaks.png\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    if (std::string(c.options) == "--png" && !testing::have_ghostscript()) continue;
    const fs::path dir = testing::scratch_dir();
    fs::copy_file(examples / "si222_cu_cad4.deck", dir / "si222_cu_cad4.deck");
    fs::copy_file(examples / "si222_cu_cad4.dat", dir / "si222_cu_cad4.dat");
    const std::string command = "cd '" + dir.string() + "' && '" TALVO_BINARY "' " + c.options +
                                " si222_cu_cad4.deck > listing.txt 2> errors.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::set<std::string> peaks_files;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string f = e.path().filename().string();
      if (f.find(".peaks.") != std::string::npos) peaks_files.insert(f);
    }
    EXPECT_EQ(peaks_files, c.peaks_files);
    EXPECT_EQ(slurp_file(dir / "errors.txt"), c.line);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

// The report says how its offset relates to the listing's deviation, and
// the relation holds on the measured examples: the two have opposite signs
// and the listing's whole steps (1/zsw = 0.05 degree) lie within a step of
// minus the offset.
TEST(PeakReport, OffsetAndTheListingsDeviationHaveOppositeSigns) {
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  for (const char* name : {"si222_cu_cad4", "gaas200_sync_scan"}) {
    testing::Scratch s;
    const testing::ProgramRun r =
        testing::run_program(TALVO_BINARY, {"-o", s.dir.string(), std::string(name) + ".deck"}, examples);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string key = " Deviation between calculated and measured psi    :";
    const auto at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << name;
    const double deviation = std::stod(r.out.substr(at + key.size(), 8));
    const std::string report = slurp_file(s.dir / (std::string(name) + ".peaks.txt"));
    EXPECT_NE(report.find(" Sign: the offset is measured - calculated psi; the listing's \"Deviation between "
                          "calculated and\n measured psi\" is the same shift as calculated - measured "
                          "(opposite sign), in whole profile steps\n"),
              std::string::npos)
        << report;
    const std::string offset_key = " Psi offset, measured - calculated (degrees) :";
    ASSERT_EQ(report.rfind(offset_key, 0), 0u) << report;
    const double offset = std::stod(report.substr(offset_key.size(), 11));
    EXPECT_NE(deviation, 0.0) << name;
    EXPECT_LT(deviation * offset, 0.0) << name << ": " << deviation << " and " << offset;
    EXPECT_LE(std::fabs(deviation + offset), 0.05) << name;
  }
}

}  // namespace
}  // namespace talvo
