// Hand edits of the chemical-symbol lines that the fixed columns read
// otherwise than meant: each gets a warning in the listing and on standard
// error, and the run goes on with the values as read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "driver/deck_traps.h"
#include "kernel/tables/xray_form_factors.h"
#include "util/record_layout.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace {

namespace fs = std::filesystem;
using talvo::TypedSymbolLine;
using talvo::testing::ProgramRun;

// Silicon 2 2 2; the radiation line and the chemical-symbol line are the
// case's.
std::string silicon_deck(const std::string& radiation, const std::string& symbol_line) {
  return "Silicon 2 2 2\nsi.ps\n5.43102 5.43102 5.43102 90. 90. 90.\n" + radiation +
         "\n0.05 0.05 150. 5. 0.005\n-30. 30. 20. 1 0.5 0.\n227 1 1\n" + symbol_line +
         "\n1. 0.0416667 0.125 0.125 0.125 0.0058 0.0058 0.0058 0. 0. 0.\n2 2 2 0. 0. -1. 1.\n";
}

ProgramRun run_talvo(const std::string& deck, const fs::path& dir) {
  std::ofstream(dir / "trap.deck") << deck;
  return talvo::testing::run_program(TALVO_BINARY, {"trap.deck"}, dir);
}

// The listing without the paragraph of a warning (two empty records and
// " Warning: ...") and with the clock masked.
std::string without_warnings(const std::string& listing) {
  std::string out = talvo::testing::mask_clock(listing);
  for (std::size_t at; (at = out.find("\n\n Warning: ")) != std::string::npos;)
    out.erase(at, out.find('\n', at + 2) - at + 1);
  return out;
}

const std::string kMono = "1 1.0 5.4309 1 1 1 59.";

// A fixed-column number without its point gets four implied decimals:
// "-2" reads as -0.0002.  The warning names the field, what it reads as
// and how to write it; the run is that of the deck with the value as read.
TEST(DeckTraps, NumberWithoutDecimalPointOnAChemicalSymbolLineIsWarned) {
  talvo::testing::Scratch s;
  const ProgramRun trap = run_talvo(silicon_deck(kMono, "Siv       -2    0.1   1"), s.dir);
  ASSERT_EQ(trap.status, 0) << trap.err;
  const std::string text = "chemical symbol line 1 (Siv): f' '-2' (columns 5 to 14) has no decimal point and "
                           "reads as -0.0002 (four implied decimals); write the point, as in '-2.'";
  EXPECT_NE(trap.out.find("\n\n\n Warning: " + text + "\n"), std::string::npos) << trap.out;
  EXPECT_EQ(trap.err, "talvo: warning: " + text + "\n");
  const ProgramRun as_read = run_talvo(silicon_deck(kMono, "Siv  -0.0002    0.1   1"), s.dir);
  ASSERT_EQ(as_read.status, 0);
  EXPECT_EQ(as_read.err, "");
  EXPECT_EQ(without_warnings(trap.out), without_warnings(as_read.out));
}

// On a Cu, Mo or Ag deck the tube's table replaces typed f' and f'': the
// warning gives both pairs, and the run is that of the deck with nothing
// typed.  Values equal to the table's (as talvo-deck writes them) and an
// empty pair are silent.
TEST(DeckTraps, TypedDispersionReplacedByTheTubeTableIsWarned) {
  talvo::testing::Scratch s;
  const ProgramRun typed = run_talvo(silicon_deck("Cu", "Siv    -2.5000   1.2000 1"), s.dir);
  ASSERT_EQ(typed.status, 0) << typed.err;
  const std::string text = "chemical symbol line 1 (Siv): the typed f' -2.5000 and f'' 1.2000 are replaced by "
                           "the Cu tube's table values 0.2547 and 0.3302 (typed values count for a "
                           "monochromated line or a user doublet)";
  EXPECT_NE(typed.out.find("\n\n\n Warning: " + text + "\n"), std::string::npos) << typed.out;
  EXPECT_EQ(typed.err, "talvo: warning: " + text + "\n");
  for (const char* silent : {"Siv         0.        0.1", "Siv     0.2547   0.3302 1"}) {
    const ProgramRun r = run_talvo(silicon_deck("Cu", silent), s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << silent;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << silent;
    EXPECT_EQ(without_warnings(typed.out), without_warnings(r.out)) << silent;
  }
}

// The check of the fields alone, against the F10.4 rule: digits without a
// point are read as ten-thousandths.
TEST(DeckTraps, UndottedFieldsByTheLayout) {
  struct Case {
    const char* record;
    bool xray, tube;
    float fp, fpp;
    const char* expected;   // "" for no warning
  };
  const Case cases[] = {
      {"Fe         1.5        3 0", true, false, 1.5f, 0.0003f, "f'' '3' (columns 15 to 24)"},
      {"Fe        15      2.5  0", true, false, 0.0015f, 2.5f, "f' '15' (columns 5 to 14)"},
      {"Fe        1E2     2.5  0", true, false, 0.01f, 2.5f, "write the point, as in '1.E2'"},
      {"Fe         0         0 0", true, false, 0, 0, ""},             // zero reads as zero
      {"Fe        15      2.5  0", true, true, 0.0015f, 2.5f, ""},     // a tube replaces both
      {"Na        36          1", false, false, 0.0036f, 0, "the scattering length '36'"},
      {"Na       3.6        12 1", false, false, 3.6f, 0, ""},          // 15-24 unread for neutrons
  };
  for (const Case& c : cases) {
    const TypedSymbolLine t{1, c.record, c.record[0] == 'F' ? "Fe" : "Na", c.xray, c.fp, c.fpp};
    const auto w = talvo::undotted_number_warning(t, c.tube);
    if (*c.expected == '\0') {
      EXPECT_FALSE(w.has_value()) << c.record << ": " << w.value_or("");
    } else {
      ASSERT_TRUE(w.has_value()) << c.record;
      EXPECT_NE(w->find(c.expected), std::string::npos) << *w;
    }
  }
}


// The tube decks talvo-deck writes carry the table's own f' and f'' (to
// four decimals, f'' ending in column 23): read back by the fixed columns,
// no type of the table gets the warning for any anode.
TEST(DeckTraps, TableValuesAsTalvoDeckWritesThemAreSilent) {
  const talvo::Layout layout{"A4,2F10.4,I1"};
  const char* const anodes[] = {"Cu", "Mo", "Ag"};
  for (const auto& e : talvo::xray_scattering_table) {
    for (int a = 0; a < 3; ++a) {
      const float fp = e.disp[static_cast<std::size_t>(2 * a)], fpp = e.disp[static_cast<std::size_t>(2 * a + 1)];
      char line[64];
      std::snprintf(line, sizeof line, "%-4.4s%10.4f%9.4f 1", std::string(e.name).c_str(), static_cast<double>(fp),
                    static_cast<double>(fpp));
      std::string name;
      float read_fp = 0, read_fpp = 0;
      int flag = 0;
      ASSERT_EQ(talvo::read_layout_text(line, layout, {name, read_fp, read_fpp, flag}), 0) << line;
      EXPECT_EQ(flag, 1) << line;
      const TypedSymbolLine t{1, line, name, true, read_fp, read_fpp};
      const auto w = talvo::replaced_dispersion_warning(t, anodes[a], fp, fpp);
      EXPECT_FALSE(w.has_value()) << line << ": " << w.value_or("");
    }
  }
}

}  // namespace
