// The scale factor: opening the named file, the reader of the radiation,
// the mean I0 of the reference reflections and the scale-factor block.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/scale_factor.h"
#include "run_deck.h"
#include "scan_test_support.h"
#include "record/zeit.h"

namespace talvo {
namespace {

using testing::fixture_path;
using testing::fixture_text;
using testing::MemoryListing;

std::string name72(const std::string& name) { return name + std::string(72 - name.size(), ' '); }

// Runs the scale-factor phase on a record whose timing report has already
// started; the listing with the clock lines masked.
std::string run_scale(intensity_data& d, FileNames& names, bool& ok) {
  {
    MemoryListing start;
    d.out = start.file();
    zeit(d);
  }
  MemoryListing out;
  d.out = out.file();
  ok = measured_data_and_scale(d, names);
  std::string text = testing::mask_clock(out.text());
  d.out = nullptr;
  return text;
}

// A fixture copied under a short name into a fresh folder.
std::string copy_fixture(const std::string& fixture, const std::string& as) {
  const auto path = testing::scratch_dir() / as;
  std::filesystem::copy_file(fixture_path(fixture), path);
  return path.string();
}

const std::string kHeading =
    " Calculation of the scale factor using the reference reflections of the file:\n   ";

std::string estimate_block(const std::string& i0, const std::string& volume,
                           const std::string& radius) {
  return " Scale factor estimated from the incident intensity I0:\n"
         " I0 (counts * mm-2 * sec-1)        :" + i0 + "\n"
         " Volume of the sample (mm-3)       :" + volume +
         "      (Radius of the sample (mm):" + radius + " )\n\n<cpu-time>\n";
}

// Without a scan file only the estimate from the built-in I0 is printed: Cu
// gives 2.0E9 per cm^2 and s, a radius of 100 micrometres a volume of
// 4.18879032 x 0.01^3 cm^3.
TEST(ScaleFactor, WithoutScanFileTheBuiltInI0) {
  auto d = testing::tube_record();
  d->has_scan = 0;
  FileNames names;
  bool ok = false;
  EXPECT_EQ(run_scale(*d, names, ok), estimate_block("0.2000E+08", "0.4189E-02", "    0.1000"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(d->i0, 2.0E9f);
  EXPECT_EQ(d->nref, 0);
}

// The hand-checkable case: the three reference reflections of the CAD-4
// file give the estimates 1.900074E9, 2.049621E9 and 2.149944E9 per cm^2
// and s from the formulas in double precision (gen_scan_files.py prints
// every factor); their mean 2.0332127E9, per mm^2 and times 1.5 for the
// doublet, is 0.3050E+08.
TEST(ScaleFactor, MeanI0OfTheCad4ReferenceReflections) {
  auto d = testing::tube_record();
  FileNames names;
  names.scanfile = name72(copy_fixture("cad4_psi.dat", "psi222.dat"));
  bool ok = false;
  const std::string listing = run_scale(*d, names, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(listing, kHeading + names.scanfile + "\n" + fixture_text("cad4_psi.listing") +
                         fixture_text("cad4_psi.scale") + "\n<cpu-time>\n");
  EXPECT_NEAR(d->i0, 2.0332127E9, 2.0E5);
  EXPECT_EQ(d->i0sum, d->i0);
  EXPECT_EQ(d->nref, 3);
  EXPECT_EQ(d->ext, "dat");
  EXPECT_EQ(d->has_scan, 1);
}

// Other radiations print I0 without the doublet factor.
TEST(ScaleFactor, NeutronI0) {
  auto d = testing::neutron_record();
  FileNames names;
  names.scanfile = name72(copy_fixture("neutron_list.dat", "n111.dat"));
  bool ok = false;
  const std::string listing = run_scale(*d, names, ok);
  EXPECT_TRUE(ok);
  const std::string tail =
      "\n Radius of the crystal (muemeter)       :1000.00000\n"
      " crystal cross section (mm**2)          :   3.14159\n"
      " I0(counts * mm-2 * sec-1)              :0.1000E+11\n\n<cpu-time>\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  EXPECT_NEAR(d->i0, 2.99999533E12 / 3, 1.0E6);
}

// A list without reference reflections: the note, then the estimate block;
// a negative smallest point is raised to 0.
TEST(ScaleFactor, ListWithoutReferenceReflections) {
  const auto dir = testing::scratch_dir();
  const std::string path = (dir / "psi.obs").string();
  std::ofstream(path) << "2 2 2 29.434 0.0 -5.5\n2 2 2 29.434 0.25 40\n";
  auto d = testing::tube_record();
  FileNames names;
  names.scanfile = name72(path);
  bool ok = false;
  EXPECT_EQ(run_scale(*d, names, ok),
            kHeading + names.scanfile + "\n" +
                "\n   h  k  l   theta   I*omega        fc      A*       L       p ext-len    "
                "y-prim     t-ext      I0*q\n\n"
                "\n There are no reference reflections in the file\n\n" +
                estimate_block("0.2000E+08", "0.4189E-02", "    0.1000"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(d->imin_obs, 0.0f);
  EXPECT_EQ(d->imax_obs, 40.0f);
  EXPECT_EQ(d->has_scan, 1);
}

// The reader is chosen by the content where the name does not end in
// "obs": a free-format list named scan.txt (or .dat) is read as the list it
// is, the same as under a name ending in obs; a file with one record that
// is not a list record is a diffractometer file, and its read error names
// the format it was read as.
TEST(ScaleFactor, ListIsReadAsAListWhateverItsName) {
  const std::string list =
      "2 2 2 29.434 -1.00 310.50\n4,0,0, 34.572, 0., 378.4\n\n2 2 2 29.434 -0.50 280.00\n"
      "2 2 2 29.434 0.00 150.25\n";
  const std::string expected = [&] {
    const auto dir = testing::scratch_dir();
    std::ofstream(dir / "scan.obs") << list;
    auto d = testing::tube_record();
    FileNames names;
    names.scanfile = name72((dir / "scan.obs").string());
    bool ok = false;
    std::string text = run_scale(*d, names, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(d->nref, 1);
    EXPECT_EQ(d->nobs, 3);
    std::filesystem::remove_all(dir);
    return text.substr(text.find('\n', kHeading.size()));
  }();
  for (const char* name : {"scan.txt", "scan.dat", "scan"}) {
    const auto dir = testing::scratch_dir();
    std::ofstream(dir / name) << list;
    auto d = testing::tube_record();
    FileNames names;
    names.scanfile = name72((dir / name).string());
    bool ok = false;
    const std::string text = run_scale(*d, names, ok);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(d->ext, "obs") << name;
    EXPECT_EQ(d->nref, 1) << name;
    EXPECT_EQ(d->nobs, 3) << name;
    EXPECT_EQ(text.substr(text.find('\n', kHeading.size())), expected) << name;
    std::filesystem::remove_all(dir);
  }
  // One record of seven values: not a tube list, read as a CAD-4 file, in
  // which it finds no point; the message says how it was read.
  const auto dir = testing::scratch_dir();
  std::ofstream(dir / "odd.txt") << list << "2 2 2 29.434 0.50 150.25 1\n";
  auto d = testing::tube_record();
  FileNames names;
  names.scanfile = name72((dir / "odd.txt").string());
  bool ok = false;
  const std::string text = run_scale(*d, names, ok);
  EXPECT_TRUE(ok);
  EXPECT_NE(d->ext, "obs");
  EXPECT_EQ(d->has_scan, 0);
  EXPECT_NE(text.find(" of the scan file, please check your input\n read as the data file of a CAD-4 four-circle diffractometer\n"
                      " (a free-format list has records h k l theta psi I)\n"),
            std::string::npos)
      << text;
  std::filesystem::remove_all(dir);
}

// The second polarisation has no reader: the file is opened, never read,
// and there is no measured profile.
TEST(ScaleFactor, SecondPolarisationReadsNothing) {
  auto d = testing::sync_record();
  d->radtype = 2;
  FileNames names;
  names.scanfile = name72(copy_fixture("hasylab_psi.dat", "h.dat"));
  bool ok = false;
  EXPECT_EQ(run_scale(*d, names, ok),
            kHeading + names.scanfile + "\n" +
                "\n There are no reference reflections in the file\n\n" +
                estimate_block("0.1000E+09", "0.4189E-02", "    0.1000"));
  EXPECT_TRUE(ok);
  EXPECT_EQ(d->scan.position(), 0u);
  EXPECT_EQ(d->has_scan, 0);
}

// For the synchrotron file the reader takes its further records from the
// deck, after the line that names the file: the reference list ended by 999
// and the eight values.
TEST(ScaleFactor, SynchrotronDeckRecordsFollowTheScanFileLine) {
  const auto dir = testing::scratch_dir();
  const std::string scan = copy_fixture("hasylab_psi.dat", "s.dat");
  const std::string deck = "Synchrotron deck\n" + (dir / "p.ps").string() +
                           "\n"
                           "5.43 5.43 5.43 90 90 90\n"
                           "1 1.0 5.4309 1 1 1 59.\n"
                           "0.005 0.005 100. 2. 0.005\n"
                           "-1. 1. 4. 1 0.5 0.\n"
                           "231 1 1\n"
                           "2 1  0 1 0 0  0 0 1 0  0 0 0 1\n"
                           "Siv       0.         0.\n"
                           "1 1 0 0 0 0.005 0.005 0.005 0 0 0\n"
                           "2 2 2 0 0 -0.3 0.3\n"
                           "1 0 0\n0 1 0\n0 0 1\n" +
                           scan + "\n4 0 0\n4 4 0\n999\n0 0 0 0 0 0 0 0\n";
  auto d = std::make_unique<intensity_data>();
  MemoryListing listing;
  d->out = listing.file();
  d->in.load_text(deck);
  FileNames names;
  ASSERT_TRUE(read_title(*d, *d) && read_plot_name(*d, names));
  ASSERT_TRUE(open_plot_file(*d, names));
  ASSERT_TRUE(read_lines_3_to_7(*d, *d));
  ASSERT_TRUE(read_deck_body(*d, names));
  settle_plot_file(*d);
  ASSERT_EQ(d->has_scan, 1);
  ASSERT_EQ(d->radtype, 1);
  ASSERT_TRUE(crystal_report(*d));
  bool ok = false;
  const std::string text = run_scale(*d, names, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(d->in.at_end());
  EXPECT_EQ(d->nref, 2);
  EXPECT_EQ(d->nobs, 9);
  EXPECT_NE(text.find("\n   4  0  0  21.612        693.  "), std::string::npos) << text;
  EXPECT_NE(text.find("\n   4  4  0  31.392        545.  "), std::string::npos) << text;
  EXPECT_NE(text.find(" I0(counts * mm-2 * sec-1)              :"), std::string::npos);
}

TEST(ScaleFactor, MissingFileEndsTheRun) {
  auto d = testing::tube_record();
  FileNames names;
  names.scanfile = name72((testing::scratch_dir() / "nothing.dat").string());
  bool ok = true;
  EXPECT_EQ(run_scale(*d, names, ok),
            "\n\n     " + names.scanfile +
                "\n there is no such file or directory, or the file is empty,\n"
                " check your input!\n");
  EXPECT_FALSE(ok);
}

// A reader that ends the run leaves its report and no scale block.
TEST(ScaleFactor, ReaderErrorEndsTheRun) {
  const auto dir = testing::scratch_dir();
  const std::string path = (dir / "cut.dat").string();
  const std::string text = fixture_text("cad4_psi.dat");
  std::size_t cut = 0;
  for (int i = 0; i < 18; ++i) cut = text.find('\n', cut) + 1;
  std::ofstream(path) << text.substr(0, cut);
  auto d = testing::tube_record();
  FileNames names;
  names.scanfile = name72(path);
  bool ok = true;
  const std::string listing = run_scale(*d, names, ok);
  EXPECT_FALSE(ok);
  const std::string tail =
      "\n\n end of the scan file inside the block beginning in record     14\n     " +
      names.scanfile + "\n read as the data file of a CAD-4 four-circle diffractometer\n"
      " (a free-format list has records h k l theta psi I)\n";
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

}  // namespace
}  // namespace talvo
