// How a run of the program ends, as its user sees it: a deck error also on
// standard error with its own exit status, a structure file refused in
// place of a deck, a primary absent by the centring said so, and output
// files that are either complete under their names or named, with the
// cause, as not written (full disk, read-only folder, two runs at once).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/run_deck.h"
#include "tests/run_program.h"
#include "util/output_file.h"
#include "util/utf8.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using talvo::testing::lines_of;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const fs::path kStructures = fs::path(TALVO_SOURCE_DIR) / "tests" / "fixtures" / "structures";

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The example deck with lines (1-based) replaced.
std::string example_with(const std::string& name,
                         const std::vector<std::pair<std::size_t, std::string>>& lines) {
  std::vector<std::string> v = lines_of(slurp_file(kExamples / name));
  for (const auto& [n, line] : lines) v[n - 1] = line;
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A deck error ends the run with status 1 and its message as one line on
// standard error; the listing ends with the message as it always did.
TEST(RunEnd, DeckErrorIsOneLineOnStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::string listing_tail;   // the end of the listing
    std::string err;            // standard error exactly
  };
  const std::vector<Case> cases = {
      {{{3, "5.43 5.43 abc 90 90 90"}}, "\n\nread-error in the third line of the input-file\n",
       "talvo: deck error: read-error in the third line of the input-file\n"},
      {{{6, "30. -30. 20. 1 0.5 0."}},
       "\n\npsie is below psia: the psi range of the scan is empty, check the sixth line of the "
       "input-file\n",
       "talvo: deck error: psie is below psia: the psi range of the scan is empty, check the sixth "
       "line of the input-file\n"},
      // A second line of NUL bytes names no plot file (the message is never
      // empty).
      {{{2, std::string(40, '\0')}}, "\n\nno plot file is named in the second line of the input-file\n",
       "talvo: deck error: no plot file is named in the second line of the input-file\n"},
      // A message of several paragraphs comes as one line.
      {{{6, "-200. 30. 20. 1 0.5 0."}}, "\n Psi-range is out of -180. to 180.\n",
       "talvo: deck error: Psi-range is out of -180. to 180.\n"},
      {{{4, "1 1.0 3.1356 1 1 1 10."}, {6, "-200 0 20. 1 0.5 0."}},
       "\n Psi-range is out of 0. to 360.\n\n                        or\n\n                  -180. to 180.\n",
       "talvo: deck error: Psi-range is out of 0. to 360. or -180. to 180.\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    write_text(s.dir / "a.deck", example_with("si222_cu.deck", c.lines));
    const auto r = run_talvo({"a.deck"}, s.dir);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ends_with(r.out, c.listing_tail)) << c.err << "\n" << r.out;
    // The run ended before the plot: no plot file is left.
    EXPECT_FALSE(fs::exists(s.dir / "si222_cu.ps")) << c.err;
    EXPECT_EQ(files_in(s.dir), std::set<std::string>{"a.deck"}) << c.err;
  }
}

// A structure file given as the deck is refused before anything is made.
TEST(RunEnd, StructureFileAsDeckIsRefusedWithTheHintToMakeADeck) {
  const std::string pdb = slurp_file(kStructures / "protein_anisou_altloc.pdb");
  const std::string mmcif = slurp_file(kStructures / "protein_anisou_altloc.cif");
  struct Case {
    std::string name, text, kind;
  };
  const std::vector<Case> cases = {
      {"KCl.cif",
       "data_KCl\n_chemical_name_mineral 'Sylvite'\n_cell_length_a 6.2931\n_cell_length_b 6.2931\n"
       "_cell_length_c 6.2931\n_symmetry_space_group_name_H-M 'F m -3 m'\nloop_\n_atom_site_label\n"
       "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nK1 0 0 0\nCl1 0.5 0.5 0.5\n",
       "CIF"},
      {"mgo.cif", slurp_file(kStructures / "periclase_oxide_ion.cif"), "CIF"},
      {"protein.cif", mmcif, "mmCIF"},
      {"protein.pdb", pdb, "PDB"},
      {"protein.txt", pdb, "PDB"},   // by the content, not the name
  };
  for (const Case& c : cases) {
    Scratch s;
    write_text(s.dir / c.name, c.text);
    const std::string hint = " structure file, not a deck: make a deck from it with talvo-deck "
                             "(talvo-deck --help)\n";
    const auto r = run_talvo({c.name}, s.dir);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, "talvo: " + c.name + " is a " + c.kind + hint) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(files_in(s.dir), std::set<std::string>{c.name}) << c.name;
    const auto in = run_talvo({}, s.dir, s.dir / c.name);
    EXPECT_EQ(in.status, 2) << c.name;
    EXPECT_EQ(in.err, "talvo: standard input is a " + c.kind + hint) << c.name;
    EXPECT_EQ(files_in(s.dir), std::set<std::string>{c.name}) << c.name;
  }
  // A deck whose title and file names look like the marks runs as a deck.
  Scratch s;
  std::string deck = example_with("si222_cu.deck", {{1, "data_si ATOM  CRYST1 _cell_length_a loop_"}});
  write_text(s.dir / "a.deck", deck);
  const auto r = run_talvo({"a.deck"}, s.dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(s.dir / "si222_cu.ps"));
}

