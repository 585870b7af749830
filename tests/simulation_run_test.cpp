// Whole decks through the deck reader, the crystal report and the
// simulation: passes, listings, the profile file and the error stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/fcalc1.h"
#include "tests/simulation_support.h"
#include "util/record_layout.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

using talvo::testing::lines_of;

using testing::listing_from;
using testing::read_file;

// Silicon with a Cu tube; psi range, steps, nnn, drumin and primary
// reflection as given.
std::string silicon_deck(const std::string& plot, const std::string& line6,
                         const std::string& primary = "2 2 2 0. 0. -1. 1.") {
  return "Silicon\n" + plot + "\n5.4309 5.4309 5.4309 90. 90. 90.\nCu\n0.05 0.05 150. 5. 0.005\n" +
         line6 + "\n227 1 1\nSiv         0.        0.1\n" +
         "1. 0.0416667 0.125 0.125 0.125 0.0058 0.0058 0.0058 0. 0. 0.\n" + primary + "\n";
}

// Sodium chloride 1 1 1 with neutrons of 1 Angstrom.
std::string nacl_deck(const std::string& plot, const std::string& line6) {
  return "NaCl\n" + plot +
         "\n5.6402 5.6402 5.6402 90. 90. 90.\n3 1.0 0.01\n0.2 0.2 2000. 20. 0.1\n" + line6 +
         "\n225 2 2\nNa          0.          1\nCl          0.          1\n"
         "1. 0.0208333 0. 0. 0. 0.0168 0.0168 0.0168 0. 0. 0.\n"
         "2. 0.0208333 0.5 0.5 0.5 0.0130 0.0130 0.0130 0. 0. 0.\n1 1 1 0. 0. -1. 1.\n";
}

// The rows of the event tables: lines of 132 characters with a direction
// label in columns 105 to 109.
std::vector<std::string> event_rows(const std::string& listing) {
  std::vector<std::string> rows;
  for (const auto& l : lines_of(listing)) {
    if (l.size() == 132 && (l.substr(104, 5) == "  i-o" || l.substr(104, 5) == "  o-i")) {
      rows.push_back(l);
    }
  }
  return rows;
}

