// Every example deck runs to its normal end (in the sanitizer build too),
// with no NaN or infinity in its listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_deck.h"

namespace talvo {
namespace {

TEST(Examples, EveryDeckRunsToItsEnd) {
  const auto dir = testing::scratch_dir();
  int decks = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(TALVO_SOURCE_DIR) + "/examples")) {
    if (e.path().extension() != ".deck") continue;
    ++decks;
    std::ifstream f(e.path());
    std::stringstream s;
    s << f.rdbuf();
    std::string deck = s.str();
    // The plot file goes to the scratch folder.
    const std::size_t end1 = deck.find('\n');
    const std::size_t end2 = deck.find('\n', end1 + 1);
    deck.replace(end1 + 1, end2 - end1 - 1, (dir / e.path().stem()).string() + ".ps");
    const std::string listing = testing::run_deck(deck);
    const std::string end = "\n<cpu-time>\n";
    EXPECT_EQ(listing.substr(listing.size() - std::min(listing.size(), end.size())), end)
        << e.path() << "\n" << listing;
    EXPECT_EQ(listing.find("NaN"), std::string::npos) << e.path();
    EXPECT_EQ(listing.find("Inf"), std::string::npos) << e.path();
  }
  EXPECT_GE(decks, 3);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvo
