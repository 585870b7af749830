// The built-in X-ray and neutron scattering tables and their look-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "kernel/tables/neutron_scattering_lengths.h"
#include "kernel/tables/xray_form_factors.h"
#include "kernel/upform.h"
#include "kernel/upform_n.h"
#include "structure_test_support.h"

namespace talvo {
namespace {

// Checks the built-in X-ray and neutron tables in two ways: entry by entry against name lists kept
// here, and through the look-ups upform and upform_n, which copy an entry into a record or into
// the caller's variables. The lists hold trimmed names, while the tables and look-ups use names
// blank-filled to four characters, so pad4 stands between them; it needs a name of at most four
// characters, since the unsigned 4 - size would wrap on a longer one. List order is table order,
// so one index serves both. Values are compared exactly, because they should pass through without
// arithmetic.
std::string pad4(const std::string& s) { return s + std::string(4 - s.size(), ' '); }

// Indexed by atomic number minus one: entry 25 is Fe, Z = 26, and the last, entry 97, is Cf, Z =
// 98. A gap or swap here would shift the element expected for the X-ray entries behind it.
const char* const kElements[] = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Th",
    "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf"};

// The element symbol in front of a charge ("Fe2+") or valence suffix
// ("Cval", "Siv", "Siva").
std::string element_of(const std::string& name) {
  // The valence suffixes are letters, so the loop below would return "Cval" or "Siva" whole; these
  // names have to be caught first.
  if (name == "Cval") return "C";
  if (name == "Siv" || name == "Siva") return "Si";
  std::string e;
  for (char ch : name) {
    // Stops at the first digit or sign, so "Fe2+" gives "Fe" and "H1-" gives "H". The cast is
    // needed because isalpha is undefined for negative char values.
    if (!std::isalpha(static_cast<unsigned char>(ch))) break;
    e += ch;
  }
  return e;
}

// The forms of one element stand together, which IonsShareTheirElementsData relies on. Silicon has
// no plain "Si" entry: its group starts with "Siv".
const std::vector<std::string> kXrayNames = {
    "H", "H1-", "He", "Li", "Li1+", "Be", "Be2+", "B", "C", "Cval", "N", "O", "O1-", "F", "F1-",
    "Ne", "Na", "Na1+", "Mg", "Mg2+", "Al", "Al3+", "Siv", "Siva", "Si4+", "P", "S", "Cl",
    "Cl1-", "Ar", "K", "K1+", "Ca", "Ca2+", "Sc", "Sc3+", "Ti", "Ti2+", "Ti3+", "Ti4+", "V",
    "V2+", "V3+", "V5+", "Cr", "Cr2+", "Cr3+", "Mn", "Mn2+", "Mn3+", "Mn4+", "Fe", "Fe2+",
    "Fe3+", "Co", "Co2+", "Co3+", "Ni", "Ni2+", "Ni3+", "Cu", "Cu1+", "Cu2+", "Zn", "Zn2+",
    "Ga", "Ga3+", "Ge", "Ge4+", "As", "Se", "Br", "Br1-", "Kr", "Rb", "Rb1+", "Sr", "Sr2+", "Y",
    "Y3+", "Zr", "Zr4+", "Nb", "Nb3+", "Nb5+", "Mo", "Mo3+", "Mo5+", "Mo6+", "Tc", "Ru", "Ru3+",
    "Ru4+", "Rh", "Rh3+", "Rh4+", "Pd", "Pd2+", "Pd4+", "Ag", "Ag1+", "Ag2+", "Cd", "Cd2+",
    "In", "In3+", "Sn", "Sn2+", "Sn4+", "Sb", "Sb3+", "Sb5+", "Te", "I", "I1-", "Xe", "Cs",
    "Cs1+", "Ba", "Ba2+", "La", "La3+", "Ce", "Ce3+", "Ce4+", "Pr", "Pr3+", "Pr4+", "Nd",
    "Nd3+", "Pm", "Pm3+", "Sm", "Sm3+", "Eu", "Eu2+", "Eu3+", "Gd", "Gd3+", "Tb", "Tb3+", "Dy",
    "Dy3+", "Ho", "Ho3+", "Er", "Er3+", "Tm", "Tm3+", "Yb", "Yb2+", "Yb3+", "Lu", "Lu3+", "Hf",
    "Hf4+", "Ta", "Ta5+", "W", "W6+", "Re", "Os", "Os4+", "Ir", "Ir3+", "Ir4+", "Pt", "Pt2+",
    "Pt4+", "Au", "Au1+", "Au3+", "Hg", "Hg1+", "Hg2+", "Tl", "Tl1+", "Tl3+", "Pb", "Pb2+",
    "Pb4+", "Bi", "Bi3+", "Bi5+", "Po", "At", "Rn", "Fr", "Ra", "Ra2+", "Ac", "Ac3+", "Th",
    "Th4+", "Pa", "U", "U3+", "U4+", "U6+", "Np", "Np3+", "Np4+", "Np6+", "Pu", "Pu3+", "Pu4+",
    "Pu6+", "Am", "Cm", "Bk", "Cf"};

// One name per element from Z = 1 to 92, without ions, so the position alone gives the atomic
// number.
const std::vector<std::string> kNeutronNames = {
    "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne",  "Na", "Mg", "Al", "Siv", "P",
    "S",  "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn",  "Fe", "Co", "Ni", "Cu",  "Zn",
    "Ga", "Ge", "As", "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr",  "Nb", "Mo", "Tc", "Ru",  "Rh",
    "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",  "Xe", "Cs",  "Ba", "La", "Ce", "Pr",  "Nd",
    "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb",  "Lu", "Hf", "Ta", "W",   "Re",
    "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At",  "Rn", "Fr", "Ra", "Ac",  "Th",
    "Pa", "U"};

TEST(XrayTable, NamesInOrderWithTheirAtomicNumbers) {
  // Fatal on a mismatch, since the loop indexes the list up to the table size and would run past
  // the end of a shorter list.
  ASSERT_EQ(kXrayNames.size(), static_cast<std::size_t>(kXrayTableSize));
  for (int i = 0; i < kXrayTableSize; ++i) {
    const std::string& name = kXrayNames[i];
    EXPECT_EQ(xray_scattering_table[i].name, pad4(name)) << i;
    // Ties the number to the name independently of the table: "Fe3+" is cut to "Fe", which must be
    // the element at z - 1 = 25.
    EXPECT_EQ(kElements[xray_scattering_table[i].z - 1], element_of(name)) << name;
  }
}

TEST(XrayTable, UpformFindsEveryName) {
  intensity_data d;
  testing::size_record(d, 1, 1);
  d.anode = "Cu";
  for (int i = 0; i < kXrayTableSize; ++i) {
    int nor = 0;
    upform(d, pad4(kXrayNames[i]), 0, nor);
    // Fatal because the record is shared by the whole loop: an error flag left set by one name
    // would be blamed on the names after it.
    ASSERT_EQ(d.errflag, 0) << kXrayNames[i];
    EXPECT_EQ(nor, xray_scattering_table[i].z);
    EXPECT_EQ(d.formfa[0][0], xray_scattering_table[i].a[0]);
  }
}

// An ion or valence form carries the high-angle coefficients and the
// dispersion terms of its element; the s-limit is 1.5 for seven ions.
TEST(XrayTable, IonsShareTheirElementsData) {
  const std::vector<std::string> short_limit = {"O1-", "F1-", "Sc3+", "Ti2+", "Ti3+", "Ti4+", "V3+"};
  const XrayScatteringEntry* first = nullptr;
  for (int i = 0; i < kXrayTableSize; ++i) {
    const XrayScatteringEntry& e = xray_scattering_table[i];
    // The first entry of each run of equal z becomes the reference for that run: Fe2+ and Fe3+ are
    // compared with Fe, Siva and Si4+ with Siv. An entry moved away from its group would start a
    // new run and escape the comparison.
    if (first == nullptr || first->z != e.z) first = &e;
    EXPECT_EQ(e.p, first->p) << kXrayNames[i];
    EXPECT_EQ(e.disp, first->disp) << kXrayNames[i];
    bool is_short = std::find(short_limit.begin(), short_limit.end(), kXrayNames[i]) != short_limit.end();
    EXPECT_EQ(e.slimit, is_short ? 1.5f : 2.0f) << kXrayNames[i];
  }
}

// One expected entry in the order upform fills formfa: a goes to places 0 to 8 as coefficient and
// exponent pairs with the constant last, p to 9 to 12, slimit to 13. The dispersion pairs go to
// fjs and fj2s instead.
struct XrayRow {
  const char* name;
  std::array<float, 9> a;   // all zero: not checked
  std::array<float, 4> p;
  std::array<float, 6> disp;  // Cu f' f'', Mo f' f'', Ag f' f''
  float slimit;
};

// The three Fe rows leave a and p empty and repeat the same six dispersion values, so they test
// that the charge makes no difference to dispersion.
const XrayRow kXrayRows[] = {
    {"H   ", {0.489918f, 20.6593f, 0.262003f, 7.74039f, 0.196767f, 49.5519f, 0.049879f, 2.20159f, 0.001305f},
     {-100.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0, 0, 0}, 2.0f},
    {"C   ", {2.31f, 20.8439f, 1.02f, 10.2075f, 1.5886f, 0.5687f, 0.865f, 51.6512f, 0.2156f},
     {1.7056f, -1.5676f, 1.1893f, -0.42715f}, {0.0181f, 0.0091f, 0.0033f, 0.0016f, 0.0015f, 0.0009f}, 2.0f},
    {"O1- ", {4.1916f, 12.8573f, 1.63969f, 4.17236f, 1.52673f, 47.0179f, -20.307f, -0.01404f, 21.9412f},
     {1.3053f, -0.83742f, -0.16738f, 0.475f}, {0.0492f, 0.0322f, 0.0106f, 0.0060f, 0.0056f, 0.0036f}, 1.5f},
    {"Cf  ", {36.9185f, 0.437533f, 25.1995f, 3.00775f, 18.3317f, 12.4044f, 4.24391f, 83.7881f, 13.2674f},
     {4.1421f, -0.73977f, 0.93342f, -0.62981f}, {-5.5545f, 16.7428f, -6.6561f, 5.0785f, -6.4144f, 8.1930f}, 2.0f},
    {"Fe  ", {}, {}, {-1.1336f, 3.1974f, 0.3463f, 0.8444f, 0.2886f, 0.5448f}, 2.0f},
    {"Fe2+", {}, {}, {-1.1336f, 3.1974f, 0.3463f, 0.8444f, 0.2886f, 0.5448f}, 2.0f},
    {"Fe3+", {}, {}, {-1.1336f, 3.1974f, 0.3463f, 0.8444f, 0.2886f, 0.5448f}, 2.0f},
};

TEST(XrayTable, PublishedRowsThroughUpform) {
  const char* anodes[] = {"Cu", "Mo", "Ag"};
  for (const XrayRow& row : kXrayRows) {
    for (int r = 0; r < 3; ++r) {
      intensity_data d;
      // Two types are sized and the second is filled, so a look-up that ignored its type index
      // would show up.
      testing::size_record(d, 2, 1);
      d.anode = anodes[r];
      int nor = -1;
      upform(d, row.name, 1, nor);
      ASSERT_EQ(d.errflag, 0);
      const std::array<float, 14>& f = d.formfa[1];
      // The first exponent serves as the marker for a filled row; when it is zero, both a and p
      // are skipped.
      if (row.a[1] != 0.0f) {
        for (int k = 0; k < 9; ++k) EXPECT_EQ(f[k], row.a[k]) << row.name << " column " << k + 1;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(f[9 + k], row.p[k]) << row.name << " column " << k + 10;
      }
      EXPECT_EQ(f[13], row.slimit) << row.name;
      // r picks the anode's pair: for Mo, r = 1 reads disp[2] and disp[3], which for Fe are 0.3463
      // and 0.8444.
      EXPECT_EQ(d.fjs[1], row.disp[2 * r]) << row.name << ' ' << anodes[r];
      EXPECT_EQ(d.fj2s[1], row.disp[2 * r + 1]) << row.name << ' ' << anodes[r];
      EXPECT_EQ(d.fjs[0], 0.0f);  // other types untouched
    }
  }
}

TEST(XrayTable, OtherRadiationKeepsTypedDispersion) {
  intensity_data d;
  testing::size_record(d, 1, 1);
  // Matches none of the three tabulated anodes, so the dispersion set beforehand must survive,
  // while the atomic number and form factor coefficients are still filled in.
  d.anode = "dl";
  d.fjs[0] = -0.5f;
  d.fj2s[0] = 1.25f;
  int nor = 0;
  upform(d, "Fe  ", 0, nor);
  EXPECT_EQ(nor, 26);
  EXPECT_EQ(d.fjs[0], -0.5f);
  EXPECT_EQ(d.fj2s[0], 1.25f);
  EXPECT_EQ(d.formfa[0][0], 11.7695f);
}

TEST(NeutronTable, NamesInOrderOfAtomicNumber) {
  ASSERT_EQ(kNeutronNames.size(), static_cast<std::size_t>(kNeutronTableSize));
  for (int i = 0; i < kNeutronTableSize; ++i) {
    EXPECT_EQ(neutron_scattering_lengths[i].name, pad4(kNeutronNames[i]));
    EXPECT_EQ(neutron_scattering_lengths[i].z, i + 1);
    // Radium, Z = 88, lies inside this range but does have a length.
    const bool none = i + 1 == 84 || i + 1 == 85 || i + 1 == 86 || i + 1 == 87 || i + 1 == 89;
    EXPECT_EQ(neutron_scattering_lengths[i].known, !none) << kNeutronNames[i];
    if (!none) {
      // A length of 0 on entry to upform_n means that none was typed, so a known entry of 0 could
      // not be told from a missing one.
      EXPECT_NE(neutron_scattering_lengths[i].b, 0.0f) << kNeutronNames[i];
    }
  }
}

TEST(NeutronTable, PublishedValuesThroughUpformN) {
  const std::pair<const char*, float> rows[] = {
      {"H   ", -3.739f}, {"Li  ", -1.90f}, {"B   ", 5.30f},   {"C   ", 6.646f},  {"N   ", 9.36f},
      {"O   ", 5.803f},  {"Siv ", 4.149f}, {"Ti  ", -3.438f}, {"V   ", -0.3824f}, {"Fe  ", 9.54f},
      {"Co  ", 2.5f},    {"Ni  ", 10.3f},  {"Cu  ", 7.718f},  {"Mo  ", 6.95f},   {"Ag  ", 5.922f},
      {"Gd  ", 9.5f},    {"Pb  ", 9.4017f}, {"Ra  ", 10.0f},  {"U   ", 8.417f}};
  for (const auto& [name, b_expected] : rows) {
    intensity_data d;
    int nor = 0;
    // Zero asks for the table value; a nonzero start would be kept, as TypedLengthWins shows.
    float b = 0.0f;
    upform_n(d, name, nor, b);
    EXPECT_EQ(d.errflag, 0);
    EXPECT_EQ(b, b_expected) << name;
    EXPECT_EQ(neutron_scattering_lengths[nor - 1].name, name);
  }
}

TEST(NeutronTable, UpformNFindsEveryName) {
  for (int i = 0; i < kNeutronTableSize; ++i) {
    intensity_data d;
    // The five elements without a length write a message, so the record needs an open listing
    // here. They still pass: errflag stays 0 and b stays 0, which must equal the table's entry.
    testing::MemoryListing listing;
    d.out = listing.file();
    int nor = 0;
    float b = 0.0f;
    upform_n(d, pad4(kNeutronNames[i]), nor, b);
    EXPECT_EQ(d.errflag, 0);
    EXPECT_EQ(nor, i + 1);
    EXPECT_EQ(b, neutron_scattering_lengths[i].b);
  }
}

TEST(NeutronTable, TypedLengthWins) {
  intensity_data d;
  int nor = 0;
  // Close to the tabulated 9.54 but different, so an overwrite is noticed; the atomic number must
  // be looked up all the same.
  float b = 9.45f;
  upform_n(d, "Fe  ", nor, b);
  EXPECT_EQ(nor, 26);
  EXPECT_EQ(b, 9.45f);
  EXPECT_EQ(d.errflag, 0);
}

}  // namespace
}  // namespace talvo
