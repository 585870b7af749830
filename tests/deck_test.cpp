// The input deck: every message of a broken deck, and the values stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/read_deck.h"
#include "driver/radiation.h"
#include "run_deck.h"

namespace talvo {
namespace {

using testing::run_deck;
using testing::scratch_dir;

// Feeds the deck reader an eleven-line silicon deck with a line cut off, spoilt or replaced, and
// compares the listing with the expected text. run_deck gives the listing with marks in place of
// date, time and CPU time, so most tests build their expectation from kHead, title_echo, the
// symmetry lines and message, in the order of printing. Tests that look at stored values go
// through read_whole_deck instead, which calls the driver's reading steps in their order and hands
// back the filled data. The fixture gives each test a folder of its own for the plot file.
const std::string kHead =
    "                              ****  TALVO-99  ****\n"
    "                      multiple diffraction in psi-scans: the TALVO authors\n"
    "\n"
    "<date>\n"
    "<time>\n";

// The listing shows the title filled up with blanks to 80 characters, so "Silicon test deck" with
// its 17 gets 63. The title must not be longer than 80: the unsigned difference would wrap to a
// huge count.
std::string title_echo(const std::string& title) {
  return "\n\n " + title + std::string(80 - title.size(), ' ') + "\n\n";
}

std::string message(const std::string& text) { return "\n\n" + text + "\n"; }

// Silicon with one typed operator (the identity), so that the listing does
// not depend on the space-group table.
std::vector<std::string> silicon_deck(const std::string& plot) {
  // Index n is line n + 1 of the deck, and the tests change lines by index. The group number 231
  // lies beyond the 230 space groups and calls for typed operators: "2 1" is icent and ns, and
  // each row of the operator gives its translation first, then three matrix elements.
  return {
      "Silicon test deck",
      plot,
      "5.4309 5.4309 5.4309 90 90 90",
      "Cu",
      "0.1 0.1 100 1 0.1",
      "-10 10 10 0 1 0",
      "231 1 1",
      "2 1  0 1 0 0  0 0 1 0  0 0 0 1",
      "Siv       0.         0.",
      "1 1 0 0 0 0.005 0.005 0.005 0 0 0",
      "2 2 2 0 0 -1 1",
  };
}

// Joins the first n lines, each with its newline; an n beyond the end gives the whole deck.
// Cutting with n is how a deck is made to stop early.
std::string join(const std::vector<std::string>& lines, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < lines.size(); ++i) s += lines[i] + "\n";
  return s;
}

// googletest builds a new fixture for each test, so the folder and the plot path in the deck's
// second line are not shared between tests.
class DeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_dir();
    plot_ = (dir_ / "plot.ps").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string plot_;
};

// Without a title there is nothing to echo, so the message follows the heading at once.
TEST_F(DeckTest, EmptyInput) {
  EXPECT_EQ(run_deck(""), kHead + message("read-error in the first line of the input-file"));
}

// A deck cut short after each of its first lines names the next line.
TEST_F(DeckTest, CutShortAtEachLine) {
  const auto deck = silicon_deck(plot_);
  const std::string echo = title_echo(deck[0]);
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {1, "read-error in the second line of the input-file"},
      {2, "read-error in the third line of the input-file"},
      {3, "read-error in the fourth line of the input-file"},
      {4, "read-error in the fifth line of the input-file"},
      {5, "read-error in the sixth line of the input-file"},
      {6, "read-error in the seventh line of the input-file"},
      {7, "read-error in the symmetry information lines of the input-file"},
      {8, "read-error in the chemical symbol lines of the input-file"},
      {9, "read-error in the atom parameter lines of the input-file"},
      {10, "read-error in the primary reflection line of the input-file"},
  };
  const std::string ops = "   1 symmetry lines:\n    0.000  1.  0.  0.    0.000  0.  1.  0.    0.000  0.  0.  1.\n";
  for (const auto& [n, text] : cases) {
    std::string expect = kHead + echo;
    // The operators are listed once the eighth line has been read, so they stand before the
    // message from eight kept lines on.
    if (n >= 8) expect += ops;
    expect += message(text);
    EXPECT_EQ(run_deck(join(deck, n)), expect) << "cut after line " << n;
  }
}

