// The built-in space-group table against the group axioms, the crystal
// classes of International Tables Vol. A and an independent operator list
// from cctbx's sgtbx.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/tables/space_groups.h"

namespace talvo {
namespace {

// Rebuilds each full space group from the compact table entry and checks the result in three ways:
// by the group's own algebra, by the order and rotation sequence of its crystal class, and by an
// operator list read from a fixture. Table operators pass through from_table into Op, and expand
// adds the inversion images and centring shifts to give a set that can be compared whole. Expected
// class data come from class_of, whose key selects a rotation list in class_orders. Comparison is
// exact integer equality, so translations must be reduced to 0 ... 11 before they enter a set.
constexpr int kDen = kSpaceGroupTranslationDenominator;

// An operator modulo lattice translations: coefficients, translation in twelfths.
struct Op {
  // The defaulted comparison orders by coefficients, then translations, and also supplies
  // equality, so Op can be a std::set key. Two operators that differ by a whole lattice
  // translation compare equal only when both translations are reduced.
  std::array<std::array<int, 3>, 3> c{};
  std::array<int, 3> t{};
  auto operator<=>(const Op&) const = default;
};

// The remainder takes the sign of v in C++, hence the added kDen and second remainder: -3 gives
// -3, then 9, where a single % would leave -3.
int mod12(int v) { return ((v % kDen) + kDen) % kDen; }

// Translations are copied as the table holds them, without mod12, so the tests on allowed
// fractions and on the identity see the raw values.
Op from_table(const SpaceGroupOp& s) {
  Op o;
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) o.c[j][k] = s.c[j][k];
    o.t[j] = s.t[j];
  }
  return o;
}

// a after b: x -> a(b(x)).
Op compose(const Op& a, const Op& b) {
  Op o;
  for (int j = 0; j < 3; ++j) {
    // The rotation part is the product a.c * b.c and the translation is a.t + a.c * b.t, reduced
    // once at the end. The twofold screw -x,y+1/2,-z applied twice gives 6 + 6 = 12 for y, which
    // reduces to 0 and leaves the identity.
    int t = a.t[j];
    for (int k = 0; k < 3; ++k) {
      int c = 0;
      for (int m = 0; m < 3; ++m) c += a.c[j][m] * b.c[m][k];
      o.c[j][k] = c;
      t += a.c[j][k] * b.t[k];
    }
    o.t[j] = mod12(t);
  }
  return o;
}

int det(const Op& o) {
  // Expansion along the first row. The result is 1 for a proper rotation and -1 for one that
  // includes a reflection or inversion.
  const auto& c = o.c;
  return c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
         c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
         c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
}

// Centring translations (twelfths) chosen by the first letter of the symbol.
std::vector<std::array<int, 3>> centring(char letter) {
  // The zero shift is left out, since expand inserts the unshifted operator itself. P and R take
  // the default: the R groups are held on rhombohedral axes, where the cell is primitive.
  switch (letter) {
    case 'I': return {{6, 6, 6}};
    case 'A': return {{0, 6, 6}};
    case 'B': return {{6, 0, 6}};
    case 'C': return {{6, 6, 0}};
    case 'F': return {{6, 6, 0}, {6, 0, 6}, {0, 6, 6}};
    default: return {};
  }
}

