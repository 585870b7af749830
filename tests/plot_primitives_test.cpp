// The drawing primitives of the plot file: every record, character for
// character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ghostscript.h"
#include "plot/primitives.h"
#include "plot/ps_record.h"
#include "plot_capture.h"
#include "tests/run_deck.h"
#include "tests/text_support.h"
#include "util/output_file.h"
#include "util/record_layout.h"

namespace talvo {
namespace {

using testing::PlotCapture;

// The text must not exceed 80 characters: 80 - s.size() is unsigned, so a longer one would wrap to
// a huge count and the string constructor would throw. The result is 81 characters, 80 columns and
// the line end.
std::string pad80(const std::string& s) { return s + std::string(80 - s.size(), ' ') + "\n"; }

// Pins the four records plots() writes before any drawing. They define the short operators m, l,
// s, st and rl, which the records expected in the later tests use without defining them.
TEST(PlotPrimitives, PrologAndPageSetUp) {
  PlotCapture c;
  plots(c.page);
  EXPECT_EQ(c.take(),
            "%!" + std::string(68, ' ') + "\n"
            "/m  {moveto} def /l  {lineto} def /s  {show  } def /st {stroke} def \n"
            "/rl {rlineto} def" + std::string(53, ' ') + "\n"
            "610 20 translate 90 rotate" + std::string(44, ' ') + "\n");
}

// One drawing call and the exact text it must add to the plot file. An empty records string states
// that the call writes nothing.
struct Case {
  const char* what;
  std::function<void(PsPage&)> draw;
  std::string records;
};

// Each case draws on a fresh PlotCapture, so no pen, font or text carries over from one case to
// the next. The what text names the failing case.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    PlotCapture c;
    k.draw(c.page);
    EXPECT_EQ(c.take(), k.records) << k.what;
  }
}

// Coordinates go in as centimetres and come out as points, 72 / 2.54 = 28.346 to the centimetre,
// in fields of eight columns with one decimal: 21.0 becomes 595.3 and -0.3 becomes -8.5. Code 3
// moves, code 2 draws and strokes at once, and code 1 writes nothing.
TEST(PlotPrimitives, PenMovesAndLines) {
  check_cases({
      {"move", [](auto& d) { plot(d, 1.0f, 2.5f, 3); }, "    28.3    70.9 m\n"},
      {"line", [](auto& d) { plot(d, 21.0f, 2.5f, 2); }, "   595.3    70.9 l st \n"},
      {"negative", [](auto& d) { plot(d, -0.3f, 20.3f, 3); }, "    -8.5   575.4 m\n"},
      {"other code", [](auto& d) { plot(d, 1.0f, 1.0f, 1); }, ""},
  });
}

// Code 999 writes showpage, closes the memory stream and clears page.plot. The calls after it must
// therefore check for the null stream. The text can still be read because the memory buffer
// outlives its stream until PlotCapture frees it.
TEST(PlotPrimitives, EndOfPageEndsTheFile) {
  PlotCapture c;
  plot(c.page, 0.0f, 0.0f, 999);
  EXPECT_EQ(c.page.plot, nullptr);
  // Nothing can follow the end of the file.
  plot(c.page, 1.0f, 1.0f, 3);
  symbol(c.page, 1.0f, 1.0f, 0.5f, "x", 0.0f, 1);
  newpen(c.page, 1);
  EXPECT_EQ(c.plot_text(), "showpage\n");
}

