// Every deck of examples/ run by the program itself in a fresh folder: the
// run ends normally, writes its profile file and its plot, and no value in
// the listing or the files is NaN or infinite.  The decks with a measured
// scan also show the comparison with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_deck.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

using talvo::testing::lines_of;
using talvo::testing::slurp_file;

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

std::vector<std::string> example_decks() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kExamples))
    if (e.path().extension() == ".deck") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A deck line that names a data file of examples/ is its scan-file line.
std::string scan_file_of(const std::vector<std::string>& deck) {
  for (std::size_t i = 2; i < deck.size(); ++i) {
    const std::string name = trim(deck[i]);
    if (name.size() > 4 && name.find(' ') == std::string::npos && name.find(".deck") == std::string::npos &&
        fs::is_regular_file(kExamples / name))
      return name;
  }
  return "";
}

bool has_nan_or_inf(const std::string& text) {
  static const std::regex bad("\\b(nan|inf|infinity)\\b", std::regex::icase);
  return std::regex_search(text, bad);
}

// The psi offset the generator of the measured scans put in (one or two
// profile steps); the neutron scan is too flat for the comparison, whose
// points must lie below 0.8 of the measured maximum.
const std::map<std::string, std::string> kDeviation = {
    {"si222_cu_cad4", "  -0.050"},
    {"gaas200_sync_scan", "  -0.040"},
    {"nacl111_neutron_scan", "   0.000"},
};

class ExampleDeck : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleDeck, RunsToTheEndWithProfileFileAndPlot) {
  const std::string name = GetParam();
  const fs::path dir = talvo::testing::scratch_dir();
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{dir};
  const std::vector<std::string> deck = lines_of(slurp_file(kExamples / (name + ".deck")));
  const std::string scan = scan_file_of(deck);
  fs::copy_file(kExamples / (name + ".deck"), dir / (name + ".deck"));
  if (!scan.empty()) fs::copy_file(kExamples / scan, dir / scan);

  const std::string command = "cd '" + dir.string() + "' && '" TALVO_BINARY "' < '" + name +
                              ".deck' > listing.txt 2> errors.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp_file(dir / "errors.txt");
  const std::string listing = slurp_file(dir / "listing.txt");
  const std::vector<std::string> lines = lines_of(listing);

  std::string last;
  for (const auto& l : lines)
    if (!trim(l).empty()) last = l;
  EXPECT_TRUE(std::regex_match(
      last, std::regex(" CPU-time since program start:[ 0-9]{3}  hours[ 0-9]{5}  minutes[ 0-9.]{7}  seconds")))
      << last;

  const std::string plot = trim(deck.at(1));
  const std::string cal =
      scan.empty() ? plot.substr(0, plot.size() - 3) + ".cal" : scan.substr(0, scan.size() - 4) + ".cal";
  ASSERT_TRUE(fs::is_regular_file(dir / cal)) << cal;
  const std::string profile = slurp_file(dir / cal);
  const std::string ps = slurp_file(dir / plot);
  EXPECT_FALSE(profile.empty());
  ASSERT_GT(ps.size(), 1000u);
  EXPECT_EQ(ps.substr(0, 2), "%!");
  EXPECT_FALSE(has_nan_or_inf(listing));
  EXPECT_FALSE(has_nan_or_inf(profile));
  EXPECT_FALSE(has_nan_or_inf(ps));

  const auto at = [&](const std::string& head) {
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) return l;
    return std::string();
  };
  const std::string deviation = at(" Deviation between calculated and measured psi    :");
  if (scan.empty()) {
    EXPECT_EQ(deviation, "");
    return;
  }
  // The measured scan and the reference reflections were read, and the key
  // numbers fit their fields.
  EXPECT_EQ(listing.find("The scan file is missing"), std::string::npos);
  EXPECT_EQ(listing.find("There are no reference reflections in the file"), std::string::npos);
  ASSERT_TRUE(kDeviation.count(name)) << "no expected deviation for " << name;
  EXPECT_EQ(deviation, " Deviation between calculated and measured psi    :" + kDeviation.at(name));
  for (const char* head : {" Maximum background corrected measured intensity", " Measured I-prim",
                           " Minimum background corrected measured intensity", " Background   ",
                           " Maximum calculated intensity", " I0("}) {
    const std::string l = at(head);
    EXPECT_NE(l, "") << head;
    const auto colon = l.find(':');
    ASSERT_NE(colon, std::string::npos) << l;
    EXPECT_EQ(l.find('*', colon), std::string::npos) << l;
  }
  // Measured points stand in the third column of the profile file.
  int measured = 0;
  for (const auto& l : lines_of(profile)) {
    std::istringstream in(l);
    double a = 0, b = 0, c = 0;
    if (in >> a >> b >> c) ++measured;
  }
  EXPECT_GT(measured, 100);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDeck, ::testing::ValuesIn(example_decks()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace talvo
