// The crystal and parameter report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "run_deck.h"

namespace talvo {
namespace {

using testing::run_deck;
using testing::run_deck_into;
using testing::scratch_dir;

// A chemical-symbol line: symbol in columns 1-4, f' in 5-14, f'' in 15-24,
// the U-ij flag in column 25.
std::string symbol_line(const char* name, const char* fp, const char* fpp, const char* flag) {
  // The four fields take 4 + 10 + 10 + 1 = 25 characters plus the terminator. The widths are
  // minimums: shorter text is padded to keep the columns, and an empty flag becomes a blank in
  // column 25, but a longer name would push the later fields out of place.
  char line[40];
  std::snprintf(line, sizeof line, "%-4s%10s%10s%1s", name, fp, fpp, flag);
  return line;
}

// A cubic cell of 4 Angstrom with one typed operator (the identity), so
// that the report is short and easy to check by hand.
struct CubicDeck {
  // Empty until the fixture fills it in; text() writes it as the second line of the deck.
  std::string plot;
  std::string radiation = "Cu";
  // Three indices, then modulus and phase in degrees of the structure factor. A modulus of zero
  // makes the run calculate both from the atoms; tests that give a value there get it used
  // instead.
  std::string primary = "2 2 2 0. 0. -1. 1.";
  // Zero dispersion terms together with the tube name "Cu" make the run take its built-in values
  // for f' and f''.
  std::string symbols = symbol_line("Siv", "0.", "0.", "0");
  std::vector<std::string> atoms = {"1 1 0 0 0 0.002 0.002 0.002 0 0 0"};
  // The third value is the crystal radius in units of 1e-4 cm: 100 means 0.01 cm, the radius
  // behind the cross-section checked below.
  std::string crystal = "0.1 0.1 100 1 0.1";
  std::string cell = "4.0 4.0 4.0 90 90 90";
  std::string text() const {
    std::string s = "Cubic test\n" + plot + "\n" + cell + "\n" + radiation + "\n" + crystal +
                    "\n-10 10 10 0 1 0\n231 " + std::to_string(atoms.size()) +
                    " 1\n2 1  0 1 0 0  0 0 1 0  0 0 0 1\n" + symbols + "\n";
    for (const auto& a : atoms) s += a + "\n";
    return s + primary + "\n";
  }
};

// Gives each test its own scratch folder and a fresh default deck. Tests change single fields of
// deck_ and call run, and those changes last for later runs within the same test.
class CrystalReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir();
    // The plot goes into the scratch folder, so TearDown removes it together with the folder.
    deck_.plot = (dir_ / "p.ps").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Runs the deck into a new record, so that no value of an earlier run can pass for a result of
  // this one. The listing, with its clock masked, is handed out only if a string is given.
  std::unique_ptr<intensity_data> run(const CubicDeck& deck, std::string* listing = nullptr) {
    auto d = std::make_unique<intensity_data>();
    std::string l = testing::mask_clock(run_deck_into(*d, deck.text()));
    if (listing != nullptr) *listing = l;
    return d;
  }
  std::filesystem::path dir_;
  CubicDeck deck_;
};

TEST_F(CrystalReportTest, CubicCellAndPrimary) {
  std::string listing;
  auto d = run(deck_, &listing);
  EXPECT_FLOAT_EQ(d->vcell, 64.0f);
  EXPECT_FLOAT_EQ(d->astar, 0.25f);
  EXPECT_NEAR(d->alphastar, 90.0f, 1e-4);
  EXPECT_NEAR(d->g12, 0.0f, 1e-7);
  EXPECT_NEAR(d->g23, 0.0f, 1e-7);
  // For a cubic cell d = a / sqrt(h² + k² + l²), here 4 / sqrt(12) = 1.1547, and sin(theta)/lambda
  // is 1 / (2d) = 0.4330.
  EXPECT_NEAR(d->dprim, 4.0f / std::sqrt(12.0f), 1e-6);
  EXPECT_NEAR(d->stlp, std::sqrt(12.0f) / 8.0f, 1e-6);
  // The factor is 1000 / 64 = 15.625 times 4.3413, about 67.83.
  EXPECT_FLOAT_EQ(d->extc, (1000.0f / 64.0f) * (1.540598f * 2.81793809f));
  EXPECT_FLOAT_EQ(d->xsect, 0.01f * 0.01f * 3.14159274f);
  // One atom at the origin, no symmetry: F(2 2 2) = (f0 + f' + i f'') T,
  // with the built-in dispersion terms of the Cu tube.
  const float f = 9.675f + 0.2547f;   // f0 near s = 0.433 is about 9.
  // A loose bracket, from 4.96 to 9.93, that catches a wrong order of magnitude without fixing the
  // interpolated scattering factor.
  EXPECT_GT(d->fprim, 0.5f * f);
  EXPECT_LT(d->fprim, f);
  // The temperature factor, exp(-12 * 0.002) = 0.976, scales real and imaginary part alike, but
  // here it is contained only in fprim. The expected angle is therefore about 2.4 percent too
  // large, less than 0.1 degree, which the tolerance covers.
  EXPECT_NEAR(d->phideg, std::atan2(0.3302f, d->fprim) * 57.2957802f, 0.2f);
  // Exact equality holds because the degrees are expected to be this very 32-bit product.
  EXPECT_EQ(d->phideg, d->phip * 57.2957802f);
  const std::string lattice =
      "\n\n Lattice constants input by the user:\n"
      "    4.0000    4.0000    4.0000       90.00     90.00     90.00\n"
      " Volume:     64.0000\n\n"
      " Reciprocal lattice constants:\n"
      "    0.2500    0.2500    0.2500       90.00     90.00     90.00\n"
      " Reciprocal volume:    0.015625\n";
  EXPECT_NE(listing.find(lattice), std::string::npos) << listing;
  // U follows from beta as beta / (2 pi² a*²): 0.002 / (19.739 * 0.0625) = 0.001621.
  const std::string atom =
      "\n Atomic position and temperature parameters (beta-ij are input by the user):\n"
      "\n Siv  1.000000    0.000000  0.000000  0.000000\n"
      " beta:  0.002000  0.002000  0.002000  0.000000  0.000000  0.000000\n"
      " u   :  0.001621  0.001621  0.001621  0.000000  0.000000  0.000000\n";
  EXPECT_NE(listing.find(atom), std::string::npos) << listing;
  // icent = 2, one operator, no centring: 2 * 1 * 1 * (1/2) = 1 atom.
  EXPECT_NE(listing.find("\n Siv :  1 atoms with atomic number 14\n\n f':  0.2547     f'':  0.3302\n"),
            std::string::npos);
  EXPECT_NE(listing.find("\n 13.998 12.134  9.675  8.230  7.201  6.240  5.314  4.472  3.750  3.162\n"),
            std::string::npos);
  EXPECT_NE(listing.find("\n F000:   14.00\n"), std::string::npos) << listing;
}

TEST_F(CrystalReportTest, PrimaryOutsideTheEwaldSphere) {
  // The sine of the Bragg angle would be 1.5406 * sqrt(300) / 8 = 3.34, so no reflection is
  // possible at this wavelength.
  deck_.primary = "10 10 10 0. 0. -1. 1.";
  std::string listing;
  run(deck_, &listing);
  const std::string msg =
      "\n\n\n The wavelength is to large\n the primary reflection is outside of the Ewald-sphere !!\n";
  // Without this check a shorter listing would make the unsigned subtraction wrap round and substr
  // throw. Comparing the tail shows that the message is the last thing printed and the run ended
  // there.
  ASSERT_GE(listing.size(), msg.size());
  EXPECT_EQ(listing.substr(listing.size() - msg.size()), msg);
}

TEST_F(CrystalReportTest, LargeDeckStructureFactorGivesTheProvisionalBox) {
  deck_.primary = "2 2 2 2.5 30. -1. 1.";
  std::string listing;
  auto d = run(deck_, &listing);
  // The modulus is taken from the deck unchanged. The phase goes from degrees to radians and back,
  // so it is compared as 32-bit reals with a small tolerance.
  EXPECT_EQ(d->fprim, 2.5f);
  EXPECT_FLOAT_EQ(d->phideg, 30.0f * 0.0174532998f * 57.2957802f);
  // Every line of the box is 76 characters wide: the empty ones are two stars, 72 blanks and two
  // stars.
  const std::string stars(76, '*');
  const std::string empty = "**" + std::string(72, ' ') + "**";
  const std::string box =
      "\n\n" + stars + "\n" + stars + "\n" + empty + "\n" +
      "**    The structure factor of the primary reflection is larger than 2!    **\n"
      "**    This part of TALVO-xx is in work!                                   **\n"
      "**    Only provisional results are obtained!                              **\n"
      "**    Calculation without interference term, (nnn = 0) is recommended!    **\n" +
      empty + "\n" + empty + "\n" + stars + "\n" + stars + "\n\n\n";
  EXPECT_NE(listing.find(box), std::string::npos) << listing;
  // The run also overwrites the title in the record, so the user's own title is gone after such a
  // run.
  EXPECT_EQ(d->title,
            "       P r o v i s i o n a l    output  of  TALVO-xx  for  F-prim > 2  !!!      ");
}

TEST_F(CrystalReportTest, TinyDeckStructureFactorHasNoPhase) {
  // The deck asks for 45 degrees, but with so small a modulus the given phase is dropped and both
  // angles become exactly zero.
  deck_.primary = "2 2 2 0.0005 45. -1. 1.";
  auto d = run(deck_);
  EXPECT_EQ(d->phip, 0.0f);
  EXPECT_EQ(d->phideg, 0.0f);
}

TEST_F(CrystalReportTest, EachAtomListsItsOwnU) {
  // The flag 1 in column 25 declares the atom values as U instead of beta; the run then calculates
  // beta and lists both.
  deck_.symbols = symbol_line("Siv", "0.", "0.", "1");
  // The two atoms share no nonzero displacement value, so a report that repeated the first atom's
  // numbers for the second would fail.
  deck_.atoms = {"1 0.5 0 0 0 0.01 0.02 0.03 0 0 0", "1 0.5 0.5 0.5 0.5 0.04 0.05 0.06 0.001 0 0"};
  std::string listing;
  run(deck_, &listing);
  EXPECT_NE(listing.find(" u   :  0.010000  0.020000  0.030000  0.000000  0.000000  0.000000\n"),
            std::string::npos);
  EXPECT_NE(listing.find(" u   :  0.040000  0.050000  0.060000  0.001000  0.000000  0.000000\n"),
            std::string::npos);
  // beta = 2 pi^2 U a*^2 with a* = 0.25.
  EXPECT_NE(listing.find(" beta:  0.012337  0.024674  0.037011  0.000000  0.000000  0.000000\n"),
            std::string::npos) << listing;
}

TEST_F(CrystalReportTest, DispersionCorrectedAbsorptionOnlyWhenEveryTypeHasFpp) {
  // With the wavelengths typed as numbers a zero f'' stays zero, unlike in a run for the named
  // tube. That is how nofpp can become 1 here.
  deck_.radiation = "1.540598 0.000306 1.0 1.544426 0.000413 0.5";
  deck_.symbols = symbol_line("Siv", "0.25", "0.", "");
  std::string listing;
  auto d = run(deck_, &listing);
  EXPECT_EQ(d->nofpp, 1);
  EXPECT_EQ(listing.find("dispersion correction"), std::string::npos);
  deck_.symbols = symbol_line("Siv", "0.25", "0.33", "");
  // The assignment replaces the record of the first run and the call overwrites its listing, so
  // the checks below see only the run with f'' given.
  d = run(deck_, &listing);
  EXPECT_EQ(d->nofpp, 0);
  // mu = 2 extc B(000) with B(000) = f'' of the one atom of the cell.
  EXPECT_FLOAT_EQ(d->mulin, (d->extc + d->extc) * 0.33f);
  EXPECT_NE(listing.find(" Linear absorption coefficient (dispersion correction) :"),
            std::string::npos);
}

TEST_F(CrystalReportTest, AbsorptionWarningAbove31Point5) {
  // mu R with the tabulated absorption of silicon: choose the radius so that
  // mu R lands on either side of the limit.
  deck_.radiation = "1.540598 0.000306 1.0 1.544426 0.000413 0.5";
  deck_.symbols = symbol_line("Siv", "0.25", "0.", "");
  // This run with the default radius only supplies the absorption coefficient, which does not
  // depend on the crystal's size.
  auto d = run(deck_);
  const float mu = d->mulin;
  const std::string warn =
      "\n\n mue*radius is greater than 31.5,\n the absorption factor cannot be calculated\n"
      " the absorption factor is set to 1.\n\n\n";
  for (float target : {31.4f, 31.6f}) {
    char line[64];
    // The radius in cm is target / mu, and the factor 1.0e4 turns it into the unit of the deck.
    // Rounding to three decimals shifts mu R far less than the 0.1 between each target and the
    // limit.
    std::snprintf(line, sizeof line, "0.1 0.1 %.3f 1 0.1", target / mu * 1.0e4);
    deck_.crystal = line;
    std::string listing;
    d = run(deck_, &listing);
    // The warning must agree with the record's own mur. The next check then makes sure that each
    // run fell on its intended side of 31.5, since the first would also hold if both landed on the
    // same side.
    EXPECT_EQ(listing.find(warn) != std::string::npos, d->mur > 31.5f) << target;
    EXPECT_EQ(d->mur > 31.5f, target > 31.5f);
  }
}

TEST_F(CrystalReportTest, NeutronReport) {
  deck_.radiation = "3 1.0 0.01";
  // The f'' field is left blank here, and the padding still puts the flag in column 25.
  deck_.symbols = symbol_line("Siv", "0.", "", "0");
  std::string listing;
  auto d = run(deck_, &listing);
  EXPECT_NE(listing.find("\n Siv : 1.00 atoms with atomic number 14, coherent scattering length:  4.1490\n"),
            std::string::npos) << listing;
  EXPECT_NE(listing.find("\n\n Density   :"), std::string::npos);
  EXPECT_EQ(d->mulin, 0.0f);
  // The cell holds one atom, so F(000) equals its scattering length of 4.149.
  EXPECT_FLOAT_EQ(d->f000, 4.149f);
}

TEST_F(CrystalReportTest, ImpossibleCellOrPrimary) {
  const std::string cell_msg =
      "\n\nthe lattice constants describe no unit cell: check the third line of the input-file\n";
  // The last two: volumes beyond the range of 32-bit reals (1e39 and 1e-60).
  for (const char* cell : {"4 4 4 120 120 120", "0 4 4 90 90 90", "4 4 -4 90 90 90",
                           "1e13 1e13 1e13 90 90 90", "1e-20 1e-20 1e-20 90 90 90"}) {
    deck_.cell = cell;
    std::string listing;
    run(deck_, &listing);
    ASSERT_GE(listing.size(), cell_msg.size());
    EXPECT_EQ(listing.substr(listing.size() - cell_msg.size()), cell_msg) << cell;
    EXPECT_EQ(listing.find("nan"), std::string::npos);
  }
  // The fields of deck_ keep their values between runs, so the valid cell has to be put back.
  // Otherwise the cell message would come before the one about the primary reflection.
  deck_.cell = "4.0 4.0 4.0 90 90 90";
  deck_.primary = "0 0 0 0. 0. -1. 1.";
  std::string listing;
  run(deck_, &listing);
  const std::string msg =
      "\n\nthe primary reflection 0 0 0 is not a reflection: check the primary reflection line of "
      "the input-file\n";
  ASSERT_GE(listing.size(), msg.size());
  EXPECT_EQ(listing.substr(listing.size() - msg.size()), msg);
}

// Values whose products leave the range of 32-bit reals end the run with a
// message naming the line to check, never with a NaN or an infinity.
TEST_F(CrystalReportTest, ValuesBeyondTheRangeOfReals) {
  const std::string cell = "the lattice constants describe no unit cell: check the third line of the input-file";
  const std::string waves = "the wavelengths must be positive: check the fourth line of the input-file";
  const std::string displacements =
      "displacement parameters out of range in the atom parameter lines of the input-file";
  const std::string occupancy =
      "occupancy factor out of range in the atom parameter lines of the input-file";
  const std::string density =
      "density or absorption coefficient out of range: check the lattice constants, the "
      "wavelengths and the occupancy factors of the input-file";
  const std::string intensities =
      "the calculated intensities are beyond the range of the reals: check the fifth line and the "
      "primary reflection line of the input-file and the reference reflections of the scan file";
  // Supplies the default fields for the cases below, so that each row shows only what it changes.
  const CubicDeck plain;
  struct Case {
    std::string cell, radiation, symbols, atom, message;
    // Being last and having a default, this field can be left out of a row; only the final case
    // sets it.
    std::string primary = CubicDeck{}.primary;
  };
  const std::string u_flag = symbol_line("Siv", "0.", "0.", "1");
  // The first volume, 1e30, is in range, but a* = 1e30 has a square that is not. With a 400
  // Angstrom edge a beta of 3e38 fits a real while its U, about 2.4e42, does not. The tiny cell
  // passes the cell check with 6.4e-38, yet 28 / 6.4e-38 = 4.4e38 overflows; its wavelengths are
  // equally small to keep the primary reflection inside the Ewald sphere.
  const Case cases[] = {
      {"1e-30 1e30 1e30 90 90 90", "Cu", plain.symbols, plain.atoms[0], cell},
      {plain.cell, "0 0.001 1 1.5 0.001 0.5", plain.symbols, plain.atoms[0], waves},
      {plain.cell, "1.5 0.001 1 -1e38 0.001 0.5", plain.symbols, plain.atoms[0], waves},
      {plain.cell, "3 0 0.01", plain.symbols, plain.atoms[0], waves},
      {plain.cell, "Cu", u_flag, "1 1 0 0 0 0.002 1e38 0.002 0 0 0", displacements},
      {"400 400 400 90 90 90", "Cu", plain.symbols, "1 1 0 0 0 0.002 0.002 0.002 0 3e38 0",
       displacements},
      {plain.cell, "Cu", plain.symbols, "1 3e9 0 0 0 0.002 0.002 0.002 0 0 0", occupancy},
      {"4e-13 4e-13 4e-13 90 90 90", "1e-13 0.001 1 1.1e-13 0.001 0.5", plain.symbols,
       plain.atoms[0], density},
      // A given structure-factor modulus whose square overflows.
      {plain.cell, "Cu", plain.symbols, plain.atoms[0], intensities, "2 2 2 1e30 0. -1. 1."},
  };
  for (const auto& c : cases) {
    // Every field a case can vary is assigned again, so nothing of the previous row remains.
    deck_.cell = c.cell;
    deck_.radiation = c.radiation;
    deck_.symbols = c.symbols;
    deck_.atoms = {c.atom};
    deck_.primary = c.primary;
    std::string listing;
    run(deck_, &listing);
    // The messages are stored bare; the blank line before and the newline after belong to the
    // exact end of the listing.
    const std::string tail = "\n\n" + c.message + "\n";
    ASSERT_GE(listing.size(), tail.size());
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;
    EXPECT_EQ(listing.find("NaN"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Inf"), std::string::npos) << listing;
  }
}

}  // namespace
}  // namespace talvo
