// The storage bound of the two array groups: a deck whose arrays exceed it
// gets the allocation message before any work is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "run_deck.h"

namespace talvo {
namespace {

std::string deck(const std::string& plot, int nat, const std::string& steps_per_degree) {
  std::string s = "Storage bound\n" + plot +
                  "\n5.4309 5.4309 5.4309 90 90 90\nCu\n0.1 0.1 100 1 0.1\n-10 10 " +
                  steps_per_degree + " 0 1 0\n231 " + std::to_string(nat) +
                  " 1\n2 1  0 1 0 0  0 0 1 0  0 0 0 1\nSiv       0.         0.\n";
  for (int j = 0; j < nat; ++j) s += "1 1 0 0 0 0.005 0.005 0.005 0 0 0\n";
  return s + "2 2 2 0 0 -1 1\n";
}

const std::string kAtoms =
    "\n\n Dynamical array allocation failed\n Number of atoms is to large\n"
    " Please contact the author of TALVO-xx!\n";
const std::string kSteps =
    "\n\n Dynamical array allocation failed\n Number of steps = (psie - psia)*zsw is to large\n"
    " Please reduce the number of steps in your input file!\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ArrayLimit, BothGroupsCountAgainstTheCallersLimit) {
  const auto dir = testing::scratch_dir();
  const std::string plot = (dir / "plot.ps").string();
  // 1000 atoms take 4 * 1000 * 44 bytes = 176000; 20 degrees at 10000
  // steps per degree 2 * 200001 * 4 = 1600008 bytes.
  struct Case {
    int nat;
    const char* steps;
    double limit;
    const std::string* tail;   // nullptr: the run goes through
  };
  const Case cases[] = {
      {1000, "10", 1.0e6, nullptr},
      {1000, "10", 1.5e5, &kAtoms},
      {1000, "10000", 1.0e6, &kSteps},
      {1000, "10000", 1.0e6 + 1.6e6, nullptr},
      {1, "10000", 1.6005e6, &kSteps},   // the 768 bytes of the atom group count too
      {1000, "10000", 0, nullptr},    // no limit but the machine's
  };
  for (const auto& c : cases) {
    auto d = std::make_unique<intensity_data>();
    d->array_limit = c.limit;
    const std::string listing =
        testing::mask_clock(testing::run_deck_into(*d, deck(plot, c.nat, c.steps)));
    if (c.tail == nullptr) {
      EXPECT_TRUE(ends_with(listing, "\n<cpu-time>\n")) << c.nat << " " << c.steps;
    } else {
      EXPECT_TRUE(ends_with(listing, *c.tail)) << c.nat << " " << c.steps << listing.substr(0, 2000);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvo
