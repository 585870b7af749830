// The shared text layer: trimming, fixed notation, the last line of a
// listing, the one number rule and the file reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "util/text.h"

namespace talvo {
namespace {

TEST(UtilText, TrimTakesTheGivenBlanksFromTheEnds) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("    "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\t x \t", " \t"), "x");
  // Without a second argument only spaces are taken, so the tabs at the ends also shield the
  // spaces inside them.
  EXPECT_EQ(trim("\t x \t"), "\t x \t");
  EXPECT_EQ(trim_end("  Si  "), "  Si");
  EXPECT_EQ(trim_end("   "), "");
}

TEST(UtilText, FixedNotation) {
  EXPECT_EQ(fixed(1.005, 2), "1.00");   // the double just below 1.005
  // The tie goes to the even digit 0, and the minus sign survives the rounding.
  EXPECT_EQ(fixed(-0.5, 0), "-0");
  EXPECT_EQ(fixed(12.3456, 3), "12.346");
}

TEST(UtilText, LastNonBlankLineOfAListing) {
  // The lines holding only blanks, a tab or nothing are passed over, and the line found loses its
  // carriage return as well as the blanks at both ends.
  EXPECT_EQ(last_nonblank_line(" first\n  the deck ends here  \r\n   \n\t\n"), "the deck ends here");
  EXPECT_EQ(last_nonblank_line("no line break"), "no line break");
  EXPECT_EQ(last_nonblank_line("\n \n"), "");
}

// An empty optional means that the parser must refuse the text. A case with a real but no integer
// is a number that parse_integer does not take, such as "2.".
struct NumberCase {
  const char* text;
  std::optional<double> real;
  std::optional<long long> integer;
};

TEST(UtilText, OneRuleForNumbers) {
  // Spaces around a number are accepted, but a leading tab is not. 1e999 overflows a double and is
  // refused, while twenty nines fit a double and only overflow long long.
  const NumberCase cases[] = {
      {"42", 42, 42},           {" -7 ", -7, -7},       {"+3", 3, 3},
      {"1.5", 1.5, {}},         {".5", 0.5, {}},        {"2.", 2, {}},
      {"1e3", 1000, {}},        {"-2.5E-2", -0.025, {}}, {"", {}, {}},
      {"   ", {}, {}},          {"+", {}, {}},          {"-", {}, {}},
      {"+-1", {}, {}},          {"++1", {}, {}},        {"1 2", {}, {}},
      {"0x10", {}, {}},         {"inf", {}, {}},        {"nan", {}, {}},
      {"1e999", {}, {}},        {"5a", {}, {}},         {"\t5", {}, {}},
      {"99999999999999999999", 1e20, {}},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(parse_real(c.text), c.real) << '"' << c.text << '"';
    EXPECT_EQ(parse_integer(c.text), c.integer) << '"' << c.text << '"';
  }
}

TEST(UtilText, ReadFileGivesTheWholeFileOrWhy) {
  namespace fs = std::filesystem;
  // The process number keeps test programs running at the same time from sharing the file.
  const fs::path path = fs::temp_directory_path() / ("talvo-text-" + std::to_string(::getpid()));
  std::string text(200000, 'x');
  // The zero byte in the middle catches a reader that treats the contents as a C string, which
  // would return only 100000 characters.
  text[100000] = '\0';
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before it is read back.
  std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(read_file(path.string()), text);
  fs::remove(path);
  std::string why;
  // The file has just been removed, so the same path now serves as the missing one, and why
  // receives the system's text for that error.
  EXPECT_EQ(read_file(path.string(), &why), std::nullopt);
  EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace talvo
