// Installing a space group from the table and listing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/raumgr.h"
#include "kernel/tables/space_groups.h"

namespace talvo {
namespace {

// Runs raumgr with the listing going to memory; returns the listing.
std::string run_raumgr(intensity_data& d, int nsg, std::string& symbol) {
  // The memory stream allocates buf and keeps len. Both are reliable only after a flush or close,
  // which is why the text is built after fclose.
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  d.out = f;
  raumgr(d, nsg, symbol);
  std::fclose(f);
  // The caller goes on using d after the stream is closed, so no pointer to it may remain in the
  // record.
  d.out = nullptr;
  std::string text(buf, len);
  std::free(buf);
  return text;
}

// Expected outcome for one group. icent is 1 for a centrosymmetric group and 2 otherwise. ns
// leaves out the operators that follow from the inversion centre: P -1 has ns 1, and P m -3 m has
// 24 rather than 48.
struct Worked {
  int nsg;
  int ns;
  int icent;
  const char* symbol;
  const char* listing;
};

// An operator takes 29 characters, three rows of nine joined by commas. A semicolon follows each
// but the last, and two blanks separate neighbours within a record. After four operators a new
// record starts, so the six of group 161 stand as four and two. Symbols are filled with blanks to
// 30 characters, and those blanks count in the comparison.
const Worked kWorked[] = {
    {1, 1, 2, "P 1                           ",
     " Space-group-Nr.   :   1      Non-Centrosymmetric Space-group: P 1                           \n"
     "  1 symmetry operators:\n"
     "   +x    ,     +y  ,       +z\n"},
    {2, 1, 1, "P -1                          ",
     " Space-group-Nr.   :   2      Centrosymmetric     Space-group: P -1                          \n"
     "  1 symmetry operators:\n"
     "   +x    ,     +y  ,       +z\n"},
    {14, 2, 1, "P 1 21/c 1                    ",
     " Space-group-Nr.   :  14      Centrosymmetric     Space-group: P 1 21/c 1                    \n"
     "  2 symmetry operators:\n"
     "   +x    ,     +y  ,       +z;     -x    ,1/2  +y  ,1/2    -z\n"},
    {70, 4, 1, "F d d d ; origin at centre    ",
     " Space-group-Nr.   :  70      Centrosymmetric     Space-group: F d d d ; origin at centre    \n"
     "  4 symmetry operators:\n"
     "   +x    ,     +y  ,       +z;  3/4-x    ,3/4  -y  ,       +z;  "
     "3/4-x    ,     +y  ,3/4    -z;     +x    ,3/4  -y  ,3/4    -z\n"},
    {105, 8, 2, "P 42 m c                      ",
     " Space-group-Nr.   : 105      Non-Centrosymmetric Space-group: P 42 m c                      \n"
     "  8 symmetry operators:\n"
     "   +x    ,     +y  ,       +z;     -x    ,     -y  ,       +z;  "
     "     -y  ,   +x    ,1/2    +z;       +y  ,   -x    ,1/2    +z;\n"
     "   +x    ,     -y  ,       +z;     -x    ,     +y  ,       +z;  "
     "     -y  ,   -x    ,1/2    +z;       +y  ,   +x    ,1/2    +z\n"},
    {161, 6, 2, "R 3 c ; rhombohedral axes     ",
     " Space-group-Nr.   : 161      Non-Centrosymmetric Space-group: R 3 c ; rhombohedral axes     \n"
     "  6 symmetry operators:\n"
     "   +x    ,     +y  ,       +z;         +z,   +x    ,     +y  ;  "
     "     +y  ,       +z,   +x    ;  1/2  +y  ,1/2+x    ,1/2    +z;\n"
     "1/2+x    ,1/2    +z,1/2  +y  ;  1/2    +z,1/2  +y  ,1/2+x    \n"},
    {221, 24, 1, "P m -3 m                      ",
     " Space-group-Nr.   : 221      Centrosymmetric     Space-group: P m -3 m                      \n"
     " 24 symmetry operators:\n"
     "   +x    ,     +y  ,       +z;     -x    ,     -y  ,       +z;  "
     "   -x    ,     +y  ,       -z;     +x    ,     -y  ,       -z;\n"
     "       +z,   +x    ,     +y  ;         +z,   -x    ,     -y  ;  "
     "       -z,   -x    ,     +y  ;         -z,   +x    ,     -y  ;\n"
     "     +y  ,       +z,   +x    ;       -y  ,       +z,   -x    ;  "
     "     +y  ,       -z,   -x    ;       -y  ,       -z,   +x    ;\n"
     "     +y  ,   +x    ,       -z;       -y  ,   -x    ,       -z;  "
     "     +y  ,   -x    ,       +z;       -y  ,   +x    ,       +z;\n"
     "   +x    ,       +z,     -y  ;     -x    ,       +z,     +y  ;  "
     "   -x    ,       -z,     -y  ;     +x    ,       -z,     +y  ;\n"
     "       +z,     +y  ,   -x    ;         +z,     -y  ,   +x    ;  "
     "       -z,     +y  ,   +x    ;         -z,     -y  ,   -x    \n"},
};

TEST(Raumgr, WorkedExamplesAreListedCharacterForCharacter) {
  for (const Worked& w : kWorked) {
    SCOPED_TRACE("group " + std::to_string(w.nsg));
    intensity_data d;
    std::string symbol(30, ' ');
    // The group is installed inside this check, so the checks of the record and the symbol must
    // come after it.
    EXPECT_EQ(run_raumgr(d, w.nsg, symbol), w.listing);
    EXPECT_EQ(d.ns, w.ns);
    EXPECT_EQ(d.icent, w.icent);
    EXPECT_EQ(symbol, w.symbol);
    EXPECT_EQ(d.errflag, 0);
  }
}

TEST(Raumgr, RecordHoldsExactFractionsAndClearsUnusedOperators) {
  intensity_data d;
  // Values that no operator of the group contains are put in every slot beforehand. Slots left
  // untouched by raumgr would then show up in the check of the unused operators below.
  for (SymOp& op : d.ops) {
    op.t = {9.0f, 9.0f, 9.0f};
    op.c[0][0] = 7.0f;
  }
  std::string symbol;
  run_raumgr(d, 70, symbol);
  // The test stops here on a wrong count, since the following checks take fixed positions in the
  // operator list for granted.
  ASSERT_EQ(d.ns, 4);
  // Operator 2 of F d d d (origin choice 2): -x+3/4, -y+3/4, z.
  EXPECT_EQ(d.ops[1].t, (std::array<float, 3>{0.75f, 0.75f, 0.0f}));
  // Each inner array is the row for one new coordinate, holding the factors of x, y and z. The
  // first row, -1 0 0, stands for -x.
  const std::array<std::array<float, 3>, 3> c2{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
  EXPECT_EQ(d.ops[1].c, c2);
  // Group 70 uses slots 0 to 3. From slot 4 on, the 9s and the 7 put in before must be gone.
  for (std::size_t i = 4; i < d.ops.size(); ++i) {
    EXPECT_EQ(d.ops[i].t, (std::array<float, 3>{}));
    EXPECT_EQ(d.ops[i].c[0][0], 0.0f);
  }

  // P 61: y, -x+y, z+5/6 and x-y, x, z+1/6.
  run_raumgr(d, 169, symbol);
  // The same record is used again, so the operator count must grow from 4 to 6 without traces of
  // group 70.
  ASSERT_EQ(d.ns, 6);
  // Index 4 is the fifth operator. The comparison is exact: the translation must be the float
  // nearest to 5/6, not a rounded decimal such as 0.833.
  EXPECT_EQ(d.ops[4].t[2], 5.0f / 6.0f);
  EXPECT_EQ(d.ops[5].t[2], 1.0f / 6.0f);
  EXPECT_EQ(d.ops[1].t[2], 1.0f / 3.0f);
  EXPECT_EQ(d.ops[2].t[2], 2.0f / 3.0f);
  const std::array<std::array<float, 3>, 3> c5{{{0, 1, 0}, {-1, 1, 0}, {0, 0, 1}}};
  EXPECT_EQ(d.ops[4].c, c5);
}

TEST(Raumgr, EveryGroupInstallsItsTableEntryAndListsIt) {
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    SCOPED_TRACE("group " + std::to_string(nsg));
    // The result is dereferenced at once, so every number from 1 to kSpaceGroupCount must have an
    // entry in the table.
    const SpaceGroupEntry& g = *find_space_group(nsg);
    intensity_data d;
    std::string symbol;
    const std::string listing = run_raumgr(d, nsg, symbol);
    // The loops below index the table's operators up to d.ns, so a differing count ends the test
    // before they run.
    ASSERT_EQ(d.ns, g.nops);
    EXPECT_EQ(d.icent, g.centrosymmetric ? 1 : 2);
    EXPECT_EQ(symbol, g.symbol);
    const auto ops = space_group_ops(g);
    for (int i = 0; i < d.ns; ++i)
      for (int j = 0; j < 3; ++j) {
        // The table keeps translations as whole twelfths while the record holds fractions. For 5/6
        // the product must come out as exactly 10.
        EXPECT_EQ(d.ops[i].t[j] * 12.0f, static_cast<float>(ops[i].t[j]));
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(d.ops[i].c[j][k], static_cast<float>(ops[i].c[j][k]));
      }
    // Header, count record, then four operators of 30 characters to a record.
    const int records = 2 + (d.ns + 3) / 4;
    int newlines = 0;
    for (char ch : listing) newlines += ch == '\n' ? 1 : 0;
    EXPECT_EQ(newlines, records);
    // Three asterisks are what symmetry_row_text writes for a translation it does not recognise,
    // so no group in the table may produce them.
    EXPECT_EQ(listing.find("***"), std::string::npos);
    // The search starts before the final newline and so finds the one ending the previous record;
    // the last record begins just after it.
    const std::size_t last = listing.rfind('\n', listing.size() - 2) + 1;
    const int in_last = d.ns - 4 * (records - 3);
    // Each operator counts 32 characters with its semicolon and two blanks. The last one lacks
    // those three, and the newline adds one: two operators give 64 - 3 + 1 = 62.
    EXPECT_EQ(listing.size() - last, static_cast<std::size_t>(32 * in_last - 3 + 1));
  }
}

TEST(Raumgr, NumberOutsideTheTableIsRejected) {
  for (int nsg : {0, -5, 231, 999}) {
    SCOPED_TRACE("nsg " + std::to_string(nsg));
    intensity_data d;
    // ns, icent and the symbol get recognisable values first, to show that a rejected number
    // changes none of them and only sets errflag.
    d.ns = 3;
    d.icent = 2;
    std::string symbol = "P                             ";
    const std::string listing = run_raumgr(d, nsg, symbol);
    EXPECT_EQ(d.errflag, 1);
    EXPECT_EQ(d.ns, 3);
    EXPECT_EQ(d.icent, 2);
    EXPECT_EQ(symbol, "P                             ");
    char expected[100];
    // The number is right-aligned in six columns, so -5 appears after four blanks.
    std::snprintf(expected, sizeof expected,
                  "\n\n Space-group number%6d is not in the table of groups 1 to 230\n", nsg);
    EXPECT_EQ(listing, expected);
  }
}

TEST(Raumgr, RowTextsAndTranslationNormalisation) {
  struct Case {
    float t;
    std::array<float, 3> c;
    const char* text;
    float t_after;
  };
  // A translation inside a window around a known fraction is printed as that fraction and replaced
  // by its exact value: 0.74 becomes 0.75. Near zero the text is blank, but the value stays as
  // given, as with 0.095. Elsewhere asterisks appear and the value is also kept: 0.80 and 0.90
  // fail on either side of 0.85, which counts as 5/6.
  const Case cases[] = {
      {0.0f, {1, 0, 0}, "   +x    ", 0.0f},
      {0.5f, {0, 1, 0}, "1/2  +y  ", 0.5f},
      {0.0f, {-1, 1, 0}, "   -x+y  ", 0.0f},
      {0.5f, {0, 0, -1}, "1/2    -z", 0.5f},
      {0.85f, {0, 0, 1}, "5/6    +z", 5.0f / 6.0f},
      {0.74f, {1, 0, 0}, "3/4+x    ", 0.75f},
      {0.666f, {1, 0, 0}, "2/3+x    ", 2.0f / 3.0f},
      {0.505f, {1, 0, 0}, "1/2+x    ", 0.5f},
      {0.333f, {1, 0, 0}, "1/3+x    ", 1.0f / 3.0f},
      {0.251f, {1, 0, 0}, "1/4+x    ", 0.25f},
      {0.166f, {1, 0, 0}, "1/6+x    ", 1.0f / 6.0f},
      {0.095f, {1, 0, 0}, "   +x    ", 0.095f},
      {-0.05f, {1, 0, 0}, "   +x    ", -0.05f},
      // Bounds are exclusive; values between the windows are not fractions.
      {0.80f, {1, 0, 0}, "***+x    ", 0.80f},
      {0.90f, {1, 0, 0}, "***+x    ", 0.90f},
      {0.10f, {1, 0, 0}, "***+x    ", 0.10f},
      {0.20f, {1, 0, 0}, "***+x    ", 0.20f},
      {-0.5f, {1, 0, 0}, "***+x    ", -0.5f},
      {1.0f, {1, 0, 0}, "***+x    ", 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // symmetry_row_text may change its first argument, so it gets a copy and the case stays
    // constant.
    float t = c.t;
    const RowText row = symmetry_row_text(t, c.c);
    // The row comes back in four pieces, three characters for the translation and two for each
    // axis. Joined, they must give nine characters, blanks included.
    EXPECT_EQ(row.t + row.c[0] + row.c[1] + row.c[2], c.text);
    EXPECT_EQ(t, c.t_after);
  }
}

}  // namespace
}  // namespace talvo
