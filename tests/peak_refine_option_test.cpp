// The option --refine of the program: its values and messages, and a run
// of the measured example with it: the report and the summary give the
// refined lattice parameter, the listing and the files of the run stay
// the same.  Refinements that fail say so in the report and the summary
// and offer no deck lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/deck_runs.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"
#include "tests/turned_scan_fixture.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;
using talvo::testing::lines_of;

TEST(RefineOption, ListsOfParameters) {
  const struct {
    std::vector<std::string> args;
    bool wavelength, cell;
  } cases[] = {
      {{}, false, false},
      {{"--refine", "offset"}, false, false},
      {{"--refine", "offset,wavelength"}, true, false},
      {{"--refine=offset,cell"}, false, true},
      {{"--refine", "cell,wavelength,offset"}, true, true},
      {{"--refine", "wavelength", "--refine", "offset"}, false, false},   // the last one counts
  };
  for (const auto& c : cases) {
    const CommandLine cl = parse_command_line(c.args);
    ASSERT_EQ(cl.action, CommandLine::Action::run) << cl.message;
    EXPECT_EQ(cl.options.refine_wavelength, c.wavelength);
    EXPECT_EQ(cl.options.refine_cell, c.cell);
  }
}

TEST(RefineOption, BadValuesGiveOneLineAndStatus2) {
  Scratch s;
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--refine"}, "talvo: option --refine needs a list: offset, wavelength, cell\n"},
      {{"--refine", "offset,lattice", "a.deck"}, "talvo: option --refine: 'lattice' is none of offset, wavelength, cell\n"},
      {{"--refine=", "a.deck"}, "talvo: option --refine: '' is none of offset, wavelength, cell\n"},
      {{"--refine", "offset,,cell", "a.deck"}, "talvo: option --refine: '' is none of offset, wavelength, cell\n"},
      {{"--refine", "Cell", "a.deck"}, "talvo: option --refine: 'Cell' is none of offset, wavelength, cell\n"},
      // Nothing to refine from: said before anything is read.
      {{"--refine", "offset,cell", "--no-peaks", "a.deck"},
       "talvo: option --refine refines from the peak indexing, which --no-peaks switches off\n"},
      {{"--no-peaks", "--refine=offset", "a.deck"},
       "talvo: option --refine refines from the peak indexing, which --no-peaks switches off\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_talvo(c.args, s.dir);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(s.dir));
  const std::string help = usage_text();
  EXPECT_NE(help.find("--refine LIST"), std::string::npos);
  EXPECT_NE(help.find("offset (always), wavelength,"), std::string::npos);
}

// The measured example with --csv and --refine offset,cell: BASE.json holds
// the object peak_indexing with the refined a; the report its value, the
// deck line 3 and the quality statement in its first lines.  The listing
// and the profile file are those of the run without --refine.
TEST(RefineOption, MeasuredExampleGivesTheRefinedCellInReportAndSummary) {
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  std::string listing[2], cal[2], json[2], report[2];
  const std::vector<std::string> options[2] = {{"--csv"}, {"--csv", "--refine", "offset,cell"}};
  for (int k = 0; k < 2; ++k) {
    Scratch s;
    fs::copy_file(examples / "si222_cu_cad4.deck", s.dir / "si222_cu_cad4.deck");
    fs::copy_file(examples / "si222_cu_cad4.dat", s.dir / "si222_cu_cad4.dat");
    std::vector<std::string> args = options[k];
    args.push_back("si222_cu_cad4.deck");
    const auto r = run_talvo(args, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    listing[k] = testing::mask_clock(r.out);
    cal[k] = slurp_file(s.dir / "si222_cu_cad4.cal");
    json[k] = slurp_file(s.dir / "si222_cu_cad4.json");
    report[k] = slurp_file(s.dir / "si222_cu_cad4.peaks.txt");
  }
  EXPECT_EQ(cal[0], cal[1]);
  EXPECT_FALSE(cal[0].empty());
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(std::regex_search(
        json[k], std::regex(R"("peak_indexing":\{"offset":-?[0-9.e-]+,"offset_uncertainty":[0-9.e-]+,)"
                            R"("ambiguous":false,"offsets":\[\],"period":120,"pairs":[0-9]+,)"
                            R"("chi2_per_pair":[0-9.e-]+,"unexplained_strong":\{"count":[0-9]+,)"
                            R"("significance":[0-9.e-]+\},"trusted":(true,"reason":null|false,"reason":"[^"]+"),"refined":\{)")))
        << json[k];
    EXPECT_EQ(report[k].rfind(" Psi offset, measured - calculated (degrees) :", 0), 0u);
    EXPECT_NE(report[k].find("\n chi^2/(n-1) of the offset fit, n pairs       :"), std::string::npos);
    EXPECT_NE(report[k].find("\n Strong features (> 8 errors) unexplained   :"), std::string::npos);
  }
  EXPECT_NE(json[0].find("\"refined\":{}}"), std::string::npos) << json[0];
  EXPECT_TRUE(std::regex_search(json[1], std::regex(R"("refined":\{"a":\[5\.43[0-9]+,[0-9.e-]+\]\}\})")))
      << json[1];
  EXPECT_EQ(report[0].find(" Refined from"), std::string::npos);
  EXPECT_NE(report[1].find(" Refined from"), std::string::npos) << report[1];
  EXPECT_TRUE(std::regex_search(report[1], std::regex(R"(\n   line 3: 5\.43\d+ 5\.43\d+ 5\.43\d+ 90\.0000 90\.0000 90\.0000\n)")))
      << report[1];
  // The run's listing is that of the run without --refine, line for line
  // apart from the times.
  EXPECT_EQ(listing[0], listing[1]);
}

// A run that cannot refine says so: without a measured scan a line on
// standard error (and none without --refine); with a scan in which no
// offset could be fitted, the report, and BASE.json says not trusted.
TEST(RefineOption, RunWithNothingToRefineSaysSo) {
  const std::string said = "talvo: --refine: nothing refined: the run has no measured psi-scan to index\n";
  for (const bool refine : {false, true}) {
    Scratch s;
    std::vector<std::string> args = {"-q", "-o", s.dir.string()};
    if (refine) args.insert(args.end(), {"--refine", "offset,cell"});
    args.push_back((fs::path(TALVO_SOURCE_DIR) / "examples" / "gaas200_sync.deck").string());
    const auto r = run_talvo(args, s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(said) != std::string::npos, refine) << r.err;
    EXPECT_TRUE(fs::exists(s.dir / "gaas200_sync.cal"));
  }
  // The neutron example: a measured scan whose events change the counts by
  // less than their scatter, so no feature and no offset.
  Scratch s;
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  const auto r = run_talvo({"-q", "--csv", "--refine", "cell", "-o", s.dir.string(),
                            (examples / "nacl111_neutron_scan.deck").string()},
                           examples);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("--refine"), std::string::npos) << r.err;
  const std::string report = slurp_file(s.dir / "nacl111_neutron_scan.peaks.txt");
  EXPECT_EQ(report.rfind(" Psi offset, measured - calculated (degrees) :  not fitted\n"
                         " Standard uncertainty of the offset (degrees):  none\n"
                         " Refinement failed: no offset was fitted, so nothing could be refined.\n\n"
                         " nothing to index: no peak or dip above the significance limit in the measured scan\n",
                         0),
            0u)
      << report;
  const std::string json = slurp_file(s.dir / "nacl111_neutron_scan.json");
  EXPECT_NE(json.find("\"trusted\":false,\"reason\":\"The fit cannot be trusted: no offset could be fitted. The"
                      " refined values cannot be trusted: the refinement failed: no offset was fitted, so nothing"
                      " could be refined.\",\"refined\":{}}"),
            std::string::npos)
      << json;
}

// The search, the refinement and their files are the same for one and two
// threads.
TEST(RefineOption, SameFilesForOneAndTwoThreads) {
  std::string errors[2];
  std::map<std::string, std::string> files[2];
  for (int k = 0; k < 2; ++k) {
    files[k] = testing::run_deck_with("examples/si222_cu_cad4.deck",
                                      "TALVO_THREADS='" + std::to_string(k + 1) + "'", errors[k],
                                      "--csv --refine offset,wavelength");
  }
  EXPECT_EQ(errors[0], errors[1]);
  ASSERT_TRUE(files[0].count("si222_cu_cad4.peaks.txt"));
  ASSERT_TRUE(files[0].count("si222_cu_cad4.json"));
  EXPECT_NE(files[0].at("si222_cu_cad4.peaks.txt").find(" Refined from"), std::string::npos);
  EXPECT_EQ(files[0], files[1]);
}

// ---- Refinements that cannot be trusted ----

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The synchrotron example as it stands.
std::string gaas200_example(const fs::path& dir) {
  fs::copy_file(kExamples / "gaas200_sync_scan.deck", dir / "gaas200_sync_scan.deck");
  fs::copy_file(kExamples / "gaas200_sync_scan.dat", dir / "gaas200_sync_scan.dat");
  return "gaas200_sync_scan";
}

// The synchrotron example's scan analysed as GaAs 0 2 0: the primary of the
// data's blocks and of the deck changed, everything else as measured.  The
// 0 2 0 events lie elsewhere: the profile cannot describe the scan.
std::string gaas020_relabelled(const fs::path& dir) {
  std::vector<std::string> data = lines_of(slurp_file(kExamples / "gaas200_sync_scan.dat"));
  for (std::string& l : data) {
    if (l.rfind("   2   0   0 ", 0) == 0) l.replace(0, 13, "   0   2   0 ");
  }
  write_text(dir / "gaas020.dat", joined(data));
  std::vector<std::string> deck = lines_of(slurp_file(kExamples / "gaas200_sync_scan.deck"));
  deck.at(1) = "gaas020.ps";
  EXPECT_EQ(deck.at(11), "2 0 0 0. 0. -21.8 -21.0");
  deck.at(11) = "0 2 0 0. 0. -21.8 -21.0";
  EXPECT_EQ(deck.at(15), "gaas200_sync_scan.dat");
  deck.at(15) = "gaas020.dat";
  write_text(dir / "gaas020.deck", joined(deck));
  return "gaas020";
}

// Each refinement the scan cannot back: its values are shown with every
// doubt, no deck line is offered, and BASE.json says trusted false with
// the reason.
TEST(RefineOption, RefinementsTheScanCannotBackOfferNoDeckLines) {
  const struct {
    const char* name;
    std::function<std::string(const fs::path&)> make;
    const char* refine;
    std::vector<std::string> doubts;   // as the report gives them, each on its own line
  } cases[] = {
      // Only the ratio of the wavelength to the cell moves the events.
      {"wavelength and cell together", gaas200_example, "offset,wavelength,cell",
       {R"(   wavelength-a correlation 1\.00 \(0\.99 or more: the scan does not tell them apart\))"}},
      {"another primary's scan", gaas020_relabelled, "offset,cell",
       {R"(   chi\^2/\(n-p\) [0-9.]+ \(above 4: the calculated profile does not describe the measured points;)"}},
      {"offset beyond the search", testing::write_turned_gaas113_scan, "offset,cell",
       {R"(   offset -?[0-9.]+ outside the offsets searched \(-6\.000 to 6\.000 degrees\))",
        R"(   [0-9]+ measured points for [0-9]+ parameters \(the refined ones, and a level and a scale per)"
        R"( group\): fewer than 3 per parameter)",
        R"(   a [0-9.]+ changed by [-+][0-9.]+ % from the deck's 5\.653250 \(more than 1 %\))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string base = c.make(s.dir);
    const auto r = run_talvo({"--csv", "--refine", c.refine, base + ".deck"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = slurp_file(s.dir / (base + ".peaks.txt"));
    const std::string json = slurp_file(s.dir / (base + ".json"));
    EXPECT_NE(report.find(" Refined from the profile: "), std::string::npos) << report;
    EXPECT_NE(report.find("\n The refined values cannot be trusted:\n"), std::string::npos) << report;
    for (const std::string& d : c.doubts) {
      EXPECT_TRUE(std::regex_search(report, std::regex("\n" + d))) << d << "\n" << report;
    }
    EXPECT_NE(report.find("\n No deck lines are offered for them.\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Deck lines to use them"), std::string::npos) << report;
    EXPECT_EQ(report.find("line 3:"), std::string::npos) << report;
    EXPECT_TRUE(std::regex_search(json, std::regex(R"("trusted":false,"reason":"[^"]*The refined values cannot be)"
                                                   R"( trusted: [^"]+","refined":\{")")))
        << json;
  }
}

}  // namespace
}  // namespace talvo
