// Decks found by the fuzz targets (fuzz/): each once crashed the run, or
// made it print a NaN or an infinity, and must now end with its message.
// The decks are kept as the fuzzer left them (minimised); line 2, the plot
// file, is replaced by a file in a scratch folder, as the fuzz target does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_deck.h"

namespace talvo {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/fuzz/" + name, std::ios::binary);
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

struct Finding {
  const char* deck;
  const char* message;   // the last lines of the listing before the timing report
};

class FuzzFindings : public ::testing::TestWithParam<Finding> {};

TEST_P(FuzzFindings, EndsWithItsMessage) {
  const auto dir = testing::scratch_dir();
  const std::string listing = testing::run_deck(
      with_plot_name(fixture(GetParam().deck), (dir / "plot.ps").string()));
  std::filesystem::remove_all(dir);
  const std::string tail = std::string("\n\n") + GetParam().message + "\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
  EXPECT_EQ(listing.find("NaN"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Inf"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(
    Decks, FuzzFindings,
    ::testing::Values(
        Finding{"ub_zero_column.deck",
                "a column of the ub-matrix has zero or unbounded length: check the ub-matrix "
                "lines of the input-file"},
        // The indices transformed by this operator overflowed the integers
        // of the structure-factor sums.
        Finding{"symmetry_coefficient_27030.deck",
                "coefficients other than -1, 0 or 1 in the symmetry information lines of the "
                "input-file"},
        // Edges of a million Angstrom: an event search of years.
        Finding{"long_cell_edges.deck",
                " The event search is too large: 0.316E+17 structure-factor terms\n"
                " (reciprocal lattice points within 2/lambda times atoms times operators)\n"
                " Please check the lattice constants, the wavelength and the number of atoms!"}),
    [](const auto& info) {
      std::string n = info.param.deck;
      return n.substr(0, n.find('.'));
    });

}  // namespace
}  // namespace talvo