// The whole group: held operators, their inversion images for a
// centrosymmetric group, and all of these shifted by the centring
// translations.  `generated` counts the operators before duplicates merge.
std::set<Op> expand(const SpaceGroupEntry& g, int* generated = nullptr) {
  std::set<Op> out;
  // Counts insertions attempted, including those the set drops as duplicates; a count above the
  // set's size therefore shows that the table holds redundant operators.
  int n = 0;
  const auto shifts = centring(g.symbol[0]);
  for (const SpaceGroupOp& s : space_group_ops(g)) {
    std::vector<Op> variants{from_table(s)};
    if (g.centrosymmetric) {
      // The inversion is taken through the origin, so coefficients and translation both change
      // sign: a translation of 3 becomes 9. This is right only for a setting with its centre at
      // the origin.
      Op inv = variants[0];
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) inv.c[j][k] = -inv.c[j][k];
        inv.t[j] = mod12(-inv.t[j]);
      }
      variants.push_back(inv);
    }
    for (const Op& v : variants) {
      out.insert(v);
      ++n;
      for (const auto& sh : shifts) {
        Op w = v;
        // Reduction after the shift keeps the set's keys unique: 9 + 6 = 15 is stored as 3.
        for (int j = 0; j < 3; ++j) w.t[j] = mod12(w.t[j] + sh[j]);
        out.insert(w);
        ++n;
      }
    }
  }
  if (generated) *generated = n;
  return out;
}

// Rotation part of a coordinate triplet such as "-x+y,-x,z".
std::array<std::array<int, 3>, 3> rotation(std::string_view triplet) {
  std::array<std::array<int, 3>, 3> c{};
  // The sign falls back to plus after each letter and each comma, so a leading letter needs no
  // sign. For "-x+y" the first row becomes -1, 1, 0. Letters index columns by their distance from
  // 'x', so the triplet may hold only x, y, z, signs and commas, with no blanks or translations.
  int row = 0, sign = 1;
  for (char ch : triplet) {
    if (ch == ',') { ++row; sign = 1; }
    else if (ch == '-') sign = -1;
    else if (ch == '+') sign = 1;
    else { c[row][ch - 'x'] = sign; sign = 1; }
  }
  return c;
}

