// The three scan readers on complete files of each kind (listing rows and
// the measured-scan record against tests/fixtures/gen/gen_scan_files.py),
// and on broken ones.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/absor1.h"
#include "scan_test_support.h"
#include "scans/cad4.h"
#include "scans/hasyl4.h"
#include "scans/neutron.h"
#include "util/record_layout.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

using testing::expect_values;
using testing::fixture_text;
using testing::lines_of;
using testing::MemoryListing;
using testing::open_scan_text;

using Reader = void (*)(intensity_data&);

std::string run_reader(intensity_data& d, Reader reader) {
  MemoryListing out;
  d.out = out.file();
  reader(d);
  std::string text = out.text();
  d.out = nullptr;
  return text;
}

// Records first ... last (1-based) of a fixture, with replacements.
std::string records(const std::string& fixture, std::size_t first, std::size_t last,
                    const std::vector<std::pair<std::size_t, std::string>>& replace = {}) {
  std::vector<std::string> v = lines_of(fixture_text(fixture));
  for (const auto& [n, text] : replace) v[n - 1] = text;
  std::string s;
  for (std::size_t i = first; i <= last && i <= v.size(); ++i) s += v[i - 1] + "\n";
  return s;
}

std::string name72(const std::string& name) { return name + std::string(72 - name.size(), ' '); }

const std::string kCad4Head =
    "\n   h  k  l   theta   I*omega        fc      A*       L       p ext-len    y-prim     "
    "t-ext      I0*q\n\n";
const std::string kNeutronHead =
    "\n   h  k  l   theta   I*omega        fc     A*      L ext-len  y-prim   t-ext      "
    "I0*q\n\n";
const std::string kSyncHead =
    "\n   h  k  l   theta     I*omega        fc     A*      L      p ext-len  y-prim   t-ext"
    "      I0*q\n\n";

// The format a diffractometer file was read as, after its read errors.
const std::string kReadAsCad4 =
    " read as the data file of a CAD-4 four-circle diffractometer\n"
    " (a free-format list has records h k l theta psi I)\n";
const std::string kReadAsSync =
    " read as the data file of a synchrotron four-circle diffractometer\n"
    " (a free-format list has records h k l theta psi I p)\n";

// format: the note on the format the file was read as.
std::string missing_scan(const std::string& first, const std::string& format) {
  return "\n\n" + first +
         "\n the indices or the psi-range input by the user\n"
         " do not correspond to the measured primary reflection\n"
         " of the scan file, please check your input\n" + format;
}

// --- complete files --------------------------------------------------------

// The CAD-4 file holds 18 points of the primary in range (one attenuated,
// 1.00 and 1.01 on the same step, the later kept), one beyond psie, three
// reference reflections flagged "I" (one attenuated) and a standard
// reflection that is passed over.
TEST(Cad4, ReadsDataFile) {
  auto d = testing::tube_record();
  open_scan_text(*d, "cad4_psi.dat", fixture_text("cad4_psi.dat"));
  EXPECT_EQ(run_reader(*d, cad4), fixture_text("cad4_psi.listing"));
  EXPECT_EQ(d->errflag, 0);
  EXPECT_EQ(d->has_scan, 1);
  expect_values(*d, "cad4_psi.values");
}

// The free-format list: points of the primary (one beyond psie) and
// reference reflections in commas; no background is determined.
TEST(Cad4, ReadsObsList) {
  auto d = testing::tube_record();
  open_scan_text(*d, "cad4_list.obs", fixture_text("cad4_list.obs"));
  EXPECT_EQ(run_reader(*d, cad4), fixture_text("cad4_list.listing"));
  EXPECT_EQ(d->has_scan, 1);
  expect_values(*d, "cad4_list.values");
  EXPECT_EQ(d->background, 0.0f);
}

