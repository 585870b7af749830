// Decks found by the fuzz targets (fuzz/): each once crashed the run, hung
// it, or made it write a NaN or an infinity, and must now end with its
// message (or its normal end).  The decks are kept as the fuzzer left them;
// line 2, the plot file, is replaced by a file in a scratch folder, as the
// fuzz target does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_deck.h"

namespace talvo {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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
};

class FuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFindings, EndsWithItsMessage) {
  const auto dir = testing::scratch_dir();
  const std::string deck = slurp(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/fuzz/" +
                                 GetParam().deck);
  const std::string listing = testing::run_deck(with_plot_name(deck, (dir / "plot.ps").string()));
  const std::string& tail = GetParam().tail;
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
  EXPECT_EQ(listing.find("NaN"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Inf"), std::string::npos) << listing;
  if (GetParam().cal != nullptr) {
    EXPECT_EQ(slurp(dir / "plot.cal"), GetParam().cal);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "plot.cal"));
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
                "     1.000              0.0000\n"}),
    [](const auto& info) {
      std::string n = info.param.deck;
      return n.substr(0, n.find('.'));
    });

}  // namespace
}  // namespace talvo