// A page on a file of its own (the peak page, the maps of a sweep): its end
// leaves the file open, the page finished, and the file appears under its
// name only when its owner commits it.
TEST(PlotPrimitives, EndOfPageOnItsFileLeavesTheCommitToTheOwner) {
  testing::Scratch scratch;
  const auto path = scratch.dir / "page.ps";
  OutputFile file(path.string());
  ASSERT_TRUE(file.open());
  PsPage page = page_on(file);
  plots(page);
  plot(page, 1.0f, 2.5f, 3);
  EXPECT_FALSE(page.finished);
  plot(page, 0.0f, 0.0f, 999);
  EXPECT_TRUE(page.finished);
  EXPECT_EQ(page.plot, nullptr);
  // page.plot is null by now, but the stream still belongs to the OutputFile, which needs it for
  // the commit below.
  EXPECT_NE(file.file(), nullptr);   // still open: not closed by the page
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(file.commit());
  const std::string text = testing::slurp_file(path);
  EXPECT_EQ(text.substr(0, 2), "%!");
  // The last 28 characters are the move record, 18 characters and a line end, followed by showpage
  // with its line end, 9 characters.
  EXPECT_EQ(text.substr(text.size() - 28), "    28.3    70.9 m\nshowpage\n");
}

// A page without a file (a stream of its own) closes its stream at the end.
TEST(PlotPrimitives, EndOfPageWithoutAFileClosesTheStream) {
  testing::Scratch scratch;
  const auto path = scratch.dir / "stream.ps";
  PsPage page;
  page.plot = std::fopen(path.c_str(), "w");
  ASSERT_NE(page.plot, nullptr);
  plot(page, 0.0f, 0.0f, 999);
  // The finished flag stays false here, unlike on a page made by page_on: with no owner waiting to
  // commit, the null stream alone marks the end.
  EXPECT_FALSE(page.finished);
  EXPECT_EQ(page.plot, nullptr);
  // The text can be read back at once because closing the stream has flushed it to disk.
  EXPECT_EQ(testing::slurp_file(path), "showpage\n");
}

// The last argument n sets the length of the string: shorter text is padded with blanks, longer
// text is cut, and 86 is the upper limit. Backslashes added as escapes do not count towards n.
// Parentheses that pair up, as in (cps), stay as they are. A positive angle turns the axes before
// the string and turns them back afterwards, since a rotation left in place would tilt everything
// drawn later.
TEST(PlotPrimitives, Symbol) {
  const std::string long_text(100, 'x');
  check_cases({
      {"angle 0", [](auto& d) { symbol(d, 22.0f, 20.0f, 0.5f, "Date:", 0.0f, 5); },
       "   623.6   566.9 m\n(Date:) s\n"},
      {"negative angle", [](auto& d) { symbol(d, 22.0f, 20.0f, 0.5f, "Date:", -10.0f, 5); },
       "   623.6   566.9 m\n(Date:) s\n"},
      {"angle 90",
       [](auto& d) { symbol(d, 0.7f, 15.5f, 0.5f, "I-obs (cps)", 90.0f, 12); },
       "    19.8   439.4 m\n"
       "   90.00 rotate\n"
       "(I-obs (cps) ) s\n"
       "  19.8 439.4 m\n"
       "  -90.00 rotate\n"},
      {"padded to n", [](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, "ab", 0.0f, 4); },
       "    28.3    28.3 m\n(ab  ) s\n"},
      {"cut to n", [](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, "abcdef", 0.0f, 3); },
       "    28.3    28.3 m\n(abc) s\n"},
      {"n = 0", [](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, "abc", 0.0f, 0); },
       "    28.3    28.3 m\n() s\n"},
      {"at most 86 characters",
       [&](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, long_text, 0.0f, 100); },
       "    28.3    28.3 m\n(" + std::string(86, 'x') + ") s\n"},
      // A string of the plot file stays a string whatever the text holds.
      {"parentheses without partner",
       [](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, "a)b(c", 0.0f, 5); },
       "    28.3    28.3 m\n(a\\)b\\(c) s\n"},
      {"backslash", [](auto& d) { symbol(d, 1.0f, 1.0f, 0.5f, "f(x) \\", 0.0f, 6); },
       "    28.3    28.3 m\n(f(x) \\\\) s\n"},
  });
}