// Filter block with mon = 0 in the deck, filter codes 0, 1, 5 (f1 f3), an
// unknown code that keeps the factor before, the last primary block outside
// the range (its n and sc make the background), a reference key listed
// twice and one that is not in the file.
TEST(Hasyl4, ReadsDataFileWithDeckRecords) {
  auto d = testing::sync_record();
  d->in.load_text(fixture_text("hasylab_deck.txt"));
  open_scan_text(*d, "hasylab_psi.dat", fixture_text("hasylab_psi.dat"));
  EXPECT_EQ(run_reader(*d, hasyl4), fixture_text("hasylab_psi.listing"));
  EXPECT_EQ(d->errflag, 0);
  EXPECT_TRUE(d->in.at_end());
  // The background is reported only: the profile holds the file's
  // integrated intensities.
  expect_values(*d, "hasylab_psi.values");
}

TEST(Hasyl4, ReadsObsListWithoutDeckRecords) {
  auto d = testing::sync_record();
  d->in.load_text("4 0 0\n999\n");
  open_scan_text(*d, "hasylab_list.obs", fixture_text("hasylab_list.obs"));
  EXPECT_EQ(run_reader(*d, hasyl4), fixture_text("hasylab_list.listing"));
  expect_values(*d, "hasylab_list.values");
  EXPECT_EQ(d->in.position(), 0u);
}

// The ending "obs" plays no part for neutrons.
TEST(Neutron, ReadsListUnderAnyName) {
  for (const std::string name : {"neutron_list.dat", "neutron_list.obs"}) {
    SCOPED_TRACE(name);
    auto d = testing::neutron_record();
    open_scan_text(*d, name, fixture_text("neutron_list.dat"));
    EXPECT_EQ(run_reader(*d, neutron), fixture_text("neutron_list.listing"));
    expect_values(*d, "neutron_list.values");
  }
}

// --- CAD-4: broken blocks --------------------------------------------------

// Records 1-3 are the header, the first psi point is the block of records
// 4-13, the second 14-23.
TEST(Cad4, PsiBlockCutShortEndsTheRunNamingTheBlock) {
  auto d = testing::tube_record();
  open_scan_text(*d, "cut.dat", records("cad4_psi.dat", 1, 18));
  EXPECT_EQ(run_reader(*d, cad4),
            kCad4Head + "\n\n end of the scan file inside the block beginning in record     14\n"
                        "     " + name72("cut.dat") + "\n" + kReadAsCad4);
  EXPECT_EQ(d->errflag, 1);
}

TEST(Cad4, UnreadableCountInPsiBlockEndsTheRunNamingTheRecord) {
  auto d = testing::tube_record();
  std::string bad = "           22  2x  21   21  21  21   22  22  22   22  23  24";
  open_scan_text(*d, "bad.dat", records("cad4_psi.dat", 1, 23, {{18, bad}}));
  EXPECT_EQ(run_reader(*d, cad4),
            kCad4Head + "\n\n read-error in record     18 of the scan file\n     " +
                name72("bad.dat") + "\n" + kReadAsCad4);
  EXPECT_EQ(d->errflag, 1);
}

// A speed code of 0 cannot scale the counts: the point or the reflection is
// left out with a warning, and reading goes on.
TEST(Cad4, SpeedCodeZeroSkipsTheBlock) {
  auto d = testing::tube_record();
  std::vector<std::string> v = lines_of(fixture_text("cad4_psi.dat"));
  std::string psi_rec = v[3];
  std::string ref_rec = v[43];
  psi_rec.replace(39, 4, "   0");
  ref_rec.replace(39, 4, "   0");
  open_scan_text(*d, "zero.dat", records("cad4_psi.dat", 1, 53, {{4, psi_rec}, {44, ref_rec}}));
  EXPECT_EQ(run_reader(*d, cad4),
            kCad4Head +
                " Record      4 of the scan file has the speed code 0: the point is skipped\n"
                " Record     44 of the scan file has the speed code 0: the reflection is skipped\n");
  EXPECT_EQ(d->nobs, 3);
  EXPECT_EQ(d->aintm[0], 1.0E20f);
  EXPECT_EQ(d->nref, 0);
  EXPECT_EQ(d->errflag, 0);
}