// A line that is there but cannot be read.
TEST_F(DeckTest, BadValueInEachLine) {
  const auto deck = silicon_deck(plot_);
  const std::string echo = title_echo(deck[0]);
  const std::string ops = "   1 symmetry lines:\n    0.000  1.  0.  0.    0.000  0.  1.  0.    0.000  0.  0.  1.\n";
  struct Case {
    std::size_t line;
    std::string text;
    std::string msg;
  };
  // The line number is an index, so 2 belongs to the message about the third line. Several cases
  // put a number with a decimal point where a whole one is read: 1.5 in the sixth line, 1.0 in the
  // seventh, 2.5 in the primary.
  const std::vector<Case> cases = {
      {2, "5.4309 5.4309 abc 90 90 90", "read-error in the third line of the input-file"},
      {3, "cu", "read-error in the fourth line of the input-file"},
      {3, "1 1.0 3.1356 1 1", "read-error in the fourth line of the input-file"},
      {4, "0.1 0.1 x 1 0.1", "read-error in the fifth line of the input-file"},
      {5, "-10 10 10 1.5 1 0", "read-error in the sixth line of the input-file"},
      {6, "231 1.0 1", "read-error in the seventh line of the input-file"},
      {7, "2 1  0 1 0 0  0 0 1 0  0 0 0 x", "read-error in the symmetry information lines of the input-file"},
      {8, "Siv       abc", "read-error in the chemical symbol lines of the input-file"},
      {9, "1 1 0 0 0 0.005 0.005 0.005 0 0 x", "read-error in the atom parameter lines of the input-file"},
      {10, "2 2 2.5 0 0 -1 1", "read-error in the primary reflection line of the input-file"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the good deck, so that one broken line never meets
    // another.
    auto broken = deck;
    broken[c.line] = c.text;
    std::string expect = kHead + echo;
    if (c.line >= 8) expect += ops;
    expect += message(c.msg);
    EXPECT_EQ(run_deck(join(broken, broken.size())), expect) << c.text;
  }
}

TEST_F(DeckTest, ValuesTheReaderRejects) {
  const auto deck = silicon_deck(plot_);
  const std::string echo = title_echo(deck[0]);
  const std::string ops = "   1 symmetry lines:\n    0.000  1.  0.  0.    0.000  0.  1.  0.    0.000  0.  0.  1.\n";
  const std::string radii =
      "the crystal radius must lie in (0, 100000] and the mosaic block radius in [0.0001, 100000] "
      "micrometres: check the fifth line of the input-file";
  // The tail is all that follows the title's echo. It holds the operators where a check comes
  // after they are listed, and this depends on the check and not on the line: an empty psi range
  // or too many steps stand in the sixth line, yet are refused after the symmetry lines.
  struct Case {
    std::size_t line;
    std::string text;
    std::string expect_tail;
  };
  // Values lie close outside the limits where there are any: 100001 above 100000, 0.00009 below
  // 0.0001, 25 operators above 24. The name with a NUL is given its length of 9, since the literal
  // alone would end at the NUL. A range of 20 degrees at 1e9 steps per degree makes 2e10 steps,
  // more than a 32-bit integer holds.
  const std::vector<Case> cases = {
      {4, "0.1 0.1 0 1 0.1", message(radii)},
      {4, "0.1 0.1 100001 1 0.1", message(radii)},
      {4, "0.1 0.1 100 0 0.1", message(radii)},
      {4, "0.1 0.1 100 0.00009 0.1", message(radii)},
      {4, "0.1 0.1 100 1e38 0.1", message(radii)},
      // The second line must name the plot file: blank, NUL bytes only, or a
      // NUL inside the name (where the system would cut it) name none.
      {1, "", message("no plot file is named in the second line of the input-file")},
      {1, std::string(30, '\0'), message("no plot file is named in the second line of the input-file")},
      {1, std::string("plot\0x.ps", 9),
       message("the plot file name in the second line of the input-file holds a NUL character")},
      // f'' of an X-ray type (columns 15 to 24) is the absorption term.
      {8, "Siv         0.      -0.5",
       ops + message("f'' below 0 in the chemical symbol lines of the input-file: f'' is the absorption "
                     "term and is never negative")},
      {6, "0 1 1", message("space-group number below 1 in the seventh line of the input-file")},
      {6, "-5 1 1", message("space-group number below 1 in the seventh line of the input-file")},
      {6, "231 -1 1", message("negative number of atoms or chemical symbols in the seventh line of the input-file")},
      {6, "231 1 -1", message("negative number of atoms or chemical symbols in the seventh line of the input-file")},
      {6, "231 2000000000 1",
       "\n\n Dynamical array allocation failed\n Number of atoms is to large\n"
       " Please contact the author of TALVO-xx!\n"},
      {7, "2 25", " The number of symmetry lines is to large\n ( ns <= 24)\n"},
      {7, "0 1  0 1 0 0  0 0 1 0  0 0 0 1",
       message("icent must be 1 or 2 and ns at least 1 in the symmetry information lines of the input-file")},
      {7, "2 0", message("icent must be 1 or 2 and ns at least 1 in the symmetry information lines of the input-file")},
      {9, "2 1 0 0 0 0.005 0.005 0.005 0 0 0",
       ops + message("scattering-type number out of range in the atom parameter lines of the input-file")},
      {9, "0.5 1 0 0 0 0.005 0.005 0.005 0 0 0",
       ops + message("scattering-type number out of range in the atom parameter lines of the input-file")},
      // An end of the psi range below its start: no step of the scan lies
      // in it (the profile's size would be negative).
      {5, "30 -30 20 1 0.5 0",
       ops + message("psie is below psia: the psi range of the scan is empty, check the sixth "
                     "line of the input-file")},
      {5, "10 9.9 20 1 0.5 0",
       ops + message("psie is below psia: the psi range of the scan is empty, check the sixth "
                     "line of the input-file")},
      {5, "-10 10 1e9 0 1 0",
       ops + "\n\n Dynamical array allocation failed\n Number of steps = (psie - psia)*zsw is to large\n"
             " Please reduce the number of steps in your input file!\n"},
      {5, "-10 10 1e30 0 1 0",
       ops + "\n\n Dynamical array allocation failed\n Number of steps = (psie - psia)*zsw is to large\n"
             " Please reduce the number of steps in your input file!\n"},
  };
  for (const auto& c : cases) {
    auto broken = deck;
    broken[c.line] = c.text;
    EXPECT_EQ(run_deck(join(broken, broken.size())), kHead + echo + c.expect_tail) << c.text;
  }
}

TEST_F(DeckTest, PsiRange) {
  const auto deck = silicon_deck(plot_);
  const std::string echo = title_echo(deck[0]);
  const std::string tube_msg = "\n Psi-range is out of -180. to 180.\n";
  const std::string line_msg =
      "\n Psi-range is out of 0. to 360.\n\n                        or\n\n"
      "                  -180. to 180.\n";
  // The radiation decides which ranges are allowed: a tube has -180 to 180 alone, the other beams
  // here may use 0 to 360 as well. So -10 to 200 fails for them, as -10 lies below 0 and 200 above
  // 180.
  struct Case {
    std::string radiation, range;
    bool accepted;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"Cu", "-90 270 10 0 1 0", false, tube_msg},
      {"Cu", "-180 180 10 0 1 0", true, ""},
      // Either the range -180 ... 180 or the range 0 ... 360 must hold both
      // ends: -90 ... 270 lies in neither.
      {"3 1.0 0.01", "-90 270 10 0 1 0", false, line_msg},
      {"3 1.0 0.01", "-180 180 10 0 1 0", true, ""},
      {"3 1.0 0.01", "0 360 10 0 1 0", true, ""},
      {"3 1.0 0.01", "-10 200 10 0 1 0", false, line_msg},
      {"1 1.0 3.1356 1 1 1 10.", "-200 0 10 0 1 0", false, line_msg},
  };
  for (const auto& c : cases) {
    auto v = deck;
    v[3] = c.radiation;
    v[5] = c.range;
    std::string listing = run_deck(join(v, v.size()));
    // An accepted range is told by the missing message and by the CPU-time mark at the end of a
    // finished run. A refused one ends the listing right after the title, before any operators,
    // and is compared whole.
    if (c.accepted) {
      EXPECT_EQ(listing.find("Psi-range"), std::string::npos) << c.range;
      EXPECT_NE(listing.find("<cpu-time>"), std::string::npos) << c.range;
    } else {
      EXPECT_EQ(listing, kHead + echo + c.msg) << c.range;
    }
  }
}