// A positive code packs a field as 10 * width + decimals, so 72 is F7.2 and 50 is F5.0. Codes 0
// and -1 give an integer, with halves rounded away from zero (2.5 gives 3, -2.5 gives -3) and a
// blank where a minus sign would stand. The F fields differ in rounding a tie to even, so 12.5 in
// F5.0 gives 12.
TEST(PlotPrimitives, Number) {
  check_cases({
      {"F7.2", [](auto& d) { number(d, 25.3f, 6.2f, 0.5f, 1234.5f, 0.0f, 72); },
       " 717.2 175.7 m\n(1234.50) s\n"},
      {"F7.2 of 50000: the field overflows inside the string",
       [](auto& d) { number(d, 25.3f, 6.2f, 0.5f, 50000.0f, 0.0f, 72); },
       " 717.2 175.7 m\n(*******) s\n"},
      {"exactly 10**(w-d) is not too large",
       [](auto& d) { number(d, 25.3f, 6.2f, 0.5f, 100000.0f, 0.0f, 72); },
       " 717.2 175.7 m\n(*******) s\n"},
      {"F5.0 rounds a tie to even", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, 12.5f, 0.0f, 50); },
       "  28.3  28.3 m\n(  12.) s\n"},
      {"F9.2 of NaN", [](auto& d) {
         // NaN must pass the size test and reach the field, where it is set to the right like a
         // number, instead of being reported as too large.
         number(d, 1.0f, 1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 92);
       },
       "  28.3  28.3 m\n(      NaN) s\n"},
      {"integer 3", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, 3.0f, 0.0f, -1); },
       "  28.3  28.3 m\n( 3) s\n"},
      {"integer -12.4", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, -12.4f, 0.0f, -1); },
       "  28.3  28.3 m\n(-12) s\n"},
      {"integer 0", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0); },
       "  28.3  28.3 m\n( 0) s\n"},
      {"integer 2.5", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, 2.5f, 0.0f, -1); },
       "  28.3  28.3 m\n( 3) s\n"},
      {"integer -2.5", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, -2.5f, 0.0f, -1); },
       "  28.3  28.3 m\n(-3) s\n"},
      {"integer 1234", [](auto& d) { number(d, 1.0f, 1.0f, 0.5f, 1234.0f, 0.0f, -1); },
       "  28.3  28.3 m\n( 1234) s\n"},
  });
}

// For F7.2 the limit is 10**(7-2) = 100000. The limit itself still prints as asterisks in the test
// above, while 100001 is refused here. In the integer form, 3.0e9 exceeds a 32-bit integer and
// infinity has no integer value.
TEST(PlotPrimitives, NumberTooLargeGoesToTheListing) {
  struct TooLarge {
    float value;
    int code;
  };
  for (const TooLarge& t : {TooLarge{100001.0f, 72}, TooLarge{3.0e9f, -1},
                            TooLarge{std::numeric_limits<float>::infinity(), -1}}) {
    PlotCapture c;
    number(c.page, 25.3f, 6.2f, 0.5f, t.value, 0.0f, t.code);
    // The move is written before the value is tested, so a refused number leaves a move without a
    // string.
    EXPECT_EQ(c.take(), " 717.2 175.7 m\n") << t.value;
    EXPECT_EQ(c.listing(), "the number is to large\n") << t.value;
  }
}