// A reference block cut short by the end of the file ends the reading
// normally; what was read stays.
TEST(Cad4, ReferenceBlockCutShortEndsReading) {
  auto d = testing::tube_record();
  open_scan_text(*d, "cut.dat", records("cad4_psi.dat", 1, 44));
  EXPECT_EQ(run_reader(*d, cad4), kCad4Head);
  EXPECT_EQ(d->errflag, 0);
  EXPECT_EQ(d->nobs, 4);
  EXPECT_EQ(d->nref, 0);
  EXPECT_EQ(d->has_scan, 1);
}

TEST(Cad4, UnreadableIndicesSkipTheBlock) {
  auto d = testing::tube_record();
  std::vector<std::string> v = lines_of(fixture_text("cad4_psi.dat"));
  std::string rec = v[43];
  rec.replace(10, 5, "  4.0");
  open_scan_text(*d, "bad.dat", records("cad4_psi.dat", 44, 53, {{44, rec}}));
  EXPECT_EQ(run_reader(*d, cad4),
            kCad4Head + " Record      1 of the scan file has unreadable indices: the block is "
                        "skipped\n" +
                missing_scan(" The scan file is missing, or", kReadAsCad4));
  EXPECT_EQ(d->has_scan, 0);
}

// --- reference reflections ---------------------------------------------------

// Two equal scatterers make odd h absent: the sums leave |F| at rounding
// noise, which has no extinction length and no estimate.  |F| = 1 is
// listed with its numbers but not counted.  Without points of the primary
// the scan-missing message follows.
TEST(Cad4, WeakReferenceReflections) {
  struct Case {
    float f2;
    std::string row;
  };
  const Case cases[] = {
      {10.0f, "   3  1  1  28.066     34.10      0.00   F = 0: no I0 estimate\n"},
      {9.0f, "   3  1  1  28.066     34.10      1.00  1.0000    1.20    0.64  417.96    "
             "0.9995     35.39  0.11E+08\n"},
  };
  for (const Case& c : cases) {
    auto d = testing::tube_record();
    testing::model_structure(*d, 10.0f, c.f2, false);
    open_scan_text(*d, "weak.obs", "3 1 1 28.066 0. 34.1\n");
    EXPECT_EQ(run_reader(*d, cad4),
              kCad4Head + c.row +
                  missing_scan(" The scan file is missing, or",
                               " read as a free-format list of records h k l theta psi I\n"));
    EXPECT_EQ(d->nref, 0);
    EXPECT_EQ(d->i0sum, 0.0f);
    EXPECT_EQ(d->has_scan, 0);
  }
}

// Below mu R = 31.5 the table shows 1/A* of the sphere.
TEST(Cad4, AbsorptionBelowTheLimit) {
  auto d = testing::tube_record();
  d->mur = 2.0f;
  open_scan_text(*d, "abs.obs", "4 0 0 34.572 0. 378.4\n2 2 2 0 0 100\n");
  const std::vector<std::string> rows = lines_of(run_reader(*d, cad4));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].substr(38, 8), format_f(1.0f / absor1(2.0f, 34.572f), 8, 4));
  EXPECT_NE(rows[3].substr(38, 8), "  1.0000");
  EXPECT_EQ(d->nref, 1);
}

// An unreadable record of a list is skipped with a warning; a negative
// point may become the minimum.
TEST(Cad4, ObsListRecordThatCannotBeRead) {
  auto d = testing::tube_record();
  open_scan_text(*d, "list.obs", "2 2 2 29.4 0.0 100\n2 2 2 29.4 x 50\n2 2 2 29.4 0.25 -3\n");
  EXPECT_EQ(run_reader(*d, cad4),
            kCad4Head + " Record      2 of the scan file cannot be read and is skipped\n");
  EXPECT_EQ(d->nobs, 2);
  EXPECT_EQ(d->imin_obs, -3.0f);
  EXPECT_EQ(d->psi_imin_obs, 0.25f);
  EXPECT_EQ(d->imax_obs, 100.0f);
}

