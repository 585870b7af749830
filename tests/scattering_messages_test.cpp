// Messages of the symbol look-up in the listing.
#include <gtest/gtest.h>

#include <string>

#include "kernel/upform.h"
#include "kernel/upform_n.h"
#include "structure_test_support.h"

namespace talvo {
namespace {

using testing::MemoryListing;

// Case and blanks count: " Fe " and "fe  " are no names of the table.
TEST(UpformMessages, UnknownSymbol) {
  const std::pair<const char*, const char*> cases[] = {{" Fe ", " Fe "}, {"fe  ", "fe  "}, {"Xx", "Xx  "}};
  for (const auto& [symbol, shown] : cases) {
    intensity_data d;
    MemoryListing listing;
    d.out = listing.file();
    testing::size_record(d, 1, 1);
    d.anode = "Cu";
    int nor = -7;
    upform(d, symbol, 0, nor);
    EXPECT_EQ(d.errflag, 1);
    EXPECT_EQ(nor, -7);
    EXPECT_EQ(d.formfa[0], (std::array<float, 14>{}));
    EXPECT_EQ(d.fjs[0], 0.0f);
    EXPECT_EQ(listing.text(), std::string(" The chemical symbol: ") + shown +
                                  " does not correspond to an atom/ion name\n"
                                  " given in the Table 6.1.1.4 of the International Tables for "
                                  "Crystallography,\n"
                                  " Vol. C, p. 500 - 502\n");
  }
}

TEST(UpformNMessages, UnknownSymbol) {
  const char* cases[] = {"Si  ", " Fe ", "fe  "};
  for (const char* symbol : cases) {
    intensity_data d;
    MemoryListing listing;
    d.out = listing.file();
    int nor = -7;
    float b = 0.0f;
    upform_n(d, symbol, nor, b);
    EXPECT_EQ(d.errflag, 1);
    EXPECT_EQ(nor, -7);
    EXPECT_EQ(listing.text(), std::string(" The chemical symbol: ") + symbol +
                                  " does not correspond to an atom name\n");
  }
}

// Po, At, Rn, Fr and Ac have no length: a message, b stays 0, no error.
TEST(UpformNMessages, LengthNotKnown) {
  const std::pair<const char*, int> cases[] = {{"Po  ", 84}, {"At  ", 85}, {"Rn  ", 86}, {"Fr  ", 87}, {"Ac  ", 89}};
  for (const auto& [symbol, z] : cases) {
    intensity_data d;
    MemoryListing listing;
    d.out = listing.file();
    int nor = 0;
    float b = 0.0f;
    upform_n(d, symbol, nor, b);
    EXPECT_EQ(d.errflag, 0);
    EXPECT_EQ(nor, z);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(listing.text(), " The scattering length is not known for the atomic number  " +
                                  std::to_string(z) + "\n");
  }
  // A typed length is taken without the message.
  intensity_data d;
  MemoryListing listing;
  d.out = listing.file();
  int nor = 0;
  float b = 3.0f;
  upform_n(d, "Po  ", nor, b);
  EXPECT_EQ(b, 3.0f);
  EXPECT_EQ(listing.text(), "");
}

}  // namespace
}  // namespace talvo