// Rotation parts of the general positions of each crystal class in the
// order International Tables print them (for a centrosymmetric class the
// proper rotations, which come first).
const std::map<std::string, std::vector<std::string>>& class_orders() {
  // Built on the first call and shared afterwards; callers receive a reference to the same map.
  static const std::map<std::string, std::vector<std::string>> orders = [] {
    std::map<std::string, std::vector<std::string>> m;
    // The first list is taken by value, so extending it leaves the base class unchanged. A base
    // class must be assigned before it is used here, because m[...] on a missing key would insert
    // an empty list and silently shorten the derived class.
    auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    m["1"] = {"x,y,z"};
    m["2"] = {"x,y,z", "-x,y,-z"};
    m["m"] = {"x,y,z", "x,-y,z"};
    m["222"] = {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z"};
    m["mm2"] = {"x,y,z", "-x,-y,z", "x,-y,z", "-x,y,z"};
    m["4"] = {"x,y,z", "-x,-y,z", "-y,x,z", "y,-x,z"};
    m["-4"] = {"x,y,z", "-x,-y,z", "y,-x,-z", "-y,x,-z"};
    m["422"] = cat(m["4"], {"-x,y,-z", "x,-y,-z", "y,x,-z", "-y,-x,-z"});
    m["4mm"] = cat(m["4"], {"x,-y,z", "-x,y,z", "-y,-x,z", "y,x,z"});
    m["-42m"] = cat(m["-4"], {"-x,y,-z", "x,-y,-z", "-y,-x,z", "y,x,z"});
    m["-4m2"] = cat(m["-4"], {"x,-y,z", "-x,y,z", "y,x,-z", "-y,-x,-z"});
    m["3"] = {"x,y,z", "-y,x-y,z", "-x+y,-x,z"};
    m["312"] = cat(m["3"], {"-y,-x,-z", "-x+y,y,-z", "x,x-y,-z"});
    m["321"] = cat(m["3"], {"y,x,-z", "x-y,-y,-z", "-x,-x+y,-z"});
    m["3m1"] = cat(m["3"], {"-y,-x,z", "-x+y,y,z", "x,x-y,z"});
    m["31m"] = cat(m["3"], {"y,x,z", "x-y,-y,z", "-x,-x+y,z"});
    // Keys ending in R use rhombohedral axes, where the threefold axis permutes x, y and z
    // cyclically, unlike the hexagonal form under "3".
    m["3R"] = {"x,y,z", "z,x,y", "y,z,x"};
    m["32R"] = cat(m["3R"], {"-y,-x,-z", "-x,-z,-y", "-z,-y,-x"});
    m["3mR"] = cat(m["3R"], {"y,x,z", "x,z,y", "z,y,x"});
    m["6"] = cat(m["3"], {"-x,-y,z", "y,-x+y,z", "x-y,x,z"});
    m["-6"] = cat(m["3"], {"x,y,-z", "-y,x-y,-z", "-x+y,-x,-z"});
    m["622"] = cat(m["6"], {"y,x,-z", "x-y,-y,-z", "-x,-x+y,-z",
                            "-y,-x,-z", "-x+y,y,-z", "x,x-y,-z"});
    m["6mm"] = cat(m["6"], {"-y,-x,z", "-x+y,y,z", "x,x-y,z",
                            "y,x,z", "x-y,-y,z", "-x,-x+y,z"});
    m["-6m2"] = cat(m["-6"], {"-y,-x,z", "-x+y,y,z", "x,x-y,z",
                              "-y,-x,-z", "-x+y,y,-z", "x,x-y,-z"});
    m["-62m"] = cat(m["-6"], {"y,x,-z", "x-y,-y,-z", "-x,-x+y,-z",
                              "y,x,z", "x-y,-y,z", "-x,-x+y,z"});
    m["23"] = {"x,y,z", "-x,-y,z", "-x,y,-z", "x,-y,-z",
               "z,x,y", "z,-x,-y", "-z,-x,y", "-z,x,-y",
               "y,z,x", "-y,z,-x", "y,-z,-x", "-y,-z,x"};
    m["432"] = cat(m["23"], {"y,x,-z", "-y,-x,-z", "y,-x,z", "-y,x,z",
                             "x,z,-y", "-x,z,y", "-x,-z,-y", "x,-z,y",
                             "z,y,-x", "z,-y,x", "-z,y,x", "-z,-y,-x"});
    m["-43m"] = cat(m["23"], {"y,x,z", "-y,-x,z", "y,-x,-z", "-y,x,-z",
                              "x,z,y", "-x,z,-y", "-x,-z,y", "x,-z,-y",
                              "z,y,x", "z,-y,-x", "-z,y,-x", "-z,-y,x"});
    return m;
  }();
  return orders;
}

// Crystal class of each space-group number: the class whose rotation order
// the held operators follow, and whether the class is centrosymmetric.
struct ClassRange {
  // Both ends are inclusive. The order string must be a key of class_orders, since the tests look
  // it up with at().
  int first, last;
  const char* order;
  bool centro;
};
// The ranges are contiguous from 1 to 230. Centrosymmetric classes share the key of their proper
// rotations, so "2" serves 3 to 5 and, with the flag set, 10 to 15. Groups 149 to 154 alternate
// between the "312" and "321" axis settings and so need one entry each.
constexpr ClassRange kClasses[] = {
    {1, 1, "1", false},       {2, 2, "1", true},        {3, 5, "2", false},
    {6, 9, "m", false},       {10, 15, "2", true},      {16, 24, "222", false},
    {25, 46, "mm2", false},   {47, 74, "222", true},    {75, 80, "4", false},
    {81, 82, "-4", false},    {83, 88, "4", true},      {89, 98, "422", false},
    {99, 110, "4mm", false},  {111, 114, "-42m", false}, {115, 120, "-4m2", false},
    {121, 122, "-42m", false}, {123, 142, "422", true},  {143, 145, "3", false},
    {146, 146, "3R", false},  {147, 147, "3", true},    {148, 148, "3R", true},
    {149, 149, "312", false}, {150, 150, "321", false}, {151, 151, "312", false},
    {152, 152, "321", false}, {153, 153, "312", false}, {154, 154, "321", false},
    {155, 155, "32R", false}, {156, 156, "3m1", false}, {157, 157, "31m", false},
    {158, 158, "3m1", false}, {159, 159, "31m", false}, {160, 161, "3mR", false},
    {162, 163, "312", true},  {164, 165, "321", true},  {166, 167, "32R", true},
    {168, 173, "6", false},   {174, 174, "-6", false},  {175, 176, "6", true},
    {177, 182, "622", false}, {183, 186, "6mm", false}, {187, 188, "-6m2", false},
    {189, 190, "-62m", false}, {191, 194, "622", true}, {195, 199, "23", false},
    {200, 206, "23", true},   {207, 214, "432", false}, {215, 220, "-43m", false},
    {221, 230, "432", true},
};

const ClassRange& class_of(int nsg) {
  for (const ClassRange& r : kClasses)
    if (nsg >= r.first && nsg <= r.last) return r;
  // A number outside the ranges throws, which fails the test instead of checking against the wrong
  // class.
  throw std::out_of_range("space-group number");
}

int centring_multiplicity(char letter) {
  return 1 + static_cast<int>(centring(letter).size());
}

// The expected size is class order times centring: for group 225 it is 24 rotations, doubled for
// the inversion, times 4 for F, or 192. A finite set of invertible operators closed under
// composition contains its inverses, so closure over all pairs is enough to prove a group.
TEST(SpaceGroupTable, EveryGroupIsClosedWithTheOrderOfItsClassAndLattice) {
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    SCOPED_TRACE("group " + std::to_string(nsg));
    const SpaceGroupEntry& g = *find_space_group(nsg);
    const ClassRange& cls = class_of(nsg);
    const int point_order =
        static_cast<int>(class_orders().at(cls.order).size()) * (cls.centro ? 2 : 1);
    int generated = 0;
    const std::set<Op> group = expand(g, &generated);
    EXPECT_EQ(static_cast<int>(group.size()),
              point_order * centring_multiplicity(g.symbol[0]));
    EXPECT_EQ(generated, static_cast<int>(group.size())) << "operators repeat";
    for (const Op& a : group)
      for (const Op& b : group)
        ASSERT_TRUE(group.count(compose(a, b)));
  }
}

