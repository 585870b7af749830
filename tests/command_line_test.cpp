// The program as a user runs it: options and their exit status and
// messages, the deck from a file or from standard input, the output folder
// and the quiet run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

// Runs the built program in scratch folders and compares its exit status, both output streams and
// the files it leaves. Decks are copied from the examples into a folder, run_talvo starts the
// program there, and files_in and slurp_file then inspect the results. Clock readings in listings
// and plots are masked before two runs are compared, since they differ from run to run. Where one
// run serves as reference for another, each writes to a different folder.
const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";


// Collects the names of direct entries only, folders included. A set makes the comparison
// independent of the order in which the directory is read.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The plot file with its date and time masked.
std::string masked_plot(const std::string& ps) {
  // Date and time share one form, three two-character fields such as "( 7 . 03 . 24)", so a single
  // pattern masks both.
  static const std::regex clock("\\([ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}\\)");
  return std::regex_replace(ps, clock, "(<clock>)");
}

struct OptionCase {
  std::vector<std::string> args;
  int status;
  std::string out_pattern;   // regular expression for the whole of standard output
  std::string err;           // standard error exactly
};

TEST(CommandLine, OptionsGiveTheirExitStatusAndOneLineMessages) {
  Scratch s;
  // Serves twice: as a deck argument that exists but is no readable file, and as the one entry
  // expected in the listing of the scratch folder at the end.
  fs::create_directory(s.dir / "folder");
  // In these patterns [^]* matches any text including newlines, which a dot would not, so only the
  // first line of the help is fixed. The deck a.deck does not exist, so the cases naming it also
  // show that a bad option, a bad output folder or a second deck is reported before the deck is
  // opened.
  const std::vector<OptionCase> cases = {
      {{"--help"}, 0, "usage: talvo \\[options\\] \\[DECK\\]\n[^]*", ""},
      {{"-h"}, 0, "usage: talvo \\[options\\] \\[DECK\\]\n[^]*", ""},
      {{"--version"}, 0, "talvo [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
      {{"--bogus"}, 2, "", "talvo: unknown option '--bogus' (talvo --help lists the options)\n"},
      {{"-x", "a.deck"}, 2, "", "talvo: unknown option '-x' (talvo --help lists the options)\n"},
      {{"--csv=yes"}, 2, "", "talvo: unknown option '--csv=yes' (talvo --help lists the options)\n"},
      {{"-o"}, 2, "", "talvo: option -o needs a folder\n"},
      {{"-o", "no-such-folder", "a.deck"}, 2, "",
       "talvo: output folder 'no-such-folder' does not exist or is not a folder\n"},
      {{"a.deck", "b.deck"}, 2, "", "talvo: more than one deck given (b.deck)\n"},
      {{"missing.deck"}, 2, "", "talvo: cannot read the deck missing.deck: No such file or directory\n"},
      {{"folder"}, 2, "", "talvo: cannot read the deck folder: not a readable file, or larger than 1 GiB\n"},
      {{""}, 2, "", "talvo: the deck name is empty\n"},
  };
  for (const OptionCase& c : cases) {
    std::string label;
    // The brackets keep an empty argument visible in a failure message, as "[]".
    for (const auto& a : c.args) label += "[" + a + "]";
    const auto r = run_talvo(c.args, s.dir);
    EXPECT_EQ(r.status, c.status) << label;
    // regex_match must cover the whole output, so the empty pattern of the refused runs demands
    // that nothing was printed.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out_pattern))) << label << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << label;
  }
  // Nothing was created by the refused runs.
  EXPECT_EQ(files_in(s.dir), std::set<std::string>{"folder"});
}

TEST(CommandLine, HelpNamesEveryOptionAndAnExample) {
  Scratch s;
  const std::string help = run_talvo({"--help"}, s.dir).out;
  for (const char* text : {"-o DIR", "--quiet", "--csv", "BASE.events.csv", "BASE.scan.csv", "BASE.json",
                           "--pdf", "--png", "--no-peaks", "do not index the peaks of a measured scan",
                           "--html", "BASE.html",
                           "--help", "--version", "example:", "standard input"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text;
  }
}

fs::path copy_deck(const fs::path& dir, const std::string& name) {
  // copy_file throws when the source is missing or the target already exists, so a deck can be
  // copied into a given folder only once.
  fs::copy_file(kExamples / (name + ".deck"), dir / (name + ".deck"));
  return dir / (name + ".deck");
}

TEST(CommandLine, DeckFileAndStandardInputGiveTheSameResults) {
  Scratch by_file, by_stdin;
  copy_deck(by_file.dir, "si222_cu");
  const fs::path deck = copy_deck(by_stdin.dir, "si222_cu");
  const auto a = run_talvo({"si222_cu.deck"}, by_file.dir);
  // With no arguments the program takes the deck from standard input, which the third argument
  // supplies. The output files must still be named after si222_cu, which the comparisons below
  // depend on.
  const auto b = run_talvo({}, by_stdin.dir, deck);
  // These stop the test on a failed run; comparing the outputs of two failures could otherwise
  // look like agreement.
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(b.err, "");
  const std::string listing = talvo::testing::mask_clock(a.out);
  EXPECT_EQ(listing, talvo::testing::mask_clock(b.out));
  // The listing of the program is the one of the run inside the test process.
  Scratch in_process;
  const fs::path here = fs::current_path();
  // The in-process run writes its files to the current folder, so the test moves into a scratch
  // folder first. The current folder belongs to the whole process and must be set back, or later
  // tests would start from the wrong place.
  fs::current_path(in_process.dir);
  const std::string direct = talvo::testing::run_deck(slurp_file(deck));
  fs::current_path(here);
  // The left side is already masked and the right side is compared as returned, so run_deck has to
  // deliver its listing with the clock masked.
  EXPECT_EQ(listing, direct);
  // The .cal file is compared byte for byte, while the plot carries a date and time and needs
  // masking first.
  EXPECT_EQ(slurp_file(by_file.dir / "si222_cu.cal"), slurp_file(by_stdin.dir / "si222_cu.cal"));
  EXPECT_EQ(masked_plot(slurp_file(by_file.dir / "si222_cu.ps")),
            masked_plot(slurp_file(by_stdin.dir / "si222_cu.ps")));
  // The exact set also rules out extra files: without options this deck leaves only its .cal and
  // .ps files.
  EXPECT_EQ(files_in(by_file.dir), (std::set<std::string>{"si222_cu.deck", "si222_cu.cal", "si222_cu.ps"}));
}

TEST(CommandLine, OutputFolderTakesEveryOutputFileAndTheListingStaysTheSame) {
  // plain holds the reference run, which writes beside its deck; work holds the same inputs but
  // sends its output to out.
  Scratch plain, work, out;
  copy_deck(plain.dir, "si222_cu_cad4");
  fs::copy_file(kExamples / "si222_cu_cad4.dat", plain.dir / "si222_cu_cad4.dat");
  copy_deck(work.dir, "si222_cu_cad4");
  fs::copy_file(kExamples / "si222_cu_cad4.dat", work.dir / "si222_cu_cad4.dat");
  const auto a = run_talvo({"si222_cu_cad4.deck"}, plain.dir);
  ASSERT_EQ(a.status, 0) << a.err;

  // The measured-data file is read from the current folder, as named.
  const auto b = run_talvo({"-o", out.dir.string(), "si222_cu_cad4.deck"}, work.dir);
  ASSERT_EQ(b.status, 0) << b.err;
  // The peak indexing of the measured scan names its files there.
  const std::string base = (out.dir / "si222_cu_cad4").string();
  EXPECT_EQ(b.err, " peak indexing: " + base + ".peaks.txt, " + base + ".peaks.csv, " + base + ".peaks.ps\n");
  EXPECT_EQ(talvo::testing::mask_clock(a.out), talvo::testing::mask_clock(b.out));
  // Shows that the measured data were really used. Two runs that both ignored the data file would
  // also have equal listings.
  EXPECT_NE(a.out.find("Deviation between calculated and measured psi"), std::string::npos);
  // The working folder must hold its two inputs and nothing else, so no output slipped past the -o
  // option.
  EXPECT_EQ(files_in(work.dir), (std::set<std::string>{"si222_cu_cad4.deck", "si222_cu_cad4.dat"}));
  EXPECT_EQ(files_in(out.dir), (std::set<std::string>{"si222_cu_cad4.cal", "si222_cu_cad4.ps",
                                                       "si222_cu_cad4.peaks.txt", "si222_cu_cad4.peaks.csv",
                                                       "si222_cu_cad4.peaks.ps"}));
  EXPECT_EQ(slurp_file(plain.dir / "si222_cu_cad4.cal"), slurp_file(out.dir / "si222_cu_cad4.cal"));
  EXPECT_EQ(masked_plot(slurp_file(plain.dir / "si222_cu_cad4.ps")), masked_plot(slurp_file(out.dir / "si222_cu_cad4.ps")));

  // With --csv the tables and the summary join them there.
  Scratch out2;
  const auto c = run_talvo({"--csv", "-o", out2.dir.string(), "si222_cu_cad4.deck"}, work.dir);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(talvo::testing::mask_clock(a.out), talvo::testing::mask_clock(c.out));
  EXPECT_EQ(files_in(out2.dir),
            (std::set<std::string>{"si222_cu_cad4.cal", "si222_cu_cad4.ps", "si222_cu_cad4.events.csv",
                                   "si222_cu_cad4.scan.csv", "si222_cu_cad4.json", "si222_cu_cad4.peaks.txt",
                                   "si222_cu_cad4.peaks.csv", "si222_cu_cad4.peaks.ps"}));
  EXPECT_EQ(files_in(work.dir), (std::set<std::string>{"si222_cu_cad4.deck", "si222_cu_cad4.dat"}));
}

TEST(CommandLine, QuietRunWritesTheFilesAndNoListing) {
  Scratch loud, quiet;
  copy_deck(loud.dir, "nacl111_neutron");
  const fs::path deck = copy_deck(quiet.dir, "nacl111_neutron");
  const auto a = run_talvo({"nacl111_neutron.deck"}, loud.dir);
  // Covers both spellings of the option and its combination with --csv, which must not bring any
  // text back to either stream.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--quiet"}, std::vector<std::string>{"-q", "--csv"}}) {
    const auto b = run_talvo(args, quiet.dir, deck);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(slurp_file(loud.dir / "nacl111_neutron.cal"), slurp_file(quiet.dir / "nacl111_neutron.cal"));
  }
  // The ordinary run must have printed something, otherwise the empty output of the quiet runs
  // would prove nothing.
  EXPECT_FALSE(a.out.empty());
}

}  // namespace
}  // namespace talvo