// Pens and dash patterns outside 0 to 3 write nothing, so the colour or pattern set before stays
// in force.
TEST(PlotPrimitives, ColoursAndDashes) {
  check_cases({
      {"black", [](auto& d) { newpen(d, 0); }, " 0 0 0 setrgbcolor\n"},
      {"red", [](auto& d) { newpen(d, 1); }, " 1 0 0 setrgbcolor\n"},
      {"green", [](auto& d) { newpen(d, 2); }, " 0 1 0 setrgbcolor\n"},
      {"blue", [](auto& d) { newpen(d, 3); }, " 0 0 1 setrgbcolor\n"},
      {"pen 7", [](auto& d) { newpen(d, 7); }, ""},
      {"pen -1", [](auto& d) { newpen(d, -1); }, ""},
      {"solid", [](auto& d) { dash(d, 0); }, "[5 0] 0 setdash\n"},
      {"dashed", [](auto& d) { dash(d, 1); }, "[5 3] 0 setdash\n"},
      {"dotted", [](auto& d) { dash(d, 2); }, "[2 3] 0 setdash\n"},
      {"dash-dot", [](auto& d) { dash(d, 3); }, "[6 4 2 4] 0 setdash\n"},
      {"dash 9", [](auto& d) { dash(d, 9); }, ""},
  });
}

// Font heights become whole points: 0.5 cm is 14.17 and gives 14, 0.4 cm is 11.34 and gives 11.
// The frame takes its limits as x from 1 to 21 and y from 4.5 to 20.3, then draws by relative
// steps: 20 cm is 566.9 points wide and 15.8 cm is 447.9 high.
TEST(PlotPrimitives, FontsFrameAndTranslation) {
  check_cases({
      {"Times-Roman 0.5", [](auto& d) { fonts(d, 0.5f, "Times-Roman"); },
       "/Times-Roman          findfont  14 scalefont setfont\n"},
      {"Symbol 0.4", [](auto& d) { fonts(d, 0.4f, "Symbol"); },
       "/Symbol               findfont  11 scalefont setfont\n"},
      {"frame", [](auto& d) { frame(d, 1, 1.0f, 21.0f, 4.5f, 20.3f); },
       "newpath   28.3 127.6 m  0  447.9 rl  566.9 0 rl 0 -447.9 rl closepath \n"
       "  0.5 setlinewidth st\n"},
      {"translation", [](auto& d) { transl(d, -0.5f, 0.0f); },
       "    -14.17      0.00  translate\n"},
  });
}

// Point i, counted from 0, lies at x = 1 + i * step centimetres, so with step 0.5 the second point
// is at 1.5 cm, or 42.5 points. The first point is the move and the rest are lines. With a single
// point the line record is empty, but its line end is still written.
TEST(PlotPrimitives, ProfileLine) {
  static const float y[] = {1, 2, 3, 4, 5, 6};
  check_cases({
      {"six points, four to a record", [](auto& d) { line(d, 0.5f, y, 6); },
       "    28.3    28.3 m\n"
       "    42.5    56.7 l    56.7    85.0 l    70.9   113.4 l    85.0   141.7 l\n"
       "    99.2   170.1 l\n"
       "st\n"},
      {"one point: an empty record", [](auto& d) { line(d, 0.5f, y, 1); },
       "    28.3    28.3 m\n\nst\n"},
  });
}

// Values of 1.0e20 and above stand here for points not measured, and the line runs straight across
// them. A shift moves each point by whole steps, and points that leave the n positions are
// dropped. With shift 2, y[1] moves from 2 cm to 4 cm (113.4 points), while y[3] and y[4] would
// land at 6 and 7 cm, beyond the fifth position, and vanish.
TEST(PlotPrimitives, ProfileLineWithGapsAndShift) {
  static const float y[] = {1.0e20f, 1, 1.0e20f, 2, 3};
  static const float none[] = {1.0e20f, 2.0e20f};
  check_cases({
      {"gaps bridged", [](auto& d) { line2(d, 1.0f, y, 0, 5); },
       "    56.7    28.3 m\n   113.4    56.7 l\n   141.7    85.0 l\nst\n"},
      {"shift 2: drawn two steps to the right", [](auto& d) { line2(d, 1.0f, y, 2, 5); },
       "   113.4    28.3 m\nst\n"},
      {"shift -2: drawn two steps to the left", [](auto& d) { line2(d, 1.0f, y, -2, 5); },
       "    56.7    56.7 m\n    85.0    85.0 l\nst\n"},
      {"shift beyond the profile", [](auto& d) { line2(d, 1.0f, y, 7, 5); }, "st\n"},
      {"no measured point", [](auto& d) { line2(d, 1.0f, none, 0, 2); }, "st\n"},
  });
}