// A primary absent by the lattice centring (1 0 0 of a face-centred
// lattice) has no multiple diffraction at all: it is said, instead of the
// advice to lower drumin, and no plot file is left.  2 0 0 of silicon is
// absent by the diamond glide only and is calculated.
TEST(RunEnd, PrimaryAbsentByTheCentringIsSaidSo) {
  struct Case {
    std::string primary;
    int status;
  };
  for (const Case& c : {Case{"1 0 0 0. 0. -1. 1.", 1}, Case{"1 1 0 0. 0. -1. 1.", 1},
                        Case{"2 0 0 0. 0. -1. 1.", 0}}) {
    Scratch s;
    write_text(s.dir / "a.deck", example_with("si222_cu.deck", {{10, c.primary}}));
    const auto r = run_talvo({"a.deck"}, s.dir);
    EXPECT_EQ(r.status, c.status) << c.primary;
    const std::string hkl = c.primary.substr(0, 5);
    const std::string text = "the primary reflection " + hkl +
                             " is absent by the lattice centring F (no multiple diffraction "
                             "either): choose a reflection the centring allows in the primary "
                             "reflection line of the input-file";
    if (c.status == 1) {
      EXPECT_TRUE(ends_with(r.out, "\n\n" + text + "\n")) << r.out;
      EXPECT_EQ(r.err, "talvo: deck error: " + text + "\n");
      EXPECT_EQ(r.out.find("decrease drumin"), std::string::npos);
      EXPECT_FALSE(fs::exists(s.dir / "si222_cu.ps"));
    } else {
      EXPECT_EQ(r.out.find("absent by the lattice centring"), std::string::npos);
      EXPECT_TRUE(fs::is_regular_file(s.dir / "si222_cu.ps"));
    }
  }
}

// A run that draws no plot (no event above the threshold) leaves no empty
// plot file.
TEST(RunEnd, NoEmptyPlotFileWhenNoPlotIsDrawn) {
  Scratch s;
  write_text(s.dir / "a.deck", example_with("si222_cu.deck", {{6, "-30. 30. 20. 1 1e30 0."}}));
  const auto r = run_talvo({"a.deck"}, s.dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" No graphical output is produced."), std::string::npos);
  EXPECT_FALSE(fs::exists(s.dir / "si222_cu.ps"));
  EXPECT_TRUE(fs::is_regular_file(s.dir / "si222_cu.cal"));
  EXPECT_EQ(files_in(s.dir), (std::set<std::string>{"a.deck", "si222_cu.cal"}));
}

// The program run with a limit on the size of the files it writes (the
// signal of the limit ignored, so that writes beyond it fail with EFBIG as
// on a full disk).
struct LimitedRun {
  int status = -1;
  std::string out, err;
};

