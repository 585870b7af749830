// The pass listing, character for character.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simulation/pass_listing.h"
#include "tests/structure_test_support.h"

namespace talvo {
namespace {

// Builds the record the tests share. Its values are those kHead and kStatistics spell out, so a
// change here needs the same change in those strings. The event table, nlist and, where it
// matters, pass are left to each test.
std::unique_ptr<intensity_data> listed_record() {
  auto d = std::make_unique<intensity_data>();
  d->hp = d->kp = d->lp = 2;
  // Printed to five decimals, so 1.540598 appears as 1.54060 and dlam 0.000306 as 0.00031.
  d->lam = 1.540598f;
  d->dlam = 0.000306f;
  d->div_par = d->div_norm = 0.05f;
  d->mosaic = 0.005f;
  d->rblock = 5;
  d->hmax = d->kmax = d->lmax = 7;
  d->ref = {-1, 1, 0};
  d->psid = 0;
  d->pass_frame.thpdeg = 28.4418f;
  d->dprim = 1.56781f;
  d->fprim = 12.345f;
  d->pass_frame.iprim = 1234.567f;
  d->iprim_obs = 987.654f;
  d->sig_iprim_obs = 12.34f;
  d->psi_ip1 = -1;
  d->psi_ip2 = 1;
  // In radians: 0.5 is listed as 28.65 degrees.
  d->phip = 0.5f;
  d->pass_frame.lorp = 1.19f;
  d->pass_frame.absp = 11.38f;
  // A positive threshold is what lets the rows be listed; zero ends the table after its head.
  d->drumin = 0.5f;
  // The scan range that decides which rows are printed: psi 32 and -31 fall outside it.
  d->psia = -30;
  d->psie = 30;
  d->nev360 = 1500;
  d->pass_frame.nprager = 1506;
  return d;
}

// Only psi, the direction and one phase vary between rows; everything else is constant, so a
// difference between printed rows comes from these three arguments.
EventRecord row(float psi, float pos, float phis) {
  EventRecord r;
  r.hs = 1;
  r.ks = 5;
  r.ls = 3;
  r.fsec = 30.04f;
  r.phis = phis;
  r.ths = 0.5f;
  r.hc = 1;
  r.kc = -3;
  r.lc = -1;
  r.fcoup = 45.7f;
  r.phic = 1.0f;
  r.thc = 0.25f;
  // Expected in the listing at five times the stored values: 2.0 as 10.00 and 0.5 as 2.50 below.
  r.iumw = 2.0f;
  r.iauf = 0.5f;
  r.p12 = 0.52f;
  // Listed as its reciprocal, 4 giving 0.25.
  r.absc = 4;
  r.pos = pos;
  r.fwhm = 0.2f;
  r.halfw = 11.83f;
  r.psi = psi;
  r.beta = psi / 100;   // the plot fields, told apart by psi
  // Repeats the direction so that two rows of equal psi, and hence equal beta, can still be told
  // apart in the plot copy.
  r.extflag = pos;
  return r;
}

const std::string kHead =
    "\n"
    "\n"
    "                    *** Multiple diffraction events ***\n"
    "\n"
    "           calculated for the primary reflection:  2  2  2\n"
    "\n"
    " wavelength        : 1.54060\n"
    " deltalambda/lambda: 0.00031\n"
    "\n"
    " divergence of the primary beam\n"
    " parallel to the scattering plane of the primary reflection:0.0500\n"
    " normal   to the scattering plane of the primary reflection:0.0500\n"
    "\n"
    " mosaic spread (degrees)  :  0.005\n"
    " mosaic block radius (mue):   5.00\n"
    " Maximum possible h, k, l  :    7    7    7\n"
    " Reference direction       : -1.0  1.0  0.0   \n"
    " Psi=0 difference between diffractometer and reference direction: PsiD =    0.00\n"
    "\n"
    "\n"
    " theta                of the primary reflection:  28.44\n"
    " Interplanar spacing  of the primary reflection: 1.5678\n"
    " fcalc                of the primary reflection:  12.35\n"
    " calculated intensity of the primary reflection:     1234.57\n"
    " measured intensity   of the primary reflection:      987.65 +/-    12.34  in the "
    "psi-interval:    -1.000     1.000\n"
    " phase                of the primary reflection:  28.65\n"
    " Lorentz-factor       of the primary reflection:   1.19\n"
    " absorption factor    of the primary reflection:  11.38\n"
    " FWHM (theta-scan)    of the primary reflection:  0.066\n"
    " Darwin-width         of the monochromator     :0.00000\n"
    "\n"
    "\n"
    " Multiple diffraction-events with intensity greater than    0.5000\n"
    "\n"
    "   H   K   L      F     phi  THETA   H   K   L      F     phi  THETA      Italvo      "
    "Iaufhe   p12  abs*       FWHM    BETA     PSI\n"
    "\n";

// Follows the rows, or the head directly when no table is listed; the two counts are nev360 and
// nprager of the record.
const std::string kStatistics =
    "\n"
    "\n"
    " Number of events in a 360 degree scan (extinct/non extinct)                    :   1500\n"
    " Number of operative reflections (Prager formula)                               :   1506\n";

std::string listing(intensity_data& d) {
  testing::MemoryListing out;
  d.out = out.file();
  PassFrame& p = d.pass_frame;
  p.ang_lo = 0.5;
  // The angles are in radians; their difference of 0.066 degree gives the FWHM (theta-scan) line
  // of the head.
  p.ang_hi = 0.5 + 0.066 / 57.29577951308232;
  // As the run does it: the table sorted, then listed.
  sort_pass_events(d, d, d);
  pass_listing(d, p);
  return out.text();
}

// Rows sorted by psi (equal psi keep their order), phases above 180
// degrees printed minus 360, the direction label right-justified in five
// characters, rows outside the scan range left out but copied for the plot.
TEST(PassListing, EventTable) {
  auto d = listed_record();
  // Deliberately unsorted, with 11.823 twice: first as direction 1 with phase 3.5, then as
  // direction 2 with phase 1.0.
  d->evtab = {row(11.823f, 1, 3.5f), row(-11.823f, 2, 1.0f), row(32.0f, 1, 1.0f),
              row(-31.0f, 2, 1.0f), row(11.823f, 2, 1.0f)};
  d->nlist = 5;
  d->pass = 0;
  const std::string got = listing(*d);
  // Three of the five rows remain. The phase 3.5 rad is 200.5 degrees and so prints as -159.5.
  const std::string rest =
      "   1   5   3   30.04   57.3  28.65   1  -3  -1   45.70   57.3  14.32       10.00        "
      "2.50  0.52  0.25  o-i 0.200   11.83  -11.823\n"
      "   1   5   3   30.04 -159.5  28.65   1  -3  -1   45.70   57.3  14.32       10.00        "
      "2.50  0.52  0.25  i-o 0.200   11.83   11.823\n"
      "   1   5   3   30.04   57.3  28.65   1  -3  -1   45.70   57.3  14.32       10.00        "
      "2.50  0.52  0.25  o-i 0.200   11.83   11.823\n";
  EXPECT_EQ(got, kHead + rest + kStatistics);
  // The plot copy of the sorted table, whatever the psi.
  const float want_beta[] = {-0.31f, -0.11823f, 0.11823f, 0.11823f, 0.32f};
  // The 1 before 2 in the middle shows that the two rows at 11.823 kept their order.
  const float want_flag[] = {2, 2, 1, 2, 1};
  for (int m = 0; m < 5; ++m) {
    EXPECT_FLOAT_EQ(d->evplot[m][0], want_beta[m]) << m;
    EXPECT_EQ(d->evplot[m][5], want_flag[m]) << m;
  }
}

// The second pass lists its table but leaves the plot copy of the first.
TEST(PassListing, SecondPassKeepsThePlotFields) {
  auto d = listed_record();
  // Nines differ from anything the row would copy (its beta is 0.01), so an overwrite would show.
  d->evplot[0] = {9, 9, 9, 9, 9, 9};
  d->evtab = {row(1.0f, 1, 1.0f)};
  d->nlist = 1;
  d->pass = 1;
  listing(*d);
  EXPECT_EQ(d->evplot[0][0], 9.0f);
}

// drumin <= 0: the head of the table, then the statistics at once.
TEST(PassListing, NoTableWithoutThreshold) {
  auto d = listed_record();
  d->drumin = 0;
  // This row lies inside the scan range, so only the threshold can keep it out.
  d->evtab = {row(1.0f, 1, 1.0f)};
  d->nlist = 1;
  std::string head = kHead;
  // The replacement is as wide as the text it replaces, ten characters, so the layout stays
  // unchanged.
  head.replace(head.find("    0.5000"), 10, "    0.0000");
  EXPECT_EQ(listing(*d), head + kStatistics);
}

TEST(PassListing, LabelsAndPhases) {
  EXPECT_STREQ(direction_label(1.0f), "i-o");
  EXPECT_STREQ(direction_label(2.0f), "o-i");
  // Half a turn is the boundary and stays +180; only larger phases are moved down by 360.
  EXPECT_FLOAT_EQ(listed_phase(3.14159274f), 180.0f);
  EXPECT_FLOAT_EQ(listed_phase(3.5f), 3.5f * 57.2957802f - 360);
  // Small negative phases pass through and are not turned into values near 360.
  EXPECT_FLOAT_EQ(listed_phase(-0.001f), -0.0572957802f);
}

}  // namespace
}  // namespace talvo