TEST(SimulationRun, SiliconDoubletListsBothPassesAndWritesTheProfile) {
  const auto dir = testing::scratch_dir();
  const std::string plot = (dir / "si.ps").string();
  auto d = std::make_unique<intensity_data>();
  FileNames names;
  const std::string out = testing::simulate_deck(*d, silicon_deck(plot, "-30. 30. 20. 1 0.5 0."), names);
  ASSERT_EQ(d->errflag, 0) << out;
  EXPECT_EQ(d->pass, 2);
  // The K-alpha1 pass, then the K-alpha2 pass.
  const auto first = out.find(" wavelength        : 1.54060\n deltalambda/lambda: 0.00031\n");
  const auto second = out.find(" wavelength        : 1.54443\n deltalambda/lambda: 0.00041\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The secondary 1 5 3 at its two positions, to the printed digits of the
  // numerical rotation (11.823, -11.823) in the first pass.
  const auto rows = event_rows(out.substr(0, second));
  ASSERT_FALSE(rows.empty());
  int found = 0;
  for (const auto& r : rows) {
    if (r.substr(0, 12) == "   1   5   3") {
      EXPECT_TRUE(r.substr(123) == "   11.823" || r.substr(123) == "  -11.823") << r;
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
  // Every listed position of the K-alpha1 pass is the numerical rotation's,
  // to the printed digits.
  const auto cases = testing::load_psi_cases();
  ASSERT_EQ(cases[0].name, "si222_cu");
  for (const auto& r : rows) {
    const int h = std::stoi(r.substr(0, 4)), k = std::stoi(r.substr(4, 4)), l = std::stoi(r.substr(8, 4));
    const auto it = cases[0].events.find({h, k, l});
    ASSERT_NE(it, cases[0].events.end()) << r;
    const double want = r.substr(104, 5) == "  i-o" ? it->second.first : it->second.second;
    EXPECT_EQ(r.substr(123), format_f(static_cast<float>(want), 9, 3)) << r;
  }
  // Sorted by psi within each pass; every listed psi within the range.
  for (const auto& part : {out.substr(0, second), out.substr(second)}) {
    float last = -1e9f;
    for (const auto& r : event_rows(part)) {
      const float psi = std::stof(r.substr(123));
      EXPECT_GE(psi, last);
      EXPECT_GE(psi, -30.0f);
      EXPECT_LE(psi, 30.0f);
      last = psi;
    }
  }
  // A forbidden primary: no decrease, and no primary intensity.
  for (const auto& r : rows) EXPECT_EQ(r.substr(80, 12), "        0.00") << r;
  EXPECT_EQ(d->iprim_sum, 0.0f);

  EXPECT_NE(out.find("\n Scan calculated for\n psia                        : -30.000\n"
                     " psie                        :  30.000\n"
                     " number of steps per degree  :  20.000\n"
                     " phase shift interval factor :    1\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n\n Number of multiple diffraction events in the 360 degree psi-scan\n"
                     " (K-alpha1 + K-alpha2) with intensity >   0.50E-02 :"),
            std::string::npos);
  EXPECT_GT(d->nev_plot, 0);
  // The counts of the first pass are kept for the plot.
  EXPECT_GE(d->nev_list, static_cast<int>(rows.size()));
  EXPECT_GE(d->nev_range, d->nev_list);
  EXPECT_EQ(d->psid, 0.0f);

  // The profile file: psi.cal next to the plot file, one record per step.
  EXPECT_EQ(names.calfile.substr(0, plot.size() - 3 + 4), plot.substr(0, plot.size() - 3) + ".cal");
  const auto cal = lines_of(read_file((dir / "si.cal").string()));
  ASSERT_EQ(cal.size(), 1201u);
  EXPECT_EQ(cal.front().substr(0, 10), "   -30.000");
  EXPECT_EQ(cal.back().substr(0, 10), "    30.000");
  for (const auto& l : cal) {
    ASSERT_EQ(l.size(), 30u) << l;
    EXPECT_GE(std::stof(l.substr(10)), 0.0f);
  }
}

// Doublet bookkeeping: the measured primary is listed as 2/3 and 1/3 of
// its value in the two passes, a primary phase above 180 degrees is folded
// before it is listed, and the primary intensities of both passes add up.
TEST(SimulationRun, DoubletPassShares) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  d->iprim_obs = 300;
  d->sig_iprim_obs = 30;
  FileNames names;
  const std::string out = testing::simulate_deck(
      *d, silicon_deck((dir / "si.ps").string(), "-1. 1. 10. 0 1.0E9 0.", "2 2 2 5. 270. -1. 1."),
      names);
  ASSERT_EQ(d->errflag, 0) << out;
  const auto first = out.find(" measured intensity   of the primary reflection:      200.00 +/-    20.00");
  const auto second = out.find(" measured intensity   of the primary reflection:      100.00 +/-    10.00");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  std::size_t n = 0;
  for (auto p = out.find(" phase                of the primary reflection: -90.00\n");
       p != std::string::npos; p = out.find(" phase                of the primary reflection: -90.00\n", p + 1)) {
    ++n;
  }
  EXPECT_EQ(n, 2u);
  // The calculated primary of each pass, as listed, adds up to I-prim.
  float sum = 0;
  for (auto p = out.find(" calculated intensity of the primary reflection:"); p != std::string::npos;
       p = out.find(" calculated intensity of the primary reflection:", p + 1)) {
    sum += std::stof(out.substr(p + 48, 12));
  }
  EXPECT_GT(d->iprim_sum, 0.0f);
  EXPECT_NEAR(sum, d->iprim_sum, 0.01f);
  EXPECT_NE(out.find(" I-prim                                          (cps)    :" +
                     format_f(d->iprim_sum, 10, 2)),
            std::string::npos);
}

// Every structure factor of the listed events is the one computed afresh:
// the search's store changes nothing.
TEST(SimulationRun, StoredStructureFactorsEqualFreshOnes) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  FileNames names;
  SimulationResult result;
  const std::string out = testing::simulate_deck(
      *d, silicon_deck((dir / "si.ps").string(), "-180. 180. 1. 0 1.0E-6 0."), names, &result);
  ASSERT_EQ(d->errflag, 0) << out;
  ASSERT_GT(d->nlist, 100);
  // Each reflection computed once, though asked for as secondary and as
  // coupling reflection in both passes.
  EXPECT_LT(result.work.sf_computed * 3, result.work.sf_requests);
  SearchFrame f;
  reference_direction(*d, f);
  for (int m = 0; m < d->nlist; ++m) {
    const EventRecord& r = d->evtab[static_cast<std::size_t>(m)];
    const int hkl[2][3] = {{static_cast<int>(r.hs), static_cast<int>(r.ks), static_cast<int>(r.ls)},
                           {static_cast<int>(r.hc), static_cast<int>(r.kc), static_cast<int>(r.lc)}};
    const float stored[2][2] = {{r.fsec, r.phis}, {r.fcoup, r.phic}};
    for (int i = 0; i < 2; ++i) {
      const auto* h = hkl[i];
      const float stl = static_cast<float>(0.5 * std::sqrt(metric_len2(f, h[0], h[1], h[2])));
      float fabs = -1, phase = -1;
      fcalc1(*d, h[0], h[1], h[2], stl, fabs, phase);
      EXPECT_EQ(fabs, stored[i][0]) << h[0] << " " << h[1] << " " << h[2];
      EXPECT_EQ(phase, stored[i][1]) << h[0] << " " << h[1] << " " << h[2];
    }
  }
}

// The 601st position for the event table ends the run with its message;
// nothing of the pass is listed.
TEST(SimulationRun, SixHundredAndFirstListedEventEndsTheRun) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  FileNames names;
  const std::string out =
      testing::simulate_deck(*d, nacl_deck((dir / "nacl.ps").string(), "0. 360. 1. 0 1.0 0."), names);
  EXPECT_EQ(d->errflag, 1);
  const std::string tail =
      "\n\n the number of output lines is to large\n"
      " please increase drumin on the seventh input line\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("*** Multiple diffraction events ***"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "nacl.cal"));
}