// Each piece starts with a move to its first point, repeats that point as a line, and ends with
// its own stroke. The steps that split the curve here are 19 cm (20.5 to 1.5) and 18 cm (2 to 20),
// both smaller than the 20.0 passed in, so that argument is not itself the smallest step that
// splits.
TEST(PlotPrimitives, CurveSplitAtAJump) {
  static const float x3[] = {1, 2, 3}, y3[] = {1, 1, 1};
  static const float x6[] = {1, 2, 3, 4, 5, 6}, y6[] = {1, 1, 1, 1, 1, 1};
  static const float xj[] = {20, 20.5f, 1.5f, 2}, yj[] = {1, 2, 3, 4};
  static const float xl[] = {1, 2, 20}, yl[] = {1, 1, 1};
  check_cases({
      {"no jump", [](auto& d) { line1(d, x3, y3, 20.0f, 3); },
       "  28.3  28.3 m\n  28.3  28.3 l  56.7  28.3 l  85.0  28.3 l\nst\n"},
      {"five points to a record", [](auto& d) { line1(d, x6, y6, 20.0f, 6); },
       "  28.3  28.3 m\n"
       "  28.3  28.3 l  56.7  28.3 l  85.0  28.3 l 113.4  28.3 l 141.7  28.3 l\n"
       " 170.1  28.3 l\n"
       "st\n"},
      {"jump in the middle", [](auto& d) { line1(d, xj, yj, 20.0f, 4); },
       " 566.9  28.3 m\n 566.9  28.3 l 581.1  56.7 l\nst\n"
       "  42.5  85.0 m\n  42.5  85.0 l  56.7 113.4 l\nst\n"},
      // A jump before the last point splits the curve like any other.
      {"jump before the last point", [](auto& d) { line1(d, xl, yl, 20.0f, 3); },
       "  28.3  28.3 m\n  28.3  28.3 l  56.7  28.3 l\nst\n"
       " 566.9  28.3 m\n 566.9  28.3 l\nst\n"},
  });
}

TEST(PlotPrimitives, Axis) {
  PlotCapture c;
  axis(c.page, 1.0f, 2.5f, "y", -1, 20.0f, 0.0f, -30.0f, 3.0f);
  const auto r = testing::records(c.take());
  // Three heading records, then 21 ticks of two records each (0 to 20 cm, one per centimetre), and
  // five labels of two records each, on every fifth tick. The assertion stops the test here
  // because the indexing below relies on this count.
  ASSERT_EQ(r.size(), 3u + 21u * 2u + 5u * 2u);
  EXPECT_EQ(r[0], "  28.3  70.9 m  595.3  70.9 l st  297.6  28.3 m ");
  EXPECT_EQ(r[1], "(y) s");
  // records() strips the line end that pad80 adds, so it is put back for the comparison.
  EXPECT_EQ(r[2] + "\n", pad80("/Courier-Bold findfont [10 0 0 12 0 0] makefont setfont"));
  // First tick with its label, the next tick without one.
  const std::vector<std::string> first = {"  28.3  70.9 m", "  28.3  62.4 l st ",
                                          "   1.4  48.2 m", "( -30.00) s",
                                          "  56.7  70.9 m", "  56.7  62.4 l st "};
  EXPECT_EQ(std::vector<std::string>(r.begin() + 3, r.begin() + 9), first);
  // The middle tick (after 3 records, 10 ticks and 2 labels) and the last.
  const std::size_t mid = 3 + 10 * 2 + 2 * 2;
  EXPECT_EQ(r[mid], " 311.8  70.9 m");
  // Labels start at -30 and rise by 3 per centimetre, so the tick at 10 cm reads 0 and the one at
  // 20 cm reads 30.
  EXPECT_EQ(r[mid + 3], "(   0.00) s");
  const std::vector<std::string> last = {" 595.3  70.9 m", " 595.3  62.4 l st ",
                                         " 568.3  48.2 m", "(  30.00) s"};
  EXPECT_EQ(std::vector<std::string>(r.end() - 4, r.end()), last);
}