// The first point sets both extremes, also above the driver's start value
// of the minimum (1.0E6) and below that of the maximum (0).
TEST(MeasuredScan, FirstPointSetsBothExtremes) {
  auto d = testing::neutron_record();
  open_scan_text(*d, "big.dat", "1 1 1 9.2 1.0 2.5E6\n1 1 1 9.2 2.0 3.0E6\n");
  run_reader(*d, neutron);
  EXPECT_EQ(d->imin_obs, 2.5E6f);
  EXPECT_EQ(d->psi_imin_obs, 1.0f);
  EXPECT_EQ(d->imax_obs, 3.0E6f);
  EXPECT_EQ(d->psi_imax_obs, 2.0f);

  open_scan_text(*d, "neg.dat", "1 1 1 9.2 1.0 -20\n1 1 1 9.2 2.0 -10\n");
  d->imax_obs = 0;
  d->imin_obs = 1.0E6f;
  run_reader(*d, neutron);
  EXPECT_EQ(d->imax_obs, -10.0f);
  EXPECT_EQ(d->psi_imax_obs, 2.0f);
  EXPECT_EQ(d->imin_obs, -20.0f);
}

// --- synchrotron file --------------------------------------------------------

// With mon given in the deck the file's filter block is never read: here
// it is unreadable and does no harm.
TEST(Hasyl4, MonitorFromTheDeckIgnoresTheFilterBlock) {
  const std::string broken = "        Filter factors      abc";
  for (const bool mon_in_deck : {true, false}) {
    SCOPED_TRACE(mon_in_deck);
    auto d = testing::sync_record();
    d->in.load_text(mon_in_deck ? "4 0 0\n999\n1 1 1 0 0 0 10000 0.5\n" : "4 0 0\n999\n");
    open_scan_text(*d, "f.dat", records("hasylab_psi.dat", 1, 200, {{2, broken}}));
    const std::string listing = run_reader(*d, hasyl4);
    EXPECT_EQ(d->errflag, mon_in_deck ? 0 : 1);
    if (!mon_in_deck) {
      EXPECT_EQ(listing, kSyncHead + "\n\n read-error in record      2 of the scan file\n     " +
                             name72("f.dat") + "\n" + kReadAsSync);
    }
  }
}

// A monitor dead time so long that 1 - d q <= 0: no end value can be
// corrected, each primary block in range says so, the background is 0.
TEST(Hasyl4, DeadTimeDenominatorNotPositive) {
  auto d = testing::sync_record();
  d->in.load_text("999\n1 1 1 0 1 0 10000 0.5\n");
  open_scan_text(*d, "dead.dat", fixture_text("hasylab_psi.dat"));
  const std::vector<std::string> rows = lines_of(run_reader(*d, hasyl4));
  ASSERT_EQ(rows.size(), 3u + 9u);
  EXPECT_EQ(rows[3],
            " Record      7 of the scan file has no dead-time or monitor corrected end counts: "
            "they do not enter the background");
  EXPECT_EQ(d->background, 0.0f);
  EXPECT_EQ(d->nobs, 9);
  EXPECT_EQ(d->errflag, 0);
}

// Blocks are read whole: one cut short by the end of the file ends the run.
TEST(Hasyl4, BlockCutShortEndsTheRun) {
  auto d = testing::sync_record();
  d->in.load_text("999\n0 0 0 0 0 0 0 0\n");
  open_scan_text(*d, "cut.dat", records("hasylab_psi.dat", 1, 10));
  EXPECT_EQ(run_reader(*d, hasyl4),
            kSyncHead + "\n\n end of the scan file inside the block beginning in record      7\n"
                        "     " + name72("cut.dat") + "\n" + kReadAsSync);
  EXPECT_EQ(d->errflag, 1);
}

