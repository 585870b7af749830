// The record layouts: writing, reading by layout and free-format input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/record_layout.h"

namespace talvo {
namespace {

// Every F, E and I field of the reference file, written by a Fortran run
// time, is reproduced character for character.
TEST(RecordLayoutWrite, FieldsMatchTheFortranRunTime) {
  std::ifstream f(TALVO_SOURCE_DIR "/tests/fixtures/fortran_edit_reference.txt");
  ASSERT_TRUE(f.good());
  std::string line;
  int checked = 0;
  int wrong = 0;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string desc, value, field;
    // Each line holds descriptor, value and expected field, separated by bars. Splitting at the
    // bar keeps the leading blanks of the field, which are part of the comparison.
    std::getline(ls, desc, '|');
    std::getline(ls, value, '|');
    std::getline(ls, field, '|');
    std::string got;
    if (desc[0] == 'I') {
      got = format_i(std::stoll(value), std::stoi(desc.substr(1)));
    } else {
      // For "F10.3" the conversion stops at the point and gives width 10; the text after the point
      // gives 3 decimals.
      int w = std::stoi(desc.substr(1));
      int d = std::stoi(desc.substr(desc.find('.') + 1));
      // A real is stored as the decimal form of its 32-bit pattern, so 1065353216 stands for 1.0.
      // The exact float is recovered without any rounding of decimal text.
      float x = std::bit_cast<float>(static_cast<std::int32_t>(std::stol(value)));
      got = desc[0] == 'F' ? format_f(x, w, d) : format_e(x, w, d);
    }
    ++checked;
    // The counter rises only on a mismatch. The first 19 are reported one by one and the rest are
    // merely counted, which keeps a broad failure readable.
    if (got != field && ++wrong < 20) {
      ADD_FAILURE() << desc << " of " << value << ": got [" << got << "] want [" << field << "]";
    }
  }
  EXPECT_EQ(wrong, 0);
  // Without a minimum count, an empty or shortened reference file would pass.
  EXPECT_GT(checked, 1000);
}

// Floats whose decimal expansion ends in a 5 just past the last digit of a
// field (odd multiples of a power of 1/2, exact halves of the digit: they
// round to the even digit), the largest and smallest floats, and random bit
// patterns of every exponent.
std::vector<float> hard_floats() {
  std::vector<float> v = {0.0f, -0.0f, -0.04f, 0.05f, 0.95f, 9.5f, 99.95f, 999999.5f,
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                          16777216.0f, 16777215.0f, 0.1f, 1.0f / 3.0f, 2.0f / 3.0f};
  for (int n = 1; n <= 12; ++n)
    for (int i = 1; i < 600; i += 2) {
      const float x = std::ldexp(static_cast<float>(i), -n);
      v.push_back(x);
      v.push_back(-x);
    }
  std::mt19937 rng(2027);
  for (int i = 0; i < 20000; ++i) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}

std::string c_printf(const char* format, int precision, float x) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, precision, static_cast<double>(x));
  return buf;
}

