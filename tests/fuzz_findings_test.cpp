// Decks found by the fuzz targets (fuzz/): each once crashed the run, hung
// it, or made it write a NaN or an infinity, and must now end with its
// message (or its normal end).  The decks are kept as the fuzzer left them
// (the crystal and block radii of two of them raised from 0 to 1 since those
// are checked first); line 2, the plot file, is replaced by a file in a
// scratch folder, as the fuzz target does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_deck.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

using talvo::testing::slurp_file;

std::string with_plot_name(const std::string& deck, const std::string& plot) {
  const std::size_t end1 = deck.find('\n');
  if (end1 == std::string::npos) return deck;
  const std::size_t end2 = deck.find('\n', end1 + 1);
  return deck.substr(0, end1 + 1) + plot + (end2 == std::string::npos ? "" : deck.substr(end2));
}

std::string message(const std::string& text) { return "\n\n" + text + "\n"; }

struct Finding {
  const char* deck;
  std::string tail;   // the end of the listing
  const char* cal;    // the profile file, nullptr where the run writes none
  const char* scan = nullptr;   // the measured-data file the deck names "scan.obs"
};

class FuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFindings, EndsWithItsMessage) {
  const auto dir = testing::scratch_dir();
  const std::string deck = slurp_file(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/fuzz/" +
                                 GetParam().deck);
  std::string run = with_plot_name(deck, (dir / "plot.ps").string());
  if (GetParam().scan != nullptr) {
    std::filesystem::copy_file(
        std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/fuzz/" + GetParam().scan,
        dir / "scan.obs");
    run.replace(run.find("\nscan.obs\n") + 1, 8, (dir / "scan.obs").string());
  }
  const std::string listing = testing::run_deck(run);
  const std::string& tail = GetParam().tail;
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
  EXPECT_EQ(listing.find("NaN"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Inf"), std::string::npos) << listing;
  const auto cal = dir / (GetParam().scan != nullptr ? "scan.cal" : "plot.cal");
  if (GetParam().cal != nullptr) {
    EXPECT_EQ(slurp_file(cal), GetParam().cal);
  } else {
    EXPECT_FALSE(std::filesystem::exists(cal));
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Decks, FuzzFindings,
    ::testing::Values(
        Finding{"ub_zero_column.deck",
                message("a column of the ub-matrix has zero or unbounded length: check the "
                        "ub-matrix lines of the input-file"),
                nullptr},
        // The indices transformed by this operator overflowed the integers
        // of the structure-factor sums.
        Finding{"symmetry_coefficient_27030.deck",
                message("coefficients other than -1, 0 or 1 in the symmetry information lines "
                        "of the input-file"),
                nullptr},
        // Edges of a million Angstrom: an event search of years.
        Finding{"long_cell_edges.deck",
                message(" The event search is too large: 0.316E+17 structure-factor terms\n"
                        " (reciprocal lattice points within 2/lambda times atoms times "
                        "operators)\n"
                        " Please check the lattice constants, the wavelength and the number of "
                        "atoms!"),
                nullptr},
        // A translation of 3.4e38 left the phases of the structure factor
        // without value.
        Finding{"symmetry_translation_3e38.deck",
                "\n\nThe structure factor for hkl =     2    2    2 cannot be computed\n\n"
                "please check the atom parameters, f' and f'' and the symmetry operators\n",
                nullptr},
        // Zero steps per degree: a grid of one point, whose psi was 0 / 0.
        Finding{"zero_steps_per_degree.deck",
                " Please decrease drumin on the seventh input line\n\n<cpu-time>\n",
                "     1.000              0.0000\n"},
        // A reference reflection of 1.6e23 counts in a synchrotron list
        // (the fuzz target of the scan readers): an incident intensity of
        // 1e30 and a calculated profile beyond the range of the reals.
        Finding{"sync_list_huge_intensity.deck",
                message("the calculated intensities are beyond the range of the reals: check the "
                        "fifth line and the primary reflection line of the input-file and the "
                        "reference reflections of the scan file"),
                nullptr, "sync_list_huge_intensity.obs"}),
    [](const auto& info) {
      std::string n = info.param.deck;
      return n.substr(0, n.find('.'));
    });

}  // namespace
}  // namespace talvo