TEST(Hasyl4, UnreadableReferenceListEndsTheRun) {
  auto d = testing::sync_record();
  d->in.load_text("4 0 0\nfour 0 0\n999\n");
  open_scan_text(*d, "f.dat", fixture_text("hasylab_psi.dat"));
  EXPECT_EQ(run_reader(*d, hasyl4),
            kSyncHead + "\n\nread-error in the reference reflection lines of the input-file\n");
  EXPECT_EQ(d->errflag, 1);
}

// The deck may end inside the reference list: no eight-value line, the
// filter block of the file supplies f, d and mon.
TEST(Hasyl4, DeckEndingInsideTheList) {
  auto d = testing::sync_record();
  d->in.load_text("4 4 0\n");
  open_scan_text(*d, "f.dat", fixture_text("hasylab_psi.dat"));
  const std::vector<std::string> rows = lines_of(run_reader(*d, hasyl4));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3], lines_of(fixture_text("hasylab_psi.listing"))[6]);
  EXPECT_EQ(d->nref, 1);
  auto full = testing::sync_record();
  full->in.load_text(fixture_text("hasylab_deck.txt"));
  open_scan_text(*full, "f.dat", fixture_text("hasylab_psi.dat"));
  run_reader(*full, hasyl4);
  EXPECT_EQ(d->background, full->background);
  EXPECT_GT(d->background, 0.0f);
}

// No lower limit on |F| here, but an absent reflection gives no estimate.
TEST(Hasyl4, AbsentReferenceReflection) {
  auto d = testing::sync_record();
  testing::model_structure(*d, 10.0f, 10.0f, false);
  open_scan_text(*d, "absent.obs", "3 1 1 17.782 0. 51.0 0.95\n2 2 2 18.6 0.0 2500 0.95\n");
  const std::vector<std::string> rows = lines_of(run_reader(*d, hasyl4));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3], "   3  1  1  17.782         51.      0.00   F = 0: no I0 estimate");
  EXPECT_EQ(d->nref, 0);
  EXPECT_EQ(d->i0sum, 0.0f);
}

// --- neutron list --------------------------------------------------------------

TEST(Neutron, OnlyReferenceReflections) {
  auto d = testing::neutron_record();
  open_scan_text(*d, "refs.dat", "2 0 0 10.612 0 1364763\n3 1 1 17.782 0 78277\n");
  const std::string listing = run_reader(*d, neutron);
  const std::vector<std::string> rows = lines_of(fixture_text("neutron_list.listing"));
  EXPECT_EQ(listing, kNeutronHead + rows[3] + "\n" + rows[4] + "\n" +
                         missing_scan(" The scan file is missing,or",
                                      " read as a free-format list of records h k l theta psi I\n"));
  EXPECT_EQ(d->has_scan, 0);
  EXPECT_EQ(d->nref, 2);
}

TEST(Neutron, BadRecordsAndZeroStructureFactor) {
  auto d = testing::neutron_record();
  testing::model_structure(*d, 10.0f, 10.0f, true);
  open_scan_text(*d, "bad.dat", "1 1 1 9.2 1.0 100\n3 1 1 17.782 0 7.3e4.1\n3 1 1 17.782 0 78277\n");
  EXPECT_EQ(run_reader(*d, neutron),
            kNeutronHead + " Record      2 of the scan file cannot be read and is skipped\n"
                           "   3  1  1  17.782    78277.      0.00   F = 0: no I0 estimate\n");
  EXPECT_EQ(d->nref, 0);
  EXPECT_EQ(d->nobs, 1);
  EXPECT_EQ(d->errflag, 0);
}

}  // namespace
}  // namespace talvo