TEST(PlotPrimitives, AxisTitleAtMost68Characters) {
  PlotCapture c;
  axis(c.page, 1.0f, 2.5f, std::string(80, 't'), 80, 20.0f, 0.0f, 0.0f, 1.0f);
  std::string expected = "(";   // built by appending: g++ 12 at -O3 warns wrongly of "(" + std::string
  expected.append(68, 't').append(") s");
  // Record 0 holds the axis line and the move to the title, so the title string is record 1.
  EXPECT_EQ(testing::records(c.take())[1], expected);
}

// The Symbol font shows y and l as the Greek letters psi and lambda, so the legend switches to it
// for that one string and then back to Times-Roman. No move stands between the two strings, so the
// second continues where the first ends.
TEST(PlotPrimitives, Legend) {
  const std::string roman = pad80("/Times-Roman findfont [14 0 0 14 0 0] makefont setfont");
  const std::string tail = " 623.6  93.5 m\n(are plotted in the) s\n 623.6  76.5 m\n" +
                           pad80("/Symbol findfont [14 0 0 14 0 0] makefont setfont") +
                           "(y-l) s\n" + roman + "(-diagram) s\n";
  struct Legend {
    int shown, total;
    std::string middle;
  };
  // The wording depends on how shown compares with total: equal, zero, or in between. Only the
  // last case prints the threshold, taken from drumin as F9.2.
  for (const Legend& l : {Legend{12, 12, "(All events) s\n"}, Legend{0, 12, "(No events) s\n"},
                          Legend{5, 12, "(Events with I(cps) >) s\n 737.0 110.6 m\n(     2.50) s\n"}}) {
    PlotCapture c;
    c.page.drumin = 2.5f;
    symbo1(c.page, l.shown, l.total);
    EXPECT_EQ(c.take(), roman + " 623.6 110.6 m\n" + l.middle + tail) << l.shown;
  }
}

// Where a field cannot hold a coordinate, the record still holds numbers
// that PostScript reads: a wider field, and a blank before a field that
// would touch the token before it.
TEST(PlotPrimitives, CoordinatesOutsideTheirFieldsStayNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 40000 cm is 1133858.0 points, nine characters in a field of eight, so the field widens. The y
  // value after it also gets a blank, or the two would run together into one token. NaN is written
  // as 0.0 and infinity as 1000000.0, because PostScript could read neither word as a number.
  check_cases({
      {"F8.1 overflow", [](auto& d) { plot(d, 40000.0f, -5000.0f, 2); },
       "1133858.0 -141732.2 l st \n"},
      {"full F6.1 fields", [](auto& d) { number(d, 50.0f, -5.0f, 0.5f, 1.0f, 0.0f, 31); },
       "1417.3 -141.7 m\n(1.0) s\n"},
      {"not a number, infinite", [=](auto& d) { plot(d, nan, inf, 3); },
       "     0.0 1000000.0 m\n"},
      {"F10.2 overflow", [](auto& d) { transl(d, 400000.0f, 1.0f); },
       "11338580.00     28.35  translate\n"},
  });
}