// The digits of F and E fields are those of the C library's printf (exactly
// rounded, halves to even): an F field wide enough holds "%.*f" as it
// stands, an E field the digits of "%.*e" with one more in the exponent.
TEST(RecordLayoutWrite, DigitsAreThoseOfTheCLibrary) {
  const std::vector<float> values = hard_floats();
  int wrong = 0;
  for (const float x : values) {
    for (int d = 0; d <= 9 && wrong < 20; ++d) {
      std::string want = c_printf("%.*f", d, x);
      if (d == 0) want += '.';
      const int w = 60;
      if (want.size() <= static_cast<std::size_t>(w)) want.insert(0, w - want.size(), ' ');
      else want = std::string(w, '*');
      const std::string got = format_f(x, w, d);
      if (got != want && ++wrong) ADD_FAILURE() << "F" << w << "." << d << " of " << x << ": [" << got << "] want [" << want << "]";
    }
    for (int d = 1; d <= 9 && wrong < 20 && x != 0; ++d) {
      const std::string e = c_printf("%.*e", d - 1, x);
      const std::size_t at = e.find('e');
      std::string digits;
      for (char c : e.substr(0, at)) {
        if (c != '.' && c != '-') digits += c;
      }
      const int exp10 = std::stoi(e.substr(at + 1)) + 1;
      char ex[32];
      if (std::abs(exp10) <= 99) std::snprintf(ex, sizeof ex, "E%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
      else std::snprintf(ex, sizeof ex, "%c%03d", exp10 < 0 ? '-' : '+', std::abs(exp10));
      std::string want = std::string(x < 0 ? "-" : "") + "0." + digits + ex;
      want.insert(0, 30 - want.size(), ' ');
      const std::string got = format_e(x, 30, d);
      if (got != want && ++wrong) ADD_FAILURE() << "E30." << d << " of " << x << ": [" << got << "] want [" << want << "]";
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Fields longer than the formatter's room are written as asterisks, however
// wide the field: F of the largest float with many decimals; an E field with
// more digits than a float has keeps the exact expansion, padded with zeros.
TEST(RecordLayoutWrite, VeryLongFields) {
  EXPECT_EQ(format_f(std::numeric_limits<float>::max(), 200, 60), std::string(200, '*'));
  const std::string wide = c_printf("%.*f", 40, std::numeric_limits<float>::max());
  ASSERT_EQ(wide.size(), 80u);
  EXPECT_EQ(format_f(std::numeric_limits<float>::max(), 200, 40), std::string(120, ' ') + wide);
  const std::string e = format_e(0.1f, 160, 140);
  const std::string digits = c_printf("%.*e", 139, 0.1f);
  EXPECT_EQ(e, std::string(160 - 146, ' ') + "0." + digits.substr(0, 1) + digits.substr(2, 139) + "E+00");
}

struct WriteCase {
  const char* layout;
  std::vector<Val> values;
  const char* records;
};

TEST(RecordLayoutWrite, Layouts) {
  // The spans in the cases only point to these arrays and do not own the numbers, so the arrays
  // must live as long as the cases.
  static const float three[] = {1.5f, -2.25f, 3.0f};
  static const float seven[] = {1, 2, 3, 4, 5, 6, 7};
  static const int ints[] = {1, 22, 333};
  // A value too wide for its field turns into asterisks: 1234567.000 needs 11 places and has 10.
  // -2.25 with one decimal gives -2.2, a tie going to the even digit. With 1, 2, 3 and the group
  // 2('(',I1,')'), the third value starts a new record at the group; output then stops at the next
  // I1 for want of a value, after its bracket is already written. A colon stops output earlier,
  // before the text that follows it.
  const std::vector<WriteCase> cases = {
      {"/,/,'text'", {}, "\n\ntext\n"},
      {"'text',/", {}, "text\n\n"},
      {"F10.3", {1234567.0f}, "**********\n"},
      {"I3", {1000}, "***\n"},
      {"E10.2", {0.01f}, "  0.10E-01\n"},
      {"E10.4", {2.0E7f}, "0.2000E+08\n"},
      {"' f'':',F6.2", {1.0f}, " f':  1.00\n"},
      {"\" f':\",F6.2", {1.0f}, " f':  1.00\n"},
      {"3I4", {std::span<const int>(ints)}, "   1  22 333\n"},
      {"I4,' symmetry lines:'", {2}, "   2 symmetry lines:\n"},
      // Leftover values re-use the last group on a new record.
      {"/,' UB-matrix:',/,(3F6.2)", {std::span<const float>(seven)},
       "\n UB-matrix:\n  1.00  2.00  3.00\n  4.00  5.00  6.00\n  7.00\n"},
      // Without a group the whole layout starts again.
      {"2F6.1", {std::span<const float>(three)}, "   1.5  -2.2\n   3.0\n"},
      {"'a',2('(',I1,')'),'b'", {1, 2, 3}, "a(1)(2)b\n(3)(\n"},
      {"I2,:,' more'", {5}, " 5\n"},
      {"I2,' more'", {5}, " 5 more\n"},
      {"A", {"abc "}, "abc \n"},
      {"A2,'|',A5,'|'", {"abc", "abc"}, "ab|  abc|\n"},
      {"5X,A", {"x"}, "     x\n"},
      {"(10F7.3)", {std::span<const float>(three)}, "  1.500 -2.250  3.000\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_records(Layout(c.layout), std::span<const Val>(c.values)), c.records)
        << c.layout;
  }
}

TEST(RecordLayoutWrite, MalformedLayoutIsAProgrammingError) {
  for (const char* bad : {"(I2", "I2)", "'open", "F5", "Q3", "I"}) {
    EXPECT_THROW(Layout{bad}, std::invalid_argument) << bad;
  }
}

// The words are right-aligned like numbers. "Infinity" just fits 8 places, whereas "-Infinity"
// needs 9, so a field of 5 gets the short form.
TEST(RecordLayoutWrite, NonFiniteValuesStayReadable) {
  EXPECT_EQ(format_f(std::numeric_limits<float>::quiet_NaN(), 8, 2), "     NaN");
  EXPECT_EQ(format_f(std::numeric_limits<float>::infinity(), 8, 2), "Infinity");
  EXPECT_EQ(format_e(-std::numeric_limits<float>::infinity(), 5, 2), " -Inf");
}

TEST(RecordLayoutRead, FieldsByLayout) {
  float a = -1, b = -1, c = -1;
  int i = -1;
  std::string s(4, '?');
  ASSERT_EQ(read_layout_text("  12", Layout("F4.0"), {a}), kReadOk);
  EXPECT_EQ(a, 12.0f);
  // Without a point in the field, the last three digits are decimals: 1234 becomes 1.234. A point
  // in the field overrides the layout, as " 1.5e2" shows.
  ASSERT_EQ(read_layout_text("    1234", Layout("F8.3"), {a}), kReadOk);
  EXPECT_EQ(a, 1.234f);
  ASSERT_EQ(read_layout_text("12", Layout("F4.2"), {a}), kReadOk);   // short record: blanks
  EXPECT_EQ(a, 0.12f);
  ASSERT_EQ(read_layout_text(" 1.5e2", Layout("F6.3"), {a}), kReadOk);
  EXPECT_EQ(a, 150.0f);
  ASSERT_EQ(read_layout_text("1 2", Layout("F3.0"), {a}), kReadOk);   // blanks ignored
  EXPECT_EQ(a, 12.0f);
  ASSERT_EQ(read_layout_text("Fe2+    0.1234   -0.5   1", Layout("A4,2F10.4,I1"), {s, b, c, i}),
            kReadOk);
  EXPECT_EQ(s, "Fe2+");
  EXPECT_FLOAT_EQ(b, 0.1234f);
  EXPECT_FLOAT_EQ(c, -0.5f);
  EXPECT_EQ(i, 1);
  // The record ends after two characters and counts as blank from there on. Text is filled with
  // blanks and numbers become 0, replacing the values of the previous read.
  ASSERT_EQ(read_layout_text("Si", Layout("A4,2F10.4,I1"), {s, b, c, i}), kReadOk);
  EXPECT_EQ(s, "Si  ");
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(i, 0);
  ASSERT_EQ(read_layout_text("O   1.5               7", Layout("A4,F10.4,10X,I1"), {s, b, i}),
            kReadOk);
  EXPECT_EQ(i, 0);   // column 25 is blank: the 7 stands in column 24
  // Letters in a real field and a point in an integer field are errors, unlike blanks, which are
  // accepted.
  EXPECT_EQ(read_layout_text("abcd", Layout("F4.0"), {a}), kReadError);
  EXPECT_EQ(read_layout_text("1.5", Layout("I3"), {i}), kReadError);
}

// The field is the first five characters, "abcde", and the place holds three, so the last three of
// the field remain. The f lies outside the field.
TEST(RecordLayoutRead, TextLongerThanItsPlaceKeepsTheRightEnd) {
  std::string s(3, ' ');
  ASSERT_EQ(read_layout_text("abcdef", Layout("A5"), {s}), kReadOk);
  EXPECT_EQ(s, "cde");
}

TEST(RecordLayoutRead, SlashAndStepBack) {
  RecordInput in;
  in.load_text("1\n2\n3\n");
  int a = 0, b = 0;
  ASSERT_EQ(read_layout(in, Layout("I2,/,I2"), {a, b}), kReadOk);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // One step back returns to the start of the record just read, so the 2 is read a second time.
  in.backspace();
  ASSERT_EQ(read_layout(in, Layout("I2"), {a}), kReadOk);
  EXPECT_EQ(a, 2);
  ASSERT_EQ(read_layout(in, Layout("I2"), {a}), kReadOk);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(read_layout(in, Layout("I2"), {a}), kReadEnd);
  // After a read that met the end, stepping back undoes only that meeting with the end. The next
  // read finds the end again and not the 3.
  in.backspace();
  EXPECT_EQ(read_layout(in, Layout("I2"), {a}), kReadEnd);
}

TEST(FreeFormat, ValuesOverRecordsAndTheRestSkipped) {
  RecordInput in;
  in.load_text("1 2 3 4\n1\n2\n3 9\n7\n");
  int a = 0, b = 0, c = 0;
  ASSERT_EQ(read_free(in, {a, b, c}), kReadOk);
  // The three digits are packed into one number, so a single check covers both values and order.
  EXPECT_EQ(a * 100 + b * 10 + c, 123);
  ASSERT_EQ(read_free(in, {a, b, c}), kReadOk);   // continues on the next records
  EXPECT_EQ(a * 100 + b * 10 + c, 123);
  ASSERT_EQ(read_free(in, {a}), kReadOk);         // the 9 was skipped
  EXPECT_EQ(a, 7);
  EXPECT_EQ(read_free(in, {a}), kReadEnd);
}

TEST(FreeFormat, SeparatorsSlashRepeatAndNulls) {
  float x[6] = {-1, -1, -1, -1, -1, -1};
  // 3*0.25 fills three items, x[2] to x[4]. The slash then ends the read successfully although
  // x[5] has received nothing.
  ASSERT_EQ(read_free_text("1.5 , 2,3*0.25 /", {x[0], x[1], x[2], x[3], x[4], x[5]}), kReadOk);
  EXPECT_EQ(x[0], 1.5f);
  EXPECT_EQ(x[1], 2.0f);
  EXPECT_EQ(x[2], 0.25f);
  EXPECT_EQ(x[4], 0.25f);
  EXPECT_EQ(x[5], -1.0f);   // after "/" the rest keeps its value
  float y[4] = {9, 9, 9, 9};
  // Nulls count as items but leave their targets alone, which the preset 9s make visible; 2*
  // without a value is two nulls.
  ASSERT_EQ(read_free_text(",5,,2*", {y[0], y[1], y[2], y[3]}), kReadOk);
  EXPECT_EQ(y[0], 9.0f);    // leading comma: null
  EXPECT_EQ(y[1], 5.0f);
  EXPECT_EQ(y[2], 9.0f);
  EXPECT_EQ(y[3], 9.0f);
  float e = 0;
  ASSERT_EQ(read_free_text("1.5D2", {e}), kReadOk);
  EXPECT_EQ(e, 150.0f);
  ASSERT_EQ(read_free_text("-.5e-1", {e}), kReadOk);
  EXPECT_EQ(e, -0.05f);
}

TEST(FreeFormat, Status) {
  int i = 0;
  float x = 0;
  std::string s(4, ' ');
  EXPECT_EQ(read_free_text("1.0", {i}), kReadError);   // a point in an integer item
  EXPECT_EQ(read_free_text("abc", {x}), kReadError);
  EXPECT_EQ(read_free_text("1e99", {x}), kReadError);  // beyond a 32-bit real
  EXPECT_EQ(read_free_text("nan", {x}), kReadError);
  EXPECT_EQ(read_free_text("99999999999", {i}), kReadError);
  EXPECT_EQ(read_free_text("", {i}), kReadEnd);
  // Running out of input before all items are filled is reported as the end, not as an error.
  EXPECT_EQ(read_free_text("1", {i, x}), kReadEnd);
  // Quotes make "a b" one item despite the blank. Both items go to the same string, so the second
  // one remains, filled to four characters.
  ASSERT_EQ(read_free_text("'a b' Si", {s, s}), kReadOk);
  EXPECT_EQ(s, "Si  ");
}

TEST(FreeFormat, ReadInParts) {
  RecordInput in;
  in.load_text("2 3 1 2\n3 4 5\n6 7\n");
  int n = 0, m = 0;
  // FreeRead keeps its position within a record between calls, whereas each read_free call starts
  // at a new record. That lets the counts 2 and 3 be read before the array they size.
  FreeRead rd(in);
  ASSERT_EQ(rd.read({n, m}), kReadOk);
  std::vector<float> v(static_cast<std::size_t>(n + m));
  // The references point into v, so v must not be resized before the read. The five values are 1 2
  // from the first record and 3 4 5 from the second.
  std::vector<Ref> refs(v.begin(), v.end());
  ASSERT_EQ(rd.read(refs), kReadOk);
  EXPECT_EQ(v.back(), 5.0f);
  int next = 0;
  ASSERT_EQ(read_free(in, {next}), kReadOk);
  EXPECT_EQ(next, 6);
}

}  // namespace
}  // namespace talvo