TEST(SpaceGroupTable, OperatorsFollowTheOrderOfInternationalTables) {
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    SCOPED_TRACE("group " + std::to_string(nsg));
    const SpaceGroupEntry& g = *find_space_group(nsg);
    const auto& order = class_orders().at(class_of(nsg).order);
    const auto ops = space_group_ops(g);
    // The sizes must agree before order[i] is indexed. Only rotation parts are compared in the
    // loop; translations are covered by the comparison with the reference list.
    ASSERT_EQ(ops.size(), order.size());
    for (std::size_t i = 0; i < ops.size(); ++i)
      EXPECT_EQ(from_table(ops[i]).c, rotation(order[i])) << "operator " << i + 1;
    const Op identity{rotation("x,y,z"), {0, 0, 0}};
    EXPECT_EQ(from_table(ops[0]), identity);
  }
}

// The allowed set also excludes negative values and values of 12 or more, so it establishes that
// the table's translations are already reduced, which from_table relies on. Centrosymmetric
// entries must hold proper rotations only, because expand supplies the improper ones by negation,
// which flips the determinant in three dimensions.
TEST(SpaceGroupTable, HeldOperatorsAreExactFractionsAndProperForCentricGroups) {
  // Translations 0, 1/6, 1/4, 1/3, 1/2, 2/3, 3/4, 5/6 in twelfths.
  const std::set<int> allowed{0, 2, 3, 4, 6, 8, 9, 10};
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    SCOPED_TRACE("group " + std::to_string(nsg));
    const SpaceGroupEntry& g = *find_space_group(nsg);
    for (const SpaceGroupOp& s : space_group_ops(g)) {
      const Op o = from_table(s);
      for (int j = 0; j < 3; ++j) EXPECT_TRUE(allowed.count(o.t[j])) << o.t[j];
      if (g.centrosymmetric) EXPECT_EQ(det(o), 1);
      else EXPECT_EQ(std::abs(det(o)), 1);
    }
  }
}