TEST_F(DeckTest, PlotFileThatCannotBeOpened) {
  // The folder "missing" is not created, so opening the plot file in it must fail.
  auto deck = silicon_deck((dir_ / "missing" / "plot.ps").string());
  // The name is shown filled up to 72 characters, the same width in which the scan file's name is
  // stored. The path must not be longer, or the count of blanks would wrap.
  std::string name = deck[1] + std::string(72 - deck[1].size(), ' ');
  EXPECT_EQ(run_deck(join(deck, deck.size())),
            kHead + title_echo(deck[0]) + "\n\n     " + name +
                "\n the plot file cannot be created: No such file or directory\n");
}

TEST_F(DeckTest, CompleteDeckEndsNormallyAndCreatesThePlotFile) {
  auto deck = silicon_deck(plot_);
  deck[5] = "-10 10 10 0 0.01 0";   // events above the threshold: a plot is drawn
  std::string listing = run_deck(join(deck, deck.size()));
  // The twelve characters are the ten of the mark and a newline on either side, so nothing may be
  // printed after the CPU time.
  EXPECT_EQ(listing.substr(listing.size() - 12), "\n<cpu-time>\n");
  EXPECT_TRUE(std::filesystem::exists(plot_));
}

// Reads the deck up to the end with the driver's own steps.
struct Read {
  // Held by pointer, so the data stay at the same address when a Read is moved.
  std::unique_ptr<intensity_data> d = std::make_unique<intensity_data>();
  FileNames names;
  bool ok = false;
  std::string listing;
};