LimitedRun run_limited(const std::vector<std::string>& args, const fs::path& cwd, rlim_t limit) {
  Scratch capture;
  const std::string out_file = (capture.dir / "out").string();
  const std::string err_file = (capture.dir / "err").string();
  std::vector<std::string> argv_s = {TALVO_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Standard output and error first, before the limit.
  const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  LimitedRun r;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  close(err);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = slurp_file(out_file);
  r.err = slurp_file(err_file);
  return r;
}

std::string cannot(const fs::path& p, const std::string& cause) {
  return "\n\n     " + p.string() + "\n the file cannot be written: " + cause + "\n";
}

// Files beyond the size limit: each is named with its cause in the listing
// and on standard error, the status is 3, and none is left cut short under
// its name (an earlier file of the name stays as it was).
TEST(RunEnd, FilesThatCannotBeWrittenAreNamedAndNoneIsLeftCutShort) {
  const std::string too_large = std::strerror(EFBIG);
  // The listing of the example is some 30 kB, its .cal 37231 bytes, its
  // .ps about 500 kB: 100 kB lets the listing and the .cal through.
  {
    Scratch work, out;
    fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
    write_text(out.dir / "si222_cu.ps", "an earlier plot\n");
    const auto r = run_limited({"--csv", "-o", out.dir.string(), "si222_cu.deck"}, work.dir, 100000);
    EXPECT_EQ(r.status, 3) << r.err;
    const fs::path ps = out.dir / "si222_cu.ps";
    EXPECT_TRUE(ends_with(r.out, cannot(ps, too_large))) << r.out.substr(r.out.size() - 300);
    EXPECT_EQ(r.err, "talvo: " + ps.string() + " cannot be written: " + too_large + "\n");
    EXPECT_EQ(slurp_file(ps), "an earlier plot\n");
    EXPECT_EQ(fs::file_size(out.dir / "si222_cu.cal"), 37231u);
    // The summary names the files written and not the plot.
    const json j = json::parse(slurp_file(out.dir / "si222_cu.json"));
    EXPECT_FALSE(j.at("files").contains("plot"));
    EXPECT_EQ(j.at("files").at("profile"), (out.dir / "si222_cu.cal").string());
    EXPECT_EQ(files_in(out.dir), (std::set<std::string>{"si222_cu.ps", "si222_cu.cal", "si222_cu.json",
                                                        "si222_cu.events.csv", "si222_cu.scan.csv"}));
  }
  // 20 kB: the .cal, the scan table and the plot fail; the listing is whole.
  {
    Scratch work, out;
    fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
    const auto r = run_limited({"--csv", "-q", "-o", out.dir.string(), "si222_cu.deck"}, work.dir, 20000);
    EXPECT_EQ(r.status, 3);
    std::set<std::string> named;
    for (const std::string& line : lines_of(r.err)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, std::regex("talvo: (.*) cannot be written: (.*)"))) << line;
      EXPECT_EQ(m[2], too_large);
      named.insert(fs::path(m[1].str()).filename().string());
    }
    EXPECT_EQ(named, (std::set<std::string>{"si222_cu.ps", "si222_cu.cal", "si222_cu.scan.csv"}));
    EXPECT_EQ(files_in(out.dir), (std::set<std::string>{"si222_cu.json", "si222_cu.events.csv"}));
    const json j = json::parse(slurp_file(out.dir / "si222_cu.json"));
    EXPECT_EQ(j.at("files").size(), 2u);
  }
}

