// The bounds of a run: a deck whose arrays exceed the storage bound, whose
// profile has more steps than a file should hold, or whose event search is
// beyond the work bound gets its message before any of that work is done.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "run_deck.h"

namespace talvo {
namespace {

std::string deck(const std::string& plot, int nat, const std::string& steps_per_degree,
                 const std::string& cell = "5.4309 5.4309 5.4309 90 90 90") {
  std::string s = "Storage bound\n" + plot + "\n" + cell + "\nCu\n0.1 0.1 100 1 0.1\n-10 10 " +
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

const std::string kSearch =
    "\n\n The event search is too large:%s structure-factor terms\n"
    " (reciprocal lattice points within 2/lambda times atoms times operators)\n"
    " Please check the lattice constants, the wavelength and the number of atoms!\n";

std::string search_message(const char* terms) {
  std::string s = kSearch;
  return s.replace(s.find("%s"), 2, terms);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(RunBounds, BothArrayGroupsCountAgainstTheCallersLimit) {
  const auto dir = testing::scratch_dir();
  const std::string plot = (dir / "plot.ps").string();
  // 1000 atoms take 4 * 1000 * 44 bytes = 176000; 20 degrees at 10000
  // steps per degree 2 * 200001 * 4 = 1600008 bytes.
  struct Case {
    int nat;
    const char* steps;
    double limit;
    const std::string* tail;   // nullptr: the arrays are created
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
    // A run that has its arrays stops at the work bound, before the search.
    d->work_limit = 1;
    const std::string listing =
        testing::mask_clock(testing::run_deck_into(*d, deck(plot, c.nat, c.steps)));
    if (c.tail == nullptr) {
      EXPECT_TRUE(ends_with(listing, " Please check the lattice constants, the wavelength and the "
                                     "number of atoms!\n"))
          << c.nat << " " << c.steps;
    } else {
      EXPECT_TRUE(ends_with(listing, *c.tail)) << c.nat << " " << c.steps << listing.substr(0, 2000);
    }
  }
  std::filesystem::remove_all(dir);
}

// Twenty degrees at 500001 steps per degree: 10000020 steps.
TEST(RunBounds, NoMoreThanTenMillionSteps) {
  const auto dir = testing::scratch_dir();
  const std::string listing =
      testing::run_deck(deck((dir / "plot.ps").string(), 1, "500001"));
  EXPECT_TRUE(ends_with(listing, kSteps)) << listing;
  std::filesystem::remove_all(dir);
}

// The silicon deck (one atom, one operator) has 4/3 pi (2/1.540598)^3 *
// 160.18 = 1467 points within reach and so as many terms.
TEST(RunBounds, EventSearchWithinTheWorkBound) {
  const auto dir = testing::scratch_dir();
  const std::string plot = (dir / "plot.ps").string();
  struct Case {
    std::string cell;
    double limit;
    std::string tail;   // empty: the run goes through
  };
  const Case cases[] = {
      {"5.4309 5.4309 5.4309 90 90 90", 0, ""},
      {"5.4309 5.4309 5.4309 90 90 90", 1500, ""},
      {"5.4309 5.4309 5.4309 90 90 90", 1400, search_message(" 0.147E+04")},
      // An edge of 400000 Angstrom reaches index 519348, beyond the limit of
      // the search, though its points are few.
      {"400000 4 4 90 90 90", 0, search_message(" 0.587E+08")},
      // 2e5 Angstrom edges: 8e15 Angstrom^3 give 7e16 points.
      {"200000 200000 200000 90 90 90", 0, search_message(" 0.733E+17")},
  };
  for (const auto& c : cases) {
    auto d = std::make_unique<intensity_data>();
    d->work_limit = c.limit;
    const std::string listing =
        testing::mask_clock(testing::run_deck_into(*d, deck(plot, 1, "10", c.cell)));
    EXPECT_TRUE(ends_with(listing, c.tail.empty() ? "\n<cpu-time>\n" : c.tail))
        << c.cell << " " << c.limit << "\n" << listing.substr(listing.size() - std::min<std::size_t>(listing.size(), 400));
  }
  std::filesystem::remove_all(dir);
}

// Silicon (the face-centred cell of 160.18 Angstrom^3) with a line of 0.03
// Angstrom: 4/3 pi (2/0.03)^3 * 160.18 = 1.99e8 reciprocal-lattice points
// within reach, some 4e8 events of the scan.  Its structure-factor terms
// (1.6e9 with the four centred atoms and the operators) are far below their
// bound, so this bound must refuse it: before, the run took more than 900 s
// and 4 GB.
TEST(RunBounds, LatticePointsWithinReachAreBounded) {
  testing::Scratch s;
  const std::string plot = (s.dir / "plot.ps").string();
  struct Case {
    std::string radiation;
    std::string tail;   // empty: the run goes through
  };
  const std::string points =
      "\n\n The event search is too large: 0.199E+09 reciprocal lattice points within 2/lambda\n"
      " (two events each in the 360 degree scan; at most 0.500E+08)\n"
      " Please check the lattice constants and the wavelength!\n";
  const Case cases[] = {
      {"1 0.03 3.1356 1 1 1 10.", points},
      {"1 1.0 3.1356 1 1 1 10.", ""},
  };
  for (const auto& c : cases) {
    std::string text = deck(plot, 1, "10");
    text.replace(text.find("\nCu\n"), 4, "\n" + c.radiation + "\n");
    // The space group of silicon from the table: its four centred atoms.
    const std::string typed = "231 1 1\n2 1  0 1 0 0  0 0 1 0  0 0 0 1\n";
    text.replace(text.find(typed), typed.size(), "227 1 1\n");
    const std::string listing = testing::run_deck(text);
    EXPECT_TRUE(ends_with(listing, c.tail.empty() ? "\n<cpu-time>\n" : c.tail))
        << c.radiation << "\n" << listing.substr(listing.size() - std::min<std::size_t>(listing.size(), 600));
  }
}

// The storage of the search (its structure factors, events and the memos
// of its threads) counts against the caller's limit beside the arrays: the
// silicon deck at Cu needs a box of 17^3 triples (some 35 kB of its pages)
// and some 900 kB for its events and memos, more on many threads.
TEST(RunBounds, StorageOfTheSearchIsBounded) {
  testing::Scratch s;
  const std::string plot = (s.dir / "plot.ps").string();
  const std::string storage_head = "\n\n The event search needs too much storage:";
  const double arrays = 2.0 * 201 * 4;   // 20 degrees at 10 steps per degree
  struct Case {
    double limit;
    bool refused;
  };
  for (const Case& c : {Case{arrays + 768 + 1.0e4, true}, Case{arrays + 768 + 1.0e7, false}}) {
    auto d = std::make_unique<intensity_data>();
    d->array_limit = c.limit;
    const std::string listing = testing::mask_clock(testing::run_deck_into(*d, deck(plot, 1, "10")));
    EXPECT_EQ(listing.find(storage_head) != std::string::npos, c.refused) << c.limit << "\n"
        << listing.substr(listing.size() - std::min<std::size_t>(listing.size(), 600));
    if (c.refused) {
      EXPECT_TRUE(ends_with(listing, " Please check the lattice constants and the wavelength!\n"));
    } else {
      EXPECT_TRUE(ends_with(listing, "\n<cpu-time>\n"));
    }
  }
}

}  // namespace
}  // namespace talvo