// The steps are joined with &&, so the first that fails ends the reading and leaves ok false, and
// what was printed until then is still in listing. The data keep a pointer to a stream closed
// here, so a test must not print through them.
Read read_whole_deck(const std::string& deck) {
  Read r;
  char* buf = nullptr;
  std::size_t len = 0;
  // The stream writes into memory that it allocates itself. buf and len are settled by fclose,
  // which therefore comes before the text is copied, and the buffer is the caller's to free.
  std::FILE* out = open_memstream(&buf, &len);
  r.d->out = out;
  r.d->in.load_text(deck);
  r.ok = read_title(*r.d, *r.d) && read_plot_name(*r.d, r.names) && open_plot_file(*r.d, r.names) &&
         read_lines_3_to_7(*r.d, *r.d) && read_deck_body(*r.d, r.names);
  std::fclose(out);
  r.listing.assign(buf, len);
  std::free(buf);
  settle_plot_file(*r.d);
  return r;
}

TEST_F(DeckTest, StoredValues) {
  // Mind the order of the edits, as insertions shift the lines behind them. The second type goes
  // in at 9 and moves the atom to 10; the second atom takes 11 and 12, which leaves the primary at
  // 13.
  auto deck = silicon_deck(plot_);
  deck[3] = "1.540598 0.000306 1.0 1.544426 0.000413 0.5";   // f' and f'' as typed
  deck[4] = "0.1 0.2 150 2 0.3";
  deck[5] = "-10 10.04 -20 2 0.5 1000";
  deck[8] = "Siv       0.25      0.5  1";
  deck.insert(deck.begin() + 9, "Siv       0.        0.   0");
  deck[6] = "231 2 2";
  deck[10] = "2 1 0.1 0.2 0.3 0.005 0.005 0.005 0 0 0";
  deck.insert(deck.begin() + 11, "1.5 1 0 0 0 0.005 0.005");
  // An atom has eleven values. Seven stand on the line before and four here, and the 99 left over
  // is ignored: bt[1][5] below is the eleventh value, 0.
  deck.insert(deck.begin() + 12, "  0.005 0 0 0 99");
  deck[13] = "2 2 2 10.5 -1 -1 1";
  Read r = read_whole_deck(join(deck, deck.size()));
  ASSERT_TRUE(r.ok) << r.listing;
  const auto& d = *r.d;
  // Radii are typed in micrometres and stored in centimetres: 150 becomes 0.015. tbar is 4/3 of
  // the block radius of 2, in the same unit.
  EXPECT_FLOAT_EQ(d.rcrys, 0.015f);
  EXPECT_FLOAT_EQ(d.tbar, 1.0E-4f * (2 * 1.33333337f));
  // A negative number of steps per degree keeps its sign in zsw_in, while zsw holds the size used
  // for counting.
  EXPECT_EQ(d.zsw_in, -20.0f);
  EXPECT_EQ(d.zsw, 20.0f);
  // The 400.8 steps are taken as 401, and the profile has one element more, so index 401 is its
  // last.
  EXPECT_EQ(d.nstep, 401);            // 20.04 * 20 = 400.8
  EXPECT_EQ(d.aint.size(), 402u);
  EXPECT_EQ(d.aintm[401], 1.0E20f);
  // The threshold is typed in percent: 0.5 / 100 = 0.005.
  EXPECT_FLOAT_EQ(d.drumin001, 0.005f);
  EXPECT_EQ(d.iuij, 0);               // the last chemical-symbol line decides
  EXPECT_EQ(d.atn[0], "Siv ");
  EXPECT_FLOAT_EQ(d.fjs[0], 0.25f);
  EXPECT_FLOAT_EQ(d.fj2s[0], 0.5f);
  // Type 2 counts 2 * afact * ns * ncentr / icent; the atom of type 1.5
  // (spread over two records) counts nowhere.
  EXPECT_EQ(d.anz[0], 0.0f);
  // The first atom is of type 2 with afact 1, so the count is 2 * 1 * 1 * 1 / 2 = 1.
  EXPECT_EQ(d.anz[1], 1.0f);
  // The type number is stored as typed, 1.5, even though that atom is counted under no type.
  EXPECT_EQ(d.fnr[1], 1.5f);
  EXPECT_FLOAT_EQ(d.bt[1][5], 0.0f);
  EXPECT_EQ(d.sgsymbol[0], 'P');
  EXPECT_EQ(d.ncentr, 1);
  EXPECT_EQ(d.hp * 100 + d.kp * 10 + d.lp, 222);
  EXPECT_EQ(d.fprim, 10.5f);
  // The angle typed as -1 degree is stored in radians.
  EXPECT_EQ(d.phip, -0.0174532998f);
  EXPECT_EQ(d.hasub, 0);
  EXPECT_EQ(d.has_scan, 0);
}

