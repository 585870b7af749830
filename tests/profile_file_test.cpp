// The profile file: its name, its records, a file that cannot be created;
// and the final listing blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simulation/final_listing.h"
#include "simulation/profile_file.h"
#include "tests/simulation_support.h"
#include "tests/structure_test_support.h"

namespace talvo {
namespace {

// Pads a name to the fixed 72 characters that the FileNames fields hold in these tests. A longer
// string is cut at 72 by resize, so a path given here must fit or it loses its end.
std::string buffer(const std::string& s, char fill = ' ') {
  std::string b = s;
  b.resize(72, fill);
  return b;
}

// A scan name that is not blank wins over the plot name. The scan name loses its last four
// characters and the plot name its last three before .cal is appended: scan.dat gives scan.cal,
// psi.ps gives psi.cal. That is why abc stays whole as a scan name but leaves nothing as a plot
// name.
TEST(ProfileFileName, FromTheScanFileOrThePlotFile) {
  struct Case {
    std::string scan, plot, cal, adjusted;
  };
  const Case cases[] = {
      {"", "psi.ps", "psi.cal", "psi.ps"},
      {"", "  out/psi.ps", "out/psi.cal", "out/psi.ps"},
      {"scan.dat", "psi.ps", "scan.cal", "scan.dat"},
      {"  data/run1.dat", "psi.ps", "data/run1.cal", "data/run1.dat"},
      {"", "ab", "ab.cal", "ab"},        // shorter than the cut: kept whole
      {"abc", "psi.ps", "abc.cal", "abc"},
      {"", "abc", ".cal", "abc"},        // exactly the cut
  };
  for (const auto& c : cases) {
    FileNames names;
    names.scanfile = buffer(c.scan);
    names.plotfile = buffer(c.plot);
    profile_file_name(names);
    EXPECT_EQ(names.calfile, buffer(c.cal)) << c.scan << "|" << c.plot;
    // Leading blanks are also removed in the source name itself, so the field that supplied the
    // name is checked as well as calfile.
    EXPECT_EQ(c.scan.empty() ? names.plotfile : names.scanfile, buffer(c.adjusted));
  }
  // The buffers as the entry point hands them over, zero bytes behind the name.
  FileNames names;
  // The scan name keeps its default here and has to count as absent. The result is expected padded
  // with blanks, although the input was padded with zero bytes.
  names.plotfile = buffer("run.ps", '\0');
  profile_file_name(names);
  EXPECT_EQ(names.calfile, buffer("run.cal"));
}

TEST(ProfileFile, RecordsWithAndWithoutMeasuredPoints) {
  auto d = std::make_unique<intensity_data>();
  d->psia = -0.5f;
  // Four steps per degree from -0.5 put the nstep + 1 = 4 points at -0.5, -0.25, 0 and 0.25.
  d->zsw = 4;
  d->nstep = 3;
  // The nearest float to 123456.78 is 123456.78125, which prints as 123456.7812 with four
  // decimals.
  d->aint = {1.5f, -2.0f, 123456.78f, 0.0f};
  // 1.0e20 marks a point without a measurement, and its record ends after the calculated column. A
  // measured 0 is a real value and is still written, as in the last record.
  d->aintm = {1.0e20f, 7.25f, 1.0e20f, 0.0f};
  const std::string records =
      "    -0.500              1.5000\n"
      "    -0.250              0.0000              7.2500\n"
      "     0.000         123456.7812\n"
      "     0.250              0.0000              0.0000\n";
  EXPECT_EQ(profile_records(*d), records);
  EXPECT_EQ(d->aint[1], -2.0f);   // the records leave the profile as it is
  // The final listing clears the negative values before the file is
  // written: the same records.
  clear_negative_values(d->aint, profile_file_last_step(*d));
  EXPECT_EQ(d->aint[1], 0.0f);
  EXPECT_EQ(profile_records(*d), records);
}

TEST(ProfileFile, FileThatCannotBeCreatedIsReported) {
  auto d = std::make_unique<intensity_data>();
  d->nstep = 0;
  d->zsw = 1;
  d->aint = {1};
  d->aintm = {1.0e20f};
  testing::MemoryListing out;
  d->out = out.file();
  FileNames names;
  names.calfile = buffer("/no-such-folder-here/x.cal");
  write_profile_file(*d, names, d->results);
  // The name is listed with its padding, so blanks up to 72 characters stand before the line
  // break.
  EXPECT_EQ(out.text(), "\n\n     " + buffer("/no-such-folder-here/x.cal") +
                            "\n the profile file cannot be created; no profile file is written\n");
  EXPECT_EQ(d->calout, nullptr);
}

// The comparison block with a measured scan and the calculated extremes.
TEST(FinalListing, MeasuredAndCalculatedBlocks) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  d->has_scan = 1;
  d->zsw_in = d->zsw = 10;
  d->psia = -1;
  d->psie = 1;
  d->nstep = 20;
  d->aint.assign(21, 5.0f);
  // With no measured point, each record has just the psi and calculated columns: 10 + 20
  // characters and a line break, 31 bytes. The size check at the end relies on this.
  d->aintm.assign(21, 1.0e20f);
  d->dpsi = -0.05f;
  d->imax_obs = 1234.5f;
  d->sig_imax_obs = 12.3f;
  d->psi_imax_obs = 0.25f;
  d->iprim_obs = 1000;
  d->sig_iprim_obs = 10;
  d->psi_ip1 = -1;
  d->psi_ip2 = 1;
  d->imin_obs = 800;
  d->sig_imin_obs = 9;
  d->psi_imin_obs = -0.3f;
  d->background = 42;
  // The extremes are set by hand and do not match the flat profile of 5. The listing must print
  // these fields as they stand, and the plot decision follows them too: 1300 against 850 returns
  // true.
  d->imax_calc = 1300;
  d->psi_max_calc = 0.2f;
  d->iprim_sum = 1000;
  d->imin_calc = 850;
  d->psi_min_calc = -0.4f;
  d->nnn = 2;
  d->radtype = 0;
  d->thsum = 60;
  d->nev_plot = 3;
  d->drumin = 1;
  testing::MemoryListing out;
  d->out = out.file();
  FileNames names;
  // The scan file itself is never written by this test; its name only leads to scan.cal in the
  // same folder. The whole path must fit into 72 characters for the file to be found there below.
  names.scanfile = buffer((dir / "scan.dat").string());
  EXPECT_TRUE(final_listing(*d, names));
  EXPECT_EQ(out.text(),
            "\n\n"
            " Deviation between calculated and measured psi    :  -0.050\n"
            "\n"
            " Maximum background corrected measured intensity (cps)    :   1234.50  +/-    12.30 at psi =   0.250\n"
            " Measured I-prim                                 (cps)    :   1000.00  +/-    10.00 in the psi interval:    -1.000     1.000\n"
            " Minimum background corrected measured intensity (cps)    :    800.00  +/-     9.00 at psi =  -0.300\n"
            " Background                                      (cps)    :     42.00\n"
            "\n"
            "\n"
            " Maximum calculated intensity                    (cps)    :   1300.00    at psi =   0.200\n"
            " I-prim                                          (cps)    :   1000.00\n"
            " Minimum calculated intensity                    (cps)    :    850.00    at psi =  -0.400\n"
            "\n"
            " Scan calculated for\n"
            " psia                        :  -1.000\n"
            " psie                        :   1.000\n"
            " number of steps per degree  :  10.000\n"
            " phase shift interval factor :    2\n"
            "\n"
            "\n"
            " Number of multiple diffraction events in the 360 degree psi-scan\n"
            " (K-alpha1 + K-alpha2) with intensity >   0.10E-01 :          3\n");
  // The field is changed in place: 60 goes in and half of it comes out.
  EXPECT_EQ(d->thsum, 30.0f);   // the mean Bragg angle of the doublet, for the plot
  EXPECT_EQ(testing::read_file((dir / "scan.cal").string()).size(), 21u * 31u);
}

// A flat calculated profile gives the no-plot message even with events.
TEST(FinalListing, FlatProfileDrawsNoPlot) {
  const auto dir = testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  // With nstep 0 the grid is a single point, the smallest profile that can be listed.
  d->zsw_in = d->zsw = 1;
  d->nstep = 0;
  d->aint = {5};
  d->aintm = {1.0e20f};
  // Equal extremes are what make the profile flat for the listing; the four events in nev_plot do
  // not outweigh them.
  d->imax_calc = d->imin_calc = 5;
  d->nev_plot = 4;
  d->radtype = 1;
  testing::MemoryListing out;
  d->out = out.file();
  FileNames names;
  // Without a scan name, the profile file takes its name from the plot file.
  names.plotfile = buffer((dir / "p.ps").string());
  EXPECT_FALSE(final_listing(*d, names));
  EXPECT_NE(out.text().find(" No graphical output is produced.\n"), std::string::npos);
}

}  // namespace
}  // namespace talvo
