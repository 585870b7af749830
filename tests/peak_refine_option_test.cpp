// The option --refine of the program: its values and messages, and a run
// of the measured example with it: the report and the summary give the
// refined lattice parameter, the listing and the files of the run stay
// the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/deck_runs.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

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
                            R"("significance":[0-9.e-]+\},"trusted":(true|false),"refined":\{)")))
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

}  // namespace
}  // namespace talvo