TEST_F(DeckTest, OrientationMatrixAndScanFile) {
  auto deck = silicon_deck(plot_);
  // The nine elements are spread over three lines as 3, 5 and 1: the reader goes on to the next
  // line until it has them all, and line breaks carry no meaning.
  deck.push_back("0.1 0 0");
  deck.push_back("0 0.2 0 0 0");
  deck.push_back(" 0.25");
  deck.push_back("scan.dat");
  Read r = read_whole_deck(join(deck, deck.size()));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.d->hasub, 1);
  EXPECT_EQ(r.d->has_scan, 1);
  EXPECT_EQ(r.names.scanfile, "scan.dat" + std::string(64, ' '));
  // The columns of this diagonal matrix are at right angles with lengths 0.1, 0.2 and 0.25, which
  // are the reciprocal constants printed.
  const std::string report =
      "\n UB-matrix:\n"
      "    0.100000    0.000000    0.000000\n"
      "    0.000000    0.200000    0.000000\n"
      "    0.000000    0.000000    0.250000\n"
      "\n Reciprocal lattice constants calculated from the UB-matrix\n"
      "    0.1000    0.2000    0.2500       90.00     90.00     90.00\n";
  EXPECT_NE(r.listing.find(report), std::string::npos) << r.listing;

  // A blank name counts as no scan file, the same as a deck that ends after the matrix.
  deck.back() = "   ";
  EXPECT_EQ(read_whole_deck(join(deck, deck.size())).d->has_scan, 0);
  deck.pop_back();
  EXPECT_EQ(read_whole_deck(join(deck, deck.size())).d->has_scan, 0);
  // With the scan line gone the matrix fills the last three lines, so size - 2 is its middle one.
  deck[deck.size() - 2] = "0 0.2 x 0 0";
  Read bad = read_whole_deck(join(deck, deck.size()));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.listing.find(message("read-error in the ub-matrix lines of the input-file")),
            std::string::npos);
}

// The reading steps accept a range that runs backwards: nstep = (-10 - 10) * 10 = -200, and the
// profile stays empty instead of taking a negative size. The refusal with "psie is below psia" in
// ValuesTheReaderRejects comes after these steps.
TEST_F(DeckTest, BackwardsPsiRangeGivesEmptyProfile) {
  auto deck = silicon_deck(plot_);
  deck[5] = "10 -10 10 0 1 0";
  Read r = read_whole_deck(join(deck, deck.size()));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.d->nstep, -200);
  EXPECT_TRUE(r.d->aint.empty());
}

// The release gives the storage of both groups back, not only their
// contents.
TEST_F(DeckTest, ReleaseGivesTheArraysStorageBack) {
  const auto deck = silicon_deck(plot_);
  Read r = read_whole_deck(join(deck, deck.size()));
  ASSERT_TRUE(r.ok);
  // Storage must be there before the release, or the zeros checked afterwards would prove nothing.
  ASSERT_GT(r.d->xa.capacity(), 0u);
  ASSERT_GT(r.d->aint.capacity(), 0u);
  release_array_groups(*r.d);
  // Capacity is what counts here: clearing a vector sets its size to 0 but keeps the memory. An
  // array added to either group belongs in this list too.
  for (std::size_t c : {r.d->xa.capacity(), r.d->bt.capacity(), r.d->afact.capacity(),
                        r.d->fnr.capacity(), r.d->atn.capacity(), r.d->formfa.capacity(),
                        r.d->fjs.capacity(), r.d->fj2s.capacity(), r.d->anz.capacity(),
                        r.d->nor.capacity(), r.d->ff.capacity(), r.d->aint.capacity(),
                        r.d->aintm.capacity(), r.d->aintm_sig.capacity()}) {
    EXPECT_EQ(c, 0u);
  }
}

}  // namespace
}  // namespace talvo