// The files of the peak indexing too: the page beyond the limit is named
// with its cause and not left cut short; the small report and table are
// whole.
TEST(RunEnd, PeakIndexingFilesThatCannotBeWrittenAreNamed) {
  const std::string too_large = std::strerror(EFBIG);
  Scratch work, out;
  for (const char* f : {"si222_cu_cad4.deck", "si222_cu_cad4.dat"}) fs::copy_file(kExamples / f, work.dir / f);
  // The page is some 14 kB, the report and its table under 3 kB.
  const auto r = run_limited({"-q", "-o", out.dir.string(), "si222_cu_cad4.deck"}, work.dir, 10000);
  EXPECT_EQ(r.status, 3) << r.err;
  const fs::path page = out.dir / "si222_cu_cad4.peaks.ps";
  EXPECT_NE(r.err.find("talvo: " + page.string() + " cannot be written: " + too_large + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(page));
  const std::string report = slurp_file(out.dir / "si222_cu_cad4.peaks.txt");
  EXPECT_LT(report.size(), 10000u);
  EXPECT_EQ(report.back(), '\n');
  for (const std::string& name : files_in(out.dir)) EXPECT_EQ(name.find(".talvo-"), std::string::npos) << name;
}

// An output folder where no file can be made: the plot file's message gives
// the cause, the status says so.
TEST(RunEnd, OutputFolderWithoutWriteAccessGivesTheCause) {
  Scratch work, out;
  fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
  fs::path folder = out.dir;
  if (geteuid() == 0) {
    folder = "/sys";   // no user may create a file there, root neither
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // The cause as the system gives it to anyone who tries.
  const std::string probe = (folder / "probe.ps").string();
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_LT(fd, 0);
  const std::string cause = std::strerror(errno);
  const auto r = run_talvo({"-o", folder.string(), "si222_cu.deck"}, work.dir);
  fs::permissions(out.dir, fs::perms::owner_all);
  EXPECT_EQ(r.status, 3);
  const std::string name = "si222_cu.ps" + std::string(72 - 11, ' ');
  EXPECT_TRUE(ends_with(r.out, "\n\n     " + name + "\n the plot file cannot be created: " + cause + "\n"))
      << r.out.substr(r.out.size() - 300);
  EXPECT_EQ(r.err, "talvo: deck error: si222_cu.ps the plot file cannot be created: " + cause +
                       "\ntalvo: " + (folder / "si222_cu.ps").string() + " cannot be written: " + cause +
                       "\n");
}

// Ghostscript that ends well but leaves its file cut short (its own writes
// failed), or fails after writing part of it: the file is not kept, and it
// is named with the cause.
TEST(RunEnd, GhostscriptFilesAreKeptOnlyWhenComplete) {
  struct Case {
    std::string script;   // the fake gs
    std::string err;      // standard error, PDF standing for the PDF's path
  };
  const std::vector<Case> cases = {
      {"#!/bin/sh\nfor a; do case $a in -sOutputFile=*) printf '%%PDF-1.4\\n1 0 obj' > \"${a#-sOutputFile=}\";; esac; "
       "done\nexit 0\n",
       "talvo: Ghostscript left the PDF PDF incomplete\n"},
      {"#!/bin/sh\nfor a; do case $a in -sOutputFile=*) printf '%%PDF-1.4\\n%%%%EOF\\n' > \"${a#-sOutputFile=}\";; esac; "
       "done\necho 'Error: /ioerror in --showpage--' >&2\nexit 1\n",
       "talvo: Ghostscript failed to write the PDF PDF: Error: /ioerror in --showpage--\n"},
  };
  for (const Case& c : cases) {
    Scratch work, out, bin;
    fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
    write_text(bin.dir / "gs", c.script);
    fs::permissions(bin.dir / "gs", fs::perms::owner_all);
    const auto r = run_talvo({"--pdf", "-o", out.dir.string(), "si222_cu.deck"}, work.dir, {},
                             bin.dir.string() + ":/usr/bin:/bin");
    const std::string pdf = (out.dir / "si222_cu.pdf").string();
    std::string err = c.err;
    err.replace(err.find("PDF PDF") + 4, 3, pdf);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(files_in(out.dir), (std::set<std::string>{"si222_cu.ps", "si222_cu.cal"}));
    EXPECT_NE(r.out.find("\n     " + pdf + "\n the file cannot be written: " + err.substr(7, err.size() - 8) + "\n"),
              std::string::npos)
        << r.out.substr(r.out.size() - 400);
  }
}

// The plot and profile files of a run, the date and time of the plot masked.
std::string masked(const std::string& text) {
  static const std::regex clock("\\([ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}\\)");
  return std::regex_replace(text, clock, "(<clock>)");
}

// Two runs with the same output names at once: every file is the whole
// file of one of them, never a mix, and no temporary file stays.
TEST(RunEnd, TwoRunsAtOnceLeaveWholeFilesOfOneOfThem) {
  Scratch work, alone_a, alone_b, both;
  write_text(work.dir / "a.deck", example_with("si222_cu.deck", {{6, "-30. 30. 20. 1 0.5 0."}}));
  write_text(work.dir / "b.deck", example_with("si222_cu.deck", {{6, "-20. 25. 40. 1 0.5 0."}}));
  ASSERT_EQ(run_talvo({"-q", "--csv", "-o", alone_a.dir.string(), "a.deck"}, work.dir).status, 0);
  ASSERT_EQ(run_talvo({"-q", "--csv", "-o", alone_b.dir.string(), "b.deck"}, work.dir).status, 0);
  for (int round = 0; round < 3; ++round) {
    testing::ProgramRun ra, rb;
    std::thread ta([&] { ra = run_talvo({"-q", "--csv", "-o", both.dir.string(), "a.deck"}, work.dir); });
    std::thread tb([&] { rb = run_talvo({"-q", "--csv", "-o", both.dir.string(), "b.deck"}, work.dir); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(rb.status, 0) << rb.err;
    for (const char* name : {"si222_cu.ps", "si222_cu.cal", "si222_cu.scan.csv", "si222_cu.events.csv"}) {
      const std::string got = masked(slurp_file(both.dir / name));
      const bool whole = got == masked(slurp_file(alone_a.dir / name)) ||
                         got == masked(slurp_file(alone_b.dir / name));
      EXPECT_TRUE(whole) << name << " is a mix of both runs (round " << round << ")";
    }
    EXPECT_EQ(files_in(both.dir), files_in(alone_a.dir)) << "round " << round;
  }
}

// Texts that are not UTF-8 (a Latin-1 title, a character cut at column 80)
// give valid JSON: invalid bytes become U+FFFD, a cut character is dropped.
TEST(RunEnd, TitleThatIsNotUtf8GivesValidJson) {
  struct Case {
    std::string title, expected;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::vector<Case> cases = {
      {"Caf\xE9 Si 2 2 2", "Caf\xEF\xBF\xBD Si 2 2 2"},
      {std::string(79, 'x') + e_acute + " beyond column 80", std::string(79, 'x')},
      {"ok " + e_acute + " and a stray \x80 byte", "ok " + e_acute + " and a stray \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    Scratch s;
    write_text(s.dir / "a.deck", example_with("si222_cu.deck", {{1, c.title}}));
    const auto r = run_talvo({"-q", "--csv", "a.deck"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    json j;
    ASSERT_NO_THROW(j = json::parse(slurp_file(s.dir / "si222_cu.json"))) << c.title;
    EXPECT_EQ(j.at("title").get<std::string>(), c.expected);
  }
}

// The UTF-8 cleaning itself, against the well-formed byte sequences of the
// Unicode standard (table 3-7).
TEST(ValidUtf8, InvalidBytesBecomeTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"Caf\xE9!", "Caf" + r + "!"},              // Latin-1
      {"\xC0\xAF", r + r},                         // overlong '/'
      {"\xE0\x80\xAF", r + r + r},                  // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},                  // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},           // beyond U+10FFFF
      {"\x80 stray", r + " stray"},               // a lone continuation byte
      {"\xC3 x", r + " x"},                       // a lead byte without its continuation
      {"cut \xE2\x82", "cut "},                    // cut at the end of the field
      {"cut \xF0\x9F\x98", "cut "},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

// The writer of whole files: the name gets the content only when it is
// complete, follows a link, keeps the mode of the file it replaces, and
// writes devices in place.
TEST(OutputFile, NameGetsTheWholeFileOrKeepsItsContent) {
  Scratch s;
  const fs::path p = s.dir / "f.txt";
  EXPECT_EQ(write_whole_file(p.string(), "one\n"), 0);
  EXPECT_EQ(slurp_file(p), "one\n");
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    OutputFile f(p.string());
    ASSERT_TRUE(f.open());
    std::fputs("two\n", f.file());
    std::fflush(f.file());
    EXPECT_EQ(slurp_file(p), "one\n");   // not yet under the name
    f.discard();
  }
  EXPECT_EQ(slurp_file(p), "one\n");
  EXPECT_EQ(write_whole_file(p.string(), "three\n"), 0);
  EXPECT_EQ(slurp_file(p), "three\n");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Through a link: the target is replaced, the link stays.
  const fs::path link = s.dir / "link.txt";
  fs::create_symlink(p, link);
  EXPECT_EQ(write_whole_file(link.string(), "four\n"), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp_file(p), "four\n");
  // A folder is not replaced.
  fs::create_directory(s.dir / "folder");
  EXPECT_EQ(write_whole_file((s.dir / "folder").string(), "x"), EISDIR);
  EXPECT_TRUE(fs::is_directory(s.dir / "folder"));
  // Devices in place.
  EXPECT_EQ(write_whole_file("/dev/null", "x"), 0);
  struct stat st{};
  if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    EXPECT_EQ(write_whole_file("/dev/full", "x"), ENOSPC);
  }
  EXPECT_EQ(files_in(s.dir), (std::set<std::string>{"f.txt", "link.txt", "folder"}));
}

}  // namespace
}  // namespace talvo