// A coordinate takes the narrowest field, at least its normal width, whose
// F field holds it, with a blank first where it follows a token: found here
// by trying the widths one after the other through the record layout.
TEST(PlotPrimitives, CoordinateFieldIsTheNarrowestThatHoldsIt) {
  // The chosen values include both zeros, negatives that round to zero, and numbers such as 0.96
  // and 9.96 that gain a digit when rounded to one decimal.
  std::vector<float> values = {0.0f, -0.0f, 0.04f, -0.04f, 0.05f, -0.05f, 0.5f, -0.5f, 0.96f, -0.96f,
                               9.96f, 99.95f, -999.95f, 1.0e6f, -1.0e6f, 123456.7f, 3.0e9f, -7.5e12f};
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> exponent(-4.0f, 9.0f);
  // Drawing the exponent evenly gives every size from 1e-4 to 1e9 the same weight. The signs
  // alternate so that the column for the minus sign is tested as well.
  for (int i = 0; i < 3000; ++i) values.push_back((i % 2 == 0 ? 1.0f : -1.0f) * std::pow(10.0f, exponent(rng)));
  int wrong = 0;
  for (const float v : values)
    for (const int w : {0, 1, 3, 4, 6, 8, 10})
      for (const int d : {0, 1, 2, 3})
        for (const std::string before : {"", "m", "1.0 "}) {
          std::string want = before;
          // Width 0 is tried as 1. The loop has no upper limit and ends because a finite value
          // fits some width.
          for (int width = std::max(w, 1);; ++width) {
            const std::string field = format_f(v, width, d);
            // Asterisks mean the field is too narrow; a field without a leading blank would touch
            // the token before it. For 123456.7 with w = 6 and d = 1, widths 6 and 7 overflow and
            // 8 fits exactly. Width 8 is taken at the start of a record or after a blank, but
            // after "m" the search goes on to 9.
            if (field[0] == '*' || (!before.empty() && before.back() != ' ' && field[0] != ' ')) continue;
            want += field;
            break;
          }
          std::string got = before;
          put_real(got, v, w, d);
          // Only the first ten mismatches are printed, since each value is tried in 84
          // combinations. The count goes on, and the check at the end sees all of them.
          if (got != want && ++wrong <= 10)
            ADD_FAILURE() << "F" << w << "." << d << " of " << v << " after [" << before << "]: [" << got
                          << "] want [" << want << "]";
        }
  EXPECT_EQ(wrong, 0);
}

// The other tests compare text; this one has a real interpreter read the unusual records, so a
// malformed number, string or escape shows up as an error. It is skipped where Ghostscript is not
// installed.
TEST(PlotPrimitives, ExtremeRecordsRenderWithGhostscript) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  const auto dir = testing::picture_dir();
  PlotCapture c;
  PsPage& d = c.page;
  plots(d);
  // A font must be set before the first string, because show needs a current font.
  fonts(d, 0.5f, "Times-Roman");
  plot(d, 1.0f, 1.0f, 3);
  plot(d, 40000.0f, -5000.0f, 2);
  plot(d, std::numeric_limits<float>::quiet_NaN(), 1.0f, 3);
  plot(d, 2.0f, std::numeric_limits<float>::infinity(), 2);
  number(d, 50.0f, -5.0f, 0.5f, 1.0f, 0.0f, 31);
  number(d, 5.0f, 5.0f, 0.5f, 50000.0f, 0.0f, 72);
  symbol(d, 5.0f, 6.0f, 0.5f, "unbalanced ) and ( and \\", 0.0f, 24);
  symbol(d, 5.0f, 8.0f, 0.5f, "turned", 45.0f, 6);
  plot(d, 0.0f, 0.0f, 999);
  {
    // The inner block closes the file, and so flushes it, before Ghostscript opens it.
    std::ofstream f(dir / "extremes.ps");
    f << c.plot_text();
  }
  const auto r = testing::render_png(dir / "extremes.ps", dir / "extremes.png");
  EXPECT_EQ(r.status, 0);
  // Ghostscript may print a message and still exit with 0, so the messages are checked as well as
  // the status.
  EXPECT_EQ(r.messages, "");
}

}  // namespace
}  // namespace talvo
