// The dynamical psi-scan on the diffractometer's psi scale: with an
// orientation matrix in the deck, psi is counted from the reference
// direction plus PsiD, as the event search counts it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

// The CAD-4 deck of the silicon example (its UB matrix gives PsiD = 1.5
// degrees) scanned over a tenth of a degree about the mosaic model's event
// of 1 1 -1 (psi 7.223 for K-alpha1 in its BASE.events.csv): the strongest point of the
// dynamical scan lies at that event and names it.
TEST(DynamicalOrientation, ScanCountsPsiWithTheOrientationsOffset) {
  Scratch s;
  const fs::path examples = fs::path(TALVO_SOURCE_DIR) / "examples";
  std::string deck = slurp_file(examples / "si222_cu_cad4.deck");
  deck.replace(deck.find("-30. 30. 20."), 12, "7.17 7.27 20.");
  std::ofstream(s.dir / "cad4.deck") << deck;
  fs::copy_file(examples / "si222_cu_cad4.dat", s.dir / "si222_cu_cad4.dat");
  const auto r = run_talvo({"--dynamical", "--csv", "-q", "--no-peaks", "cad4.deck"}, s.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  double event = NAN;
  std::istringstream events(slurp_file(s.dir / "si222_cu_cad4.events.csv"));
  for (std::string line; std::getline(events, line);) {
    if (line.rfind("1,1,-1,", 0) != 0) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.at(18) == "1") event = std::stod(f.at(17));   // K-alpha1
  }
  ASSERT_NEAR(event, 7.223, 0.001);
  std::istringstream table(slurp_file(s.dir / "si222_cu_cad4.dynamical.csv"));
  std::string line, best_line;
  std::getline(table, line);
  double best = -1, best_psi = NAN;
  while (std::getline(table, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() > 9 && !f[3].empty() && std::stod(f[3]) > best) {
      best = std::stod(f[3]);
      best_psi = std::stod(f[0]);
      best_line = line;
    }
  }
  EXPECT_NEAR(best_psi, event, 0.003) << best_line;
  EXPECT_NE(best_line.find(",1,1,-1,"), std::string::npos) << best_line;
}

}  // namespace
}  // namespace talvo