TEST(SpaceGroupTable, NinetyTwoGroupsAreCentrosymmetric) {
  int centric = 0;
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    const SpaceGroupEntry& g = *find_space_group(nsg);
    // Checked per group as well as in total, since two opposite errors would leave the count at
    // 92.
    EXPECT_EQ(g.centrosymmetric, class_of(nsg).centro) << "group " << nsg;
    centric += g.centrosymmetric ? 1 : 0;
  }
  EXPECT_EQ(centric, 92);
  // Together with the line above, this fixes the size of the table at 230.
  EXPECT_EQ(kSpaceGroupCount - centric, 138);
}

TEST(SpaceGroupTable, SymbolsAreThirtyCharactersWithALatticeLetter) {
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    const std::string_view s = find_space_group(nsg)->symbol;
    EXPECT_EQ(s.size(), 30u) << "group " << nsg;
    // centring treats an unknown letter as primitive without complaint, so a bad first letter has
    // to be caught here.
    EXPECT_NE(std::string_view("PABCFIR").find(s[0]), std::string_view::npos) << s;
  }
  // The trailing blanks belong to the fixed width of 30. These samples also pin the chosen
  // settings, such as rhombohedral axes for 167 and the origin at the centre for 88.
  EXPECT_EQ(std::string_view(find_space_group(14)->symbol), "P 1 21/c 1                    ");
  EXPECT_EQ(std::string_view(find_space_group(167)->symbol), "R -3 c ;rhombohedral axes     ");
  EXPECT_EQ(std::string_view(find_space_group(192)->symbol), "P6/m c c                      ");
  EXPECT_EQ(std::string_view(find_space_group(88)->symbol), "I 41/a  ; origin at centre    ");
}

// Probes both sides of each end of the range: 0 and 231 give null, 1 and 230 an entry.
TEST(SpaceGroupTable, NumbersOutsideTheTableHaveNoEntry) {
  EXPECT_EQ(find_space_group(0), nullptr);
  EXPECT_EQ(find_space_group(-3), nullptr);
  EXPECT_EQ(find_space_group(231), nullptr);
  EXPECT_NE(find_space_group(1), nullptr);
  EXPECT_NE(find_space_group(230), nullptr);
}

// The reference list: every operator of every group as sgtbx builds it.
std::map<int, std::set<Op>> read_sgtbx_reference() {
  std::ifstream in(std::string(TALVO_SOURCE_DIR) +
                   "/tests/fixtures/space_groups/sgtbx_full_groups.txt");
  std::map<int, std::set<Op>> groups;
  std::string line;
  int current = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    // Matches only at the start of the line. A header reads "group" and a number; the lines after
    // it belong to that group until the next header.
    if (line.rfind("group", 0) == 0) {
      std::string word;
      is >> word >> current;
      // Creates the entry even if no operator follows, so the map's size counts distinct group
      // headers.
      groups[current];
      continue;
    }
    Op o;
    // An operator line holds nine coefficients row by row, then three translations. They are
    // stored unreduced, so the fixture must give twelfths from 0 to 11 to match expand.
    for (auto& row : o.c)
      for (int& v : row) is >> v;
    for (int& v : o.t) is >> v;
    groups[current].insert(o);
  }
  return groups;
}

TEST(SpaceGroupTable, EveryGroupEqualsTheSgtbxGroupOfTheSameSetting) {
  const auto reference = read_sgtbx_reference();
  // An unreadable fixture yields an empty map and stops here, before at() could throw in the loop.
  ASSERT_EQ(reference.size(), 230u);
  for (int nsg = 1; nsg <= kSpaceGroupCount; ++nsg) {
    // Sets compare independently of the order in which either side lists its operators, so a
    // difference means a missing, extra or altered operator.
    EXPECT_EQ(expand(*find_space_group(nsg)), reference.at(nsg)) << "group " << nsg;
  }
}

}  // namespace
}  // namespace talvo