// A primary that reflects (1 1 1), the profile not computed (zsw_in < 0):
// no calculated-extremes block, the profile file at the primary intensity,
// no event counted for the plot, and the no-plot message.
TEST(SimulationRun, NoProfileWithNegativeSteps) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  FileNames names;
  const std::string out = testing::simulate_deck(
      *d, silicon_deck((dir / "si.ps").string(), "-1. 1. -2. 0 0.5 0.", "1 1 1 0. 0. -1. 1."),
      names);
  ASSERT_EQ(d->errflag, 0) << out;
  EXPECT_EQ(d->nev_plot, 0);
  EXPECT_GT(d->iprim_sum, 0.0f);
  EXPECT_EQ(out.find("Maximum calculated intensity"), std::string::npos);
  const std::string tail = listing_from(out, " Scan calculated for");
  EXPECT_EQ(tail,
            " Scan calculated for\n"
            " psia                        :  -1.000\n"
            " psie                        :   1.000\n"
            " number of steps per degree  :   2.000\n"
            " phase shift interval factor :    0\n"
            "\n"
            "\n"
            " The number of multiple diffraction events with intensities > 0.01 times drumin is zero!\n"
            " No graphical output is produced.\n"
            " Please decrease drumin on the seventh input line\n"
            "\n<cpu-time>\n");
  const std::string value = format_f(d->iprim_sum, 20, 4);
  EXPECT_EQ(read_file((dir / "si.cal").string()),
            "    -1.000" + value + "\n    -0.500" + value + "\n     0.000" + value + "\n     0.500" +
                value + "\n     1.000" + value + "\n");
}

// Neutrons: one pass; a monochromated line with the scan given from 0 to
// 360 degrees: one pass, every listed psi moved into 0 ... 360.
TEST(SimulationRun, SingleLineRunsHaveOnePass) {
  const auto dir = testing::scratch_dir();
  {
    auto d = std::make_unique<intensity_data>();
    FileNames names;
    const std::string out = testing::simulate_deck(
        *d, nacl_deck((dir / "nacl.ps").string(), "0. 360. 10. 0 20000. 0."), names);
    ASSERT_EQ(d->errflag, 0) << out;
    EXPECT_EQ(d->pass, 2);
    EXPECT_EQ(d->nev_list, d->nlist);
    std::size_t n = 0, p = 0;
    while ((p = out.find("*** Multiple diffraction events ***", p)) != std::string::npos) {
      ++n;
      ++p;
    }
    EXPECT_EQ(n, 1u);
    for (const auto& r : event_rows(out)) {
      const float psi = std::stof(r.substr(123));
      EXPECT_GE(psi, 0.0f);
      EXPECT_LE(psi, 360.0f);
    }
    EXPECT_NE(out.find("\n\n Number of multiple diffraction events in the 360 degree psi-scan\n"
                       " with intensity >   0.20E+03 :       1752\n"),
              std::string::npos);
  }
  {
    auto d = std::make_unique<intensity_data>();
    FileNames names;
    const std::string deck =
        "GaAs\n" + (dir / "gaas.ps").string() +
        "\n5.65325 5.65325 5.65325 90. 90. 90.\n1 1.0 5.4309 1 1 1 59.\n0.005 0.005 100. 5. 0.002\n"
        "0. 360. 5. 1 0.5 0.\n216 2 2\nGa     -0.6506    2.86681\nAs     -2.2539    3.52151\n"
        "1. 0.0416667 0. 0. 0. 0.0085 0.0085 0.0085 0. 0. 0.\n"
        "2. 0.0416667 0.25 0.25 0.25 0.0070 0.0070 0.0070 0. 0. 0.\n2 0 0 0. 0. -1. 1.\n";
    const std::string out = testing::simulate_deck(*d, deck, names);
    ASSERT_EQ(d->errflag, 0) << out;
    EXPECT_EQ(d->pass, 2);
    const auto rows = event_rows(out);
    EXPECT_FALSE(rows.empty());
    bool beyond_180 = false;
    for (const auto& r : rows) {
      const float psi = std::stof(r.substr(123));
      EXPECT_GE(psi, 0.0f);
      EXPECT_LE(psi, 360.0f);
      beyond_180 = beyond_180 || psi > 180;
    }
    EXPECT_TRUE(beyond_180);
  }
}

}  // namespace
}  // namespace talvo
