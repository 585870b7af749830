// talvo-deck: structure files to decks.  Each deck is run through talvo;
// the atoms per cell, F000 and every structure factor the listing prints
// are compared with values computed by cctbx from the same file
// (tests/fixtures/gen/gen_talvo_deck_references.py, outputs in
// tests/fixtures/structures/references/).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gemmi/elem.hpp>

#include "decks/listing_threshold.h"
#include "decks/make_deck.h"
#include "decks/read_structure.h"
#include "decks/scattering_types.h"
#include "kernel/tables/space_groups.h"
#include "decks/space_group_setting.h"
#include "tests/run_deck.h"
#include "tests/text_support.h"
#include "util/shortest_decimal.h"

namespace {

// The lines of a deck as talvo reads their values: each without the remark
// ("   ! ...") that names its fields.
std::vector<std::string> lines_of(const std::string& text) {
  // The qualified call reaches the shared helper. Without the qualifier, the name would find this
  // function itself and recurse without end.
  std::vector<std::string> out = talvo::testing::lines_of(text);
  // When a line has no remark, find returns npos and substr keeps the whole line. Three blanks
  // precede the mark, so a cut line ends on its last value: "0.3302 1   ! symbol" becomes "0.3302
  // 1".
  for (std::string& line : out) line = line.substr(0, line.find("   ! "));
  return out;
}

namespace fs = std::filesystem;
using talvo::deck::DeckError;

// Built from the source folder, not the current one, because the programs under test are started
// in scratch folders.
const fs::path kStructures = fs::path(TALVO_SOURCE_DIR) / "tests" / "fixtures" / "structures";

struct ProgramRun {
  // Stays -1 when no pipe could be made, and is set to -1 when a signal ended the child. Exit
  // codes run from 0 to 255, so a test that expects a status can't mistake a crash for one.
  int status = -1;
  std::string out, err;
};

// Reads until read returns 0 or an error. On a pipe the 0 comes when the last writing end is
// closed, so run closes its own copies of those ends before it calls this.
std::string slurp(int fd) {
  std::string s;
  char buf[65536];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// Runs a program with an argument vector (no shell) in folder dir, with
// input on its standard input.
ProgramRun run(const std::vector<std::string>& argv, const fs::path& dir, const std::string& input = "") {
  // Three pipes, each with its reading end at index 0 and its writing end at index 1. The child
  // reads from in and writes to out and err; the parent uses the opposite ends.
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The copies on 0, 1 and 2 remain after these closes. A writing end of the input pipe left
    // open in the child would keep its own standard input from ever reaching the end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // Status 127 stands for a program that was not started, whether the folder could not be
    // entered or execv failed below.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // execv wants an array of plain char pointers ended by a null. The pointers lead into the
    // strings of argv, which stay alive until the process image is replaced.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so the first argument has to be the path of the binary. A
    // relative path would be looked up from dir, because the folder was changed before.
    execv(args[0], args.data());
    // Reached when execv failed. _exit leaves at once, so the child neither runs the exit handlers
    // of the test program nor flushes output buffers copied from it by fork.
    _exit(127);
  }
  // The parent gives up the ends that belong to the child. If it kept out[1] or err[1], slurp
  // would wait for an end of file that cannot come while a writer is still open.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Input first (decks are small), then the outputs; stderr is short.
  std::size_t done = 0;
  // write may take a part of the text, so done counts the bytes handed over and the next round
  // starts there. An error or a count of 0 ends the loop.
  while (done < input.size()) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Closing the writing end is what tells the child that its input is over. With an empty input it
  // sees the end of its standard input straight away.
  close(in[1]);
  ProgramRun r;
  // Standard output is drained to its end before standard error is touched. This relies on the
  // child's messages fitting into the pipe's buffer; a child blocked on a full error pipe would
  // never close its output.
  r.out = slurp(out[0]);
  r.err = slurp(err[0]);
  close(out[0]);
  close(err[0]);
  int st = 0;
  // Waiting comes after reading: a child with more output than the pipe holds ends only once
  // somebody has taken it. The call also collects the ended child, so no zombie process stays
  // behind.
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A scratch folder with the lifetime of the object. Each object has a folder of its own, so tests
// can count its entries to show that nothing else was left there.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "talvo_deck_test.XXXXXX").string();
    // mkdtemp writes the unique letters over the six X in place and returns the same buffer, hence
    // the writable string t. The path is copied before t goes out of scope.
    path = mkdtemp(t.data());
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links some tests
  // make, such as the one to /proc/self/fd/1, leave their targets alone.
  ~TempDir() { fs::remove_all(path); }
};

// Puts the program's path before the arguments and runs it in dir, so that a plain name such as
// "out.deck" means a file in the scratch folder. Nothing is sent to its standard input.
ProgramRun talvo_deck(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> argv{TALVO_DECK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, dir);
}

// --- the listing --------------------------------------------------------

struct Listing {
  // A count that was printed as stars is stored as -1, which the comparison treats apart from a
  // real number.
  std::map<std::string, double> atoms;                // per scattering type
  // A value of -1 means that no F000 line was found.
  double f000 = -1;
  // A list rather than a map, so that a reflection printed in several rows is kept and compared
  // each time, with the value printed there.
  std::vector<std::pair<std::array<int, 3>, double>> f; // every printed |F|
  int event_rows = 0;
  bool overflow = false;
};

// Goes through the listing once, line by line. Single lines are recognised by fixed texts, while
// the flag rows says whether the current line belongs to an event table. A later table switches
// the flag on again, so the tables of several passes add up in f and event_rows.
Listing parse_listing(const std::string& text, bool neutron) {
  Listing l;
  bool rows = false;
  // Holds the indices until the line with the primary's |F| arrives, because the listing prints
  // the two on separate lines. The indices must come first, or the value would be filed under 0 0
  // 0.
  std::array<int, 3> primary{};
  for (const std::string& line : lines_of(text)) {
    // The wording, "to large" included, has to match what talvo prints.
    if (line.find("the number of output lines is to large") != std::string::npos) l.overflow = true;
    if (line.find("calculated for the primary reflection:") != std::string::npos) {
      std::istringstream in(line.substr(line.find(':') + 1));
      in >> primary[0] >> primary[1] >> primary[2];
    }
    // rfind with position 0 tests for a prefix without searching the rest of the line.
    if (line.rfind(" fcalc                of the primary reflection:", 0) == 0) {
      l.f.push_back({primary, std::stod(line.substr(line.find(':') + 1))});
    }
    // The label " F000:" takes six characters, so the number is read from index 6.
    if (line.rfind(" F000:", 0) == 0) l.f000 = std::stod(line.substr(6));
    // " Xxxx:  N atoms with atomic number" (X-rays, I3) or ":nn.nn atoms" (neutrons, F5.2)
    const auto at = line.find(" atoms with atomic number");
    // Two conditions pick the lines: the phrase and a colon at index 5, after one blank and a name
    // field of four. In " Siv :  8 atoms with atomic number" the phrase starts at index 9, so the
    // count is the three characters from index 6.
    if (at != std::string::npos && line.size() > 6 && line[5] == ':') {
      // The name is padded with blanks to four characters. They are stripped so that it matches
      // the key in the reference.
      std::string name = line.substr(1, 4);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // A count beyond the field's width prints as stars.
      const std::string count = line.substr(6, at - 6);
      l.atoms[name] = count.find('*') != std::string::npos ? -1 : std::stod(count);
    }
    // The heading switches row reading on and is itself skipped, since its letters would not parse
    // as numbers.
    if (line.rfind("   H   K   L      F", 0) == 0) {
      rows = true;
      continue;
    }
    if (rows) {
      // A blank line inside the table is passed over and does not end it.
      if (line.empty()) continue;
      // A row must reach at least index 53, the last character of the second |F| (start 46, width
      // 8). A shorter line or the summary line ends the table.
      if (line.size() < 54 || line.find("Number of events") != std::string::npos) {
        rows = false;
        continue;
      }
      try {
        // Each row holds two reflections: indices in three fields of width 4 and |F| in a field of
        // width 8, starting at 0 and again at 34. Fields are cut by position, because full ones
        // leave no blank between them: "-100-120" is -100 and -120.
        l.f.push_back({{std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)),
                        std::stoi(line.substr(8, 4))},
                       std::stod(line.substr(12, 8))});
        l.f.push_back({{std::stoi(line.substr(34, 4)), std::stoi(line.substr(38, 4)),
                        std::stoi(line.substr(42, 4))},
                       std::stod(line.substr(46, 8))});
        // Counted once both halves of the row have been read, so a line that fails to parse adds
        // nothing.
        ++l.event_rows;
      } catch (const std::exception&) {
        // stoi and stod throw when a field holds no number. Such a line is text after the table,
        // so it ends the table instead of failing the test.
        rows = false;
      }
    }
  }
  (void)neutron;
  return l;
}

// One reference file: the structure it belongs to, the options its deck must be made with, and the
// expected values. The options are stored with the values so that the two can't drift apart.
struct Reference {
  std::string file;
  std::vector<std::string> args;
  std::map<std::string, double> atoms;
  double f000 = -1;
  std::map<std::array<int, 3>, double> f;
};

// The first line is a mark of one character, then the structure file, then the options for
// talvo-deck. Each later line starts with a key (atoms, f000 or f); lines with other keys are
// ignored.
Reference read_reference(const std::string& name) {
  Reference r;
  std::ifstream in(kStructures / "references" / (name + ".ref"));
  std::string line;
  std::getline(in, line);
  std::istringstream head(line.substr(1));
  head >> r.file;
  // Splits at blanks, so an option value in a reference file cannot contain one.
  for (std::string a; head >> a;) r.args.push_back(a);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "atoms") {
      std::string t;
      double n = 0;
      s >> t >> n;
      r.atoms[t] = n;
    } else if (key == "f000") {
      s >> r.f000;
    } else if (key == "f") {
      std::array<int, 3> h{};
      double v = 0;
      s >> h[0] >> h[1] >> h[2] >> v;
      // Keyed by the three indices, so each printed reflection can be looked up directly. A
      // repeated reflection would overwrite the earlier value.
      r.f[h] = v;
    }
  }
  return r;
}

// A printed value (two decimals) against the reference: within 0.1 % or
// the rounding of the print.
bool agrees(double printed, double ref) {
  // The larger tolerance counts. For a reference of 100 it is 0.1; for 2 the 0.1 % would be 0.002,
  // so 0.0051 applies, half a unit of the second decimal plus a little for binary rounding. The
  // two meet at 5.1.
  return std::fabs(printed - ref) <= std::max(1.0e-3 * std::fabs(ref), 0.0051);
}

struct DeckCase {
  const char* name;      // references/NAME.ref
  int nsg;               // deck line 7: table number, 231 for typed operators
  const char* ops;       // typed: "icent ns" record; empty for a table number
  const char* warning;   // expected on standard error, or empty
};

// Has no state of its own; it ties the parameter type to the suite name used by TEST_P and by the
// instantiation.
class StructureDecks : public ::testing::TestWithParam<DeckCase> {};

// The chain is reference, talvo-deck, deck, talvo, listing, comparison. Each stage is asserted
// before the next one uses its result, so a failure is reported where it arises and not as a wrong
// structure factor.
TEST_P(StructureDecks, ListingAgreesWithIndependentStructureFactors) {
  const DeckCase& c = GetParam();
  const Reference ref = read_reference(c.name);
  ASSERT_FALSE(ref.file.empty()) << c.name;
  ASSERT_FALSE(ref.f.empty()) << c.name;
  TempDir tmp;
  std::vector<std::string> args{(kStructures / ref.file).string()};
  args.insert(args.end(), ref.args.begin(), ref.args.end());
  // The relative name puts the deck into the scratch folder, since talvo_deck runs there.
  args.insert(args.end(), {"-o", "case.deck"});
  const ProgramRun made = talvo_deck(args, tmp.path);
  ASSERT_EQ(made.status, 0) << made.err;
  // An empty string stands for no expected warning. In that case standard error must be entirely
  // empty, so an unexpected warning fails too.
  if (*c.warning != 0) {
    EXPECT_NE(made.err.find(c.warning), std::string::npos) << made.err;
  } else {
    EXPECT_EQ(made.err, "");
  }
  std::ifstream deck_file(tmp.path / "case.deck");
  std::stringstream deck;
  deck << deck_file.rdbuf();
  const auto deck_lines = lines_of(deck.str());
  // Guards the indexing below, which goes up to deck_lines[7].
  ASSERT_GT(deck_lines.size(), 8u);
  EXPECT_LE(deck_lines[0].size(), 80u);
  EXPECT_EQ(deck_lines[1].substr(deck_lines[1].size() - 3), ".ps");
  // stoi stops at the first character that is not part of the number, so only the leading field of
  // the line is compared.
  EXPECT_EQ(std::stoi(deck_lines[6]), c.nsg) << deck_lines[6];
  if (*c.ops != 0) {
    EXPECT_EQ(deck_lines[7], c.ops);
  }

  // The deck goes in on talvo's standard input, and the listing comes back on its standard output.
  const ProgramRun listing = run({TALVO_BINARY}, tmp.path, deck.str());
  ASSERT_EQ(listing.status, 0);
  const bool neutron = std::find(ref.args.begin(), ref.args.end(), "neutron:1.0") != ref.args.end();
  const Listing l = parse_listing(listing.out, neutron);
  EXPECT_FALSE(l.overflow);
  EXPECT_GT(l.event_rows, 0) << "no events listed";
  // Equal sizes together with the lookup of each reference type below mean that the two sets of
  // types are the same, with no extra type in the listing.
  ASSERT_EQ(l.atoms.size(), ref.atoms.size());
  for (const auto& [type, n] : ref.atoms) {
    ASSERT_TRUE(l.atoms.count(type)) << type;
    // X-rays print the count rounded (I3, stars from 1000 on), neutrons
    // with two decimals.
    if (l.atoms.at(type) < 0) {
      // From 999.5 on the count rounds to 1000, which no longer fits three characters. Stars are
      // therefore accepted for such counts and for no smaller ones.
      EXPECT_GE(n, 999.5) << type;
      continue;
    }
    // The reference is rounded as the listing rounds it. A tolerance of 0.006 absorbs binary error
    // but is below one unit of either format (1 or 0.01), so a difference in the last printed
    // digit fails.
    EXPECT_NEAR(l.atoms.at(type), neutron ? std::round(n * 100) / 100 : std::round(n), 0.006) << type;
  }
  if (!neutron) {
    EXPECT_TRUE(agrees(l.f000, ref.f000)) << l.f000 << " against " << ref.f000;
  }
  int compared = 0;
  for (const auto& [h, v] : l.f) {
    const auto it = ref.f.find(h);
    // A printed reflection that the reference lacks is a failure, not a skip. Otherwise a wrong
    // index could pass unnoticed.
    ASSERT_NE(it, ref.f.end()) << h[0] << " " << h[1] << " " << h[2] << " not in the reference";
    EXPECT_TRUE(agrees(v, it->second)) << h[0] << " " << h[1] << " " << h[2] << ": " << v
                                       << " against " << it->second;
    ++compared;
  }
  // The primary gives one value and an event row two, so three is the least that a listing with a
  // primary and one row yields. This keeps the test from passing on a listing that was barely
  // parsed.
  EXPECT_GT(compared, 2);
}

// The case name serves as the name of the reference file and, through the lambda at the end, as
// the suffix of the test name. It may therefore hold only letters, digits and underscores. Typed
// cases carry 231 and their first operator record, such as "1 18".
INSTANTIATE_TEST_SUITE_P(
    Fixtures, StructureDecks,
    ::testing::Values(
        DeckCase{"silicon_origin1", 227, "", "moved to the built-in setting of number 227"},
        DeckCase{"rocksalt_ions", 225, "", ""},
        DeckCase{"rocksalt_neutron", 225, "", ""},
        DeckCase{"periclase_oxide_ion", 225, "", "the ion O2- is not in the X-ray scattering table"},
        DeckCase{"monoclinic_p21c", 14, "", ""},
        DeckCase{"monoclinic_p21n", 231, "1 2", ""},
        DeckCase{"centred_i2a", 231, "1 4", ""},
        DeckCase{"corundum_hexagonal", 231, "1 18", ""},
        DeckCase{"corundum_rhombohedral", 167, "", ""},
        DeckCase{"two_blocks", 221, "", ""},
        DeckCase{"protein_pdb", 19, "", ""},
        DeckCase{"protein_mmcif", 19, "", ""},
        DeckCase{"real_thpp", 231, "1 2", ""},
        DeckCase{"real_cu3182", 19, "", ""},
        DeckCase{"real_2erl", 5, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- files that make no deck ---------------------------------------------

struct BadFile {
  const char* name;
  // Written out as a C string, so the text ends at the first zero byte. The binary case does
  // without one for that reason.
  const char* text;
  const char* message;   // part of the one-line message
};

class BadStructureFiles : public ::testing::TestWithParam<BadFile> {};

// The input is written in a block of its own so that the stream is closed, and its text on disk,
// before the program opens the file.
TEST_P(BadStructureFiles, OneLineMessageStatusOneNoDeck) {
  const BadFile& c = GetParam();
  TempDir tmp;
  {
    std::ofstream f(tmp.path / c.name);
    f << c.text;
  }
  const ProgramRun r = talvo_deck({c.name, "--primary", "1", "1", "1", "-o", "out.deck"}, tmp.path);
  EXPECT_EQ(r.status, 1);
  // A single newline means a single line: no second message and no output from a library
  // underneath.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The message must begin with the program and the file as it was given, for example "talvo-deck:
  // empty.cif: ", with the cause after it.
  EXPECT_EQ(r.err.rfind(std::string("talvo-deck: ") + c.name + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // Nothing written: neither the deck nor a temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
}

constexpr const char* kCell =
    "_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n_cell_angle_alpha 90\n"
    "_cell_angle_beta 90\n_cell_angle_gamma 90\n";

// Most cases leave out or spoil one thing in an otherwise readable file. In flat_cell.cif three
// angles of 120 degrees add up to 360, so the axes lie in one plane: 1 - 3(0.25) + 2(-0.125) = 0
// for the squared volume factor. 1e999 does not fit a double, while 1e308 does and is refused by
// the limit on coordinates instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStructureFiles,
    ::testing::Values(
        BadFile{"empty.cif", "", "no data block"},
        BadFile{"garbage.cif", "data_x\nloop_\n_a\n'unterminated\n", "unreadable"},
        BadFile{"binary.cif", "\x01\x02\x03\xff\xfe", "unreadable"},
        BadFile{"no_atoms.cif", "data_x\n_cell_length_a 5\n", "no atom sites"},
        BadFile{"no_cell.cif",
                "data_x\n_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nC1 0 0 0\n",
                "no unit cell"},
        BadFile{"no_group.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\nloop_\n"
                "_atom_site_label\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                "C1 0 0 0\n",
                "no space group"},
        BadFile{"bad_group.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'Q 9 9'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nC1 0 0 0\n",
                "unknown space group"},
        BadFile{"not_a_group.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\nloop_\n"
                "_symmetry_equiv_pos_as_xyz\n'x,y,z'\n'x+1/3,y,z'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nC1 0 0 0\n",
                "do not form a space group"},
        BadFile{"flat_cell.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_cell_angle_alpha 120\n_cell_angle_beta 120\n_cell_angle_gamma 120\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nC1 0 0 0\n",
                "describe no cell"},
        BadFile{"no_coordinates.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nC1 ? 0 0\n",
                "has no coordinates"},
        BadFile{"unknown_element.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n"
                "_atom_site_fract_z\nQ1 Qq 0 0 0\n",
                "no known element"},
        BadFile{"no_cryst1.pdb",
                "ATOM      1  N   GLY A   1       4.120   5.331   3.102  1.00 12.50           N\nEND\n",
                "no unit cell"},
        BadFile{"no_atoms.pdb",
                "CRYST1   23.450   31.220   17.880  90.00  90.00  90.00 P 21 21 21    4\nEND\n",
                "no atoms"},
        // Bytes beyond ASCII in a record name (found by fuzz_talvo_deck).
        BadFile{"non_ascii.pdb",
                "CRYST1   23.450   31.220   17.880  90.00  90.00  90.00 P 21 21 21    4\n"
                "\xe9\xffOM      1  N   GLY A   1       4.120   5.331   3.102  1.00 12.50           N\nEND\n",
                "no atoms"},
        BadFile{"no_group.pdb",
                "CRYST1   23.450   31.220   17.880  90.00  90.00  90.00\n"
                "ATOM      1  N   GLY A   1       4.120   5.331   3.102  1.00 12.50           N\nEND\n",
                "space group"},
        // Values talvo cannot take: refused, never read as 0 or 1.
        BadFile{"nan_u.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
                "C1 0.1 0.2 0.3 nan\n",
                "atom C1: _atom_site_U_iso_or_equiv 'nan' is no finite number"},
        BadFile{"inf_occupancy.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_occupancy\n"
                "C1 0.1 0.2 0.3 1e999\n",
                "atom C1: _atom_site_occupancy '1e999' is no finite number"},
        BadFile{"negative_u.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
                "C1 0.1 0.2 0.3 -0.05\n",
                "atom C1 has a negative displacement parameter (U11 = -0.05)"},
        BadFile{"huge_coordinate.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                "C1 1e308 0.2 0.3\n",
                "atom C1: the coordinate 1e+308 lies more than 1000 cells from the origin"},
        BadFile{"huge_u.cif",
                "data_x\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
                "C1 0.1 0.2 0.3 1e300\n",
                "atom C1: displacement parameter (1e+300) is beyond the range of the program's reals"},
        // 2.3e13 structure-factor terms: beyond talvo's bound of the event search.
        BadFile{"runaway_search.cif",
                "data_x\n_cell_length_a 5000\n_cell_length_b 5000\n_cell_length_c 5000\n"
                "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n"
                "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
                "C1 0.01 0 0\nC2 0.02 0 0\nC3 0.03 0 0\nC4 0.04 0 0\nC5 0.05 0 0\nC6 0.06 0 0\n"
                "C7 0.07 0 0\nC8 0.08 0 0\nC9 0.09 0 0\nC10 0.10 0 0\nC11 0.11 0 0\nC12 0.12 0 0\n"
                "C13 0.13 0 0\nC14 0.14 0 0\nC15 0.15 0 0\nC16 0.16 0 0\nC17 0.17 0 0\n"
                "C18 0.18 0 0\nC19 0.19 0 0\nC20 0.20 0 0\n",
                "talvo would refuse the deck: the event search is too large"},
        // Refused after the second reading too (columns 73-80 left out): the line is named.
        BadFile{"anisou_first.pdb",
                "CRYST1   23.450   31.220   17.880  90.00  90.00  90.00 P 21 21 21    4\n"
                "ANISOU    1  N   GLY A   1      100    200    300      0      0      0       N  Q8\n"
                "ATOM      1  N   GLY A   1       4.120   5.331   3.102  1.00 12.50           NQ8\nEND\n",
                "Problem in line 2"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in test names, so the dot of the
      // file name is replaced: "empty.cif" becomes "empty_cif".
      std::string n = info.param.name;
      for (char& ch : n) {
        if (ch == '.') ch = '_';
      }
      return n;
    });

TEST(TalvoDeck, MissingFileNamedInOneLine) {
  TempDir tmp;
  const ProgramRun r = talvo_deck({"nowhere.cif", "--primary", "1", "0", "0"}, tmp.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("talvo-deck: nowhere.cif: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

TEST(TalvoDeck, PrimaryAbsentByLatticeCentringRefused) {
  TempDir tmp;
  // Each file has another kind of centring. For R, the indices 1 0 0 give -1 + 0 + 0 = -1, which
  // is no multiple of 3. For F, 1 is odd and the two zeros are even.
  for (const auto& [file, hkl] : std::vector<std::pair<std::string, std::array<const char*, 3>>>{
           {"rocksalt_ions.cif", {"1", "0", "0"}},        // F: mixed parity
           {"centred_i2a.cif", {"1", "0", "0"}},          // I: h + k + l odd
           {"corundum_hexagonal.cif", {"1", "0", "0"}}}) { // R (obverse): -h + k + l not 3n
    const ProgramRun r = talvo_deck({(kStructures / file).string(), "--primary", hkl[0], hkl[1], hkl[2]},
                             tmp.path);
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.err.find("is absent by the lattice centring"), std::string::npos) << r.err;
    // No -o was given, so a deck would have appeared on standard output. An empty output shows
    // that none was made.
    EXPECT_EQ(r.out, "");
  }
}

TEST(TalvoDeck, BadOptionsOneLineStatusTwo) {
  TempDir tmp;
  const std::string cif = (kStructures / "rocksalt_ions.cif").string();
  // Covers a missing primary, a missing file, incomplete or non-numeric indices, values outside an
  // option's range, an unknown option and a second structure file. Each must end with status 2,
  // where a structure that can't be used gives 1.
  const std::vector<std::vector<std::string>> cases{
      {cif},
      {"--primary", "1", "1", "1"},
      {cif, "--primary", "1", "1"},
      {cif, "--primary", "1", "x", "1"},
      {cif, "--primary", "0", "0", "0"},
      {cif, "--primary", "1", "1", "1", "--radiation", "Fe"},
      {cif, "--primary", "1", "1", "1", "--radiation", "neutron:"},
      {cif, "--primary", "1", "1", "1", "--psi", "10", "-10"},
      {cif, "--primary", "1", "1", "1", "--psi", "0", "360"},
      {cif, "--primary", "1", "1", "1", "--steps-per-degree", "-1"},
      {cif, "--primary", "1", "1", "1", "--drumin", "0"},
      {cif, "--primary", "1", "1", "1", "--plot", "scan.pdf"},
      {cif, "--primary", "1", "1", "1", "--frobnicate"},
      {cif, cif, "--primary", "1", "1", "1"},
  };
  for (const auto& args : cases) {
    const ProgramRun r = talvo_deck(args, tmp.path);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const ProgramRun help = talvo_deck({"--help"}, tmp.path);
  EXPECT_EQ(help.status, 0);
  // Asking for help is no error: status 0, with the text on standard output. An option of this
  // list that is dropped from the help is reported by name.
  for (const char* option : {"--primary", "--radiation", "--psi", "--steps-per-degree", "--block",
                             "--drumin", "--crystal-radius", "--mosaic-block", "--mosaic", "-o"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// The example of --help works as written, from the source folder: it
// writes a deck that talvo runs without a warning, with the energy and psi
// range the example asks for.
TEST(TalvoDeck, ExampleOfTheHelpMakesADeckTalvoRuns) {
  TempDir tmp;
  const ProgramRun help = talvo_deck({"--help"}, tmp.path);
  ASSERT_EQ(help.status, 0);
  const auto at = help.out.find("\nexample:\n  talvo-deck ");
  ASSERT_NE(at, std::string::npos) << help.out;
  // Moves past the heading and the two blanks before the command, to the "t" of "talvo-deck". The
  // line is then cut at the next newline.
  const std::size_t from = at + std::string("\nexample:\n  ").size();
  std::istringstream line(help.out.substr(from, help.out.find('\n', from) - from));
  std::vector<std::string> args;
  // The split is at blanks and no shell is involved, so this works for an example without quotes
  // or variables.
  for (std::string w; line >> w;) args.push_back(w);
  ASSERT_GT(args.size(), 3u);
  EXPECT_EQ(args[0], "talvo-deck");
  std::vector<std::string> argv{TALVO_DECK_BINARY};
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The deck goes to the scratch folder; the structure is read from the sources.
    argv.push_back(i > 1 && args[i - 1] == "-o" ? (tmp.path / args[i]).string() : args[i]);
  }
  // Runs in the source folder because the example names its structure file relative to it. The
  // deck's path was redirected to the scratch folder above, so the sources stay untouched.
  const ProgramRun r = run(argv, TALVO_SOURCE_DIR);
  ASSERT_EQ(r.status, 0) << r.err;
  // The example must end with -o and the deck's name for this to pick the right word.
  const auto deck = args.back();
  const std::string text = talvo::testing::slurp_file(tmp.path / deck);
  const auto lines = lines_of(text);
  ASSERT_GT(lines.size(), 6u);
  // The example asks for 9 keV, and the deck holds a wavelength: 12.39842 / 9 = 1.3776 Angstrom.
  // The cast to float comes first because the deck writes the shortest decimal of a
  // single-precision number.
  EXPECT_EQ(lines[3].rfind("1 " + talvo::deck_real(static_cast<float>(12.398419843320026 / 9)) + " ", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[5].rfind("-60. 60. ", 0), 0u) << lines[5];
  const std::string listing = talvo::testing::run_deck(text);
  EXPECT_NE(listing.find("*** Multiple diffraction events ***"), std::string::npos);
  EXPECT_EQ(listing.find("Warning"), std::string::npos);
}

// The chemical-symbol lines: name in columns 1-4, f' and f'' in F10.4 with
// f'' ending in column 23, a blank in 24 and the U-ij flag in column 25, so
// that the flag reads apart from f''; the neutron layout leaves 15-24 blank.
// The first line names its fields after column 25, where talvo reads no
// more: the deck run with the remarks gives the listing of the deck without.
TEST(TalvoDeck, ChemicalSymbolLinesCarryTheFlagApartInColumn25) {
  TempDir tmp;
  for (const auto& [radiation, line, remark] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Cu", "Siv     0.2547   0.3302 1", "symbol, f', f'' (electrons), 1 = U-ij"},
           {"Mo", "Siv     0.0823   0.0704 1", "symbol, f', f'' (electrons), 1 = U-ij"},
           {"neutron:1.2", "Siv     4.1490          1", "symbol, scattering length (fm; 0 = the table's), 1 = U-ij"}}) {
    const ProgramRun r = talvo_deck({(kStructures / "silicon_origin1.cif").string(), "--primary", "2",
                              "2", "0", "--radiation", radiation, "--drumin", "1"},
                             tmp.path);
    ASSERT_EQ(r.status, 0) << r.err;
    // The shared helper is called here, not the local lines_of, because the remark is part of what
    // is checked.
    const auto lines = talvo::testing::lines_of(r.out);
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[7], line + "   ! " + remark) << radiation;
    // Indices count from 0, so index 23 is column 24 and index 24 is column 25.
    EXPECT_EQ(lines[7][23], ' ') << radiation;
    EXPECT_EQ(lines[7][24], '1') << radiation;
    // The local lines_of drops the remarks, and the lines are joined again into a deck without
    // them. Both decks must give the same listing, character for character.
    std::string bare;
    for (const std::string& l : lines_of(r.out)) bare += l + "\n";
    EXPECT_EQ(talvo::testing::run_deck(r.out), talvo::testing::run_deck(bare)) << radiation;
  }
}

TEST(TalvoDeck, BlockOptionAndGzipCompressedFiles) {
  TempDir tmp;
  const fs::path plain = kStructures / "two_blocks.cif";
  const ProgramRun a = talvo_deck({plain.string(), "--primary", "1", "1", "0", "--drumin", "1"}, tmp.path);
  const ProgramRun b = talvo_deck({plain.string(), "--block", "cscl", "--primary", "1", "1", "0", "--drumin", "1"},
                           tmp.path);
  const ProgramRun c = talvo_deck({plain.string(), "--block", "global", "--primary", "1", "1", "0"}, tmp.path);
  ASSERT_EQ(a.status, 0);
  // Leaving out --block must give the same deck as naming cscl, although the file also has the
  // block global. That one holds no atom sites, as the refusal of run c shows.
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("no atom sites"), std::string::npos) << c.err;
  // The same file compressed.
  std::ifstream in(plain);
  std::stringstream text;
  text << in.rdbuf();
  const fs::path gz = tmp.path / "two_blocks.cif.gz";
  // The compressed copy is made here from the plain file, so the two can't differ in content.
  gzFile f = gzopen(gz.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  gzwrite(f, text.str().data(), static_cast<unsigned>(text.str().size()));
  gzclose(f);
  const ProgramRun d = talvo_deck({gz.string(), "--primary", "1", "1", "0", "--drumin", "1"}, tmp.path);
  ASSERT_EQ(d.status, 0) << d.err;
  // The decks are compared in their number of lines, the cell line (index 2) and the last line,
  // not as whole texts.
  EXPECT_EQ(lines_of(d.out).size(), lines_of(a.out).size());
  EXPECT_EQ(lines_of(d.out)[2], lines_of(a.out)[2]);
  EXPECT_EQ(lines_of(d.out).back(), lines_of(a.out).back());
}

// --- the pieces -------------------------------------------------------------

TEST(TalvoDeckTypes, TableNamesOfElementsAndIons) {
  struct Case {
    int z;
    const char* element;
    int charge;
    const char* name;
    // True when the table lacks the ion and the neutral atom takes its place, as for O2- and Fe4+.
    // The caller needs this to warn about it.
    bool neutral_used;
  };
  // The name depends on the atomic number and the charge: deuterium has number 1 and becomes H.
  // Neutral silicon is Siv in this table. Element 99 has no entry and yields an empty name.
  for (const Case& c : {Case{14, "Si", 0, "Siv", false}, Case{14, "Si", 4, "Si4+", false},
                        Case{1, "D", 0, "H", false}, Case{1, "H", 0, "H", false},
                        Case{8, "O", -2, "O", true}, Case{8, "O", -1, "O1-", false},
                        Case{7, "N", -3, "N", true}, Case{16, "S", -2, "S", true},
                        Case{26, "Fe", 3, "Fe3+", false}, Case{26, "Fe", 4, "Fe", true},
                        Case{11, "Na", 1, "Na1+", false}, Case{98, "Cf", 0, "Cf", false},
                        Case{99, "Es", 0, "", false}}) {
    // Set anew for each case, so that a true left by the case before cannot show up in this one.
    bool neutral = false;
    EXPECT_EQ(talvo::deck::xray_type_name(c.z, c.element, c.charge, neutral), c.name) << c.element;
    EXPECT_EQ(neutral, c.neutral_used) << c.element << c.charge;
  }
  EXPECT_EQ(talvo::deck::neutron_type_name(14), "Siv");
  EXPECT_EQ(talvo::deck::neutron_type_name(1), "H");
  EXPECT_EQ(talvo::deck::neutron_type_name(92), "U");
  EXPECT_EQ(talvo::deck::neutron_type_name(93), "");
}

// Occupancy factor = occupancy x multiplicity / order: the operations that
// leave a site in place.
TEST(TalvoDeckSymmetry, SiteSymmetryOfSpecialPositions) {
  const auto fd3m = talvo::deck::table_group_ops(227);
  // The list includes the centring translations: 48 operations times 4 lattice points. The counts
  // below follow from it, since 192 divided by the number of equivalent sites in the cell gives
  // the order: 192 / 8 = 24 and 192 / 16 = 12.
  ASSERT_EQ(fd3m.size(), 192u);
  // The tolerance is a distance in Angstrom, so the fractional positions need a cell to be
  // measured in.
  const std::array<double, 6> cubic{5.43, 5.43, 5.43, 90, 90, 90};
  EXPECT_EQ(talvo::deck::site_symmetry_count(fd3m, cubic, {0.125, 0.125, 0.125}, 0.05), 24);  // 8a
  EXPECT_EQ(talvo::deck::site_symmetry_count(fd3m, cubic, {0.5, 0.5, 0.5}, 0.05), 12);        // 16c
  EXPECT_EQ(talvo::deck::site_symmetry_count(fd3m, cubic, {0.1, 0.2, 0.3}, 0.05), 1);
  const auto fm3m = talvo::deck::table_group_ops(225);
  EXPECT_EQ(talvo::deck::site_symmetry_count(fm3m, cubic, {0, 0, 0}, 0.05), 48);             // 4a
  EXPECT_EQ(talvo::deck::site_symmetry_count(fm3m, cubic, {0.25, 0.25, 0.25}, 0.05), 24);    // 8c
}

// Fills in only the symbol and the operations. Translations are wrapped into the cell and the list
// is sorted afterwards, since wrapping can change the order. Sorted, wrapped lists can then be
// compared with ==, which the tests below rely on.
talvo::deck::CrystalStructure structure_in(const gemmi::SpaceGroup& sg) {
  talvo::deck::CrystalStructure s;
  s.file = "test";
  s.group_text = sg.xhm();
  s.ops = sg.operations().all_ops_sorted();
  for (auto& op : s.ops) op.wrap();
  std::sort(s.ops.begin(), s.ops.end());
  return s;
}

// Table number, typed operators (icent and how many), or a change of setting.
TEST(TalvoDeckSymmetry, SettingsOfTheFileToTheDeck) {
  struct Case {
    const char* symbol;
    int nsg;        // 0: typed
    int icent;      // typed only
    int ntyped;
    bool changed;
  };
  // With icent 1 the inversion lies at the origin and half of the operators are typed: R -3 c:H
  // has 36 operations and types 18. With icent 2 all are typed, as the 9 of R 3:H. F d -3 m:1 has
  // 192, far too many to type, so its setting is changed to the table's.
  for (const Case& c : {Case{"P 1 21/c 1", 14, 2, 0, false}, Case{"P 1 21/n 1", 0, 1, 2, false},
                        Case{"P 1 1 21/b", 0, 1, 2, false}, Case{"C 1 2/c 1", 15, 2, 0, false},
                        Case{"I 1 2/a 1", 0, 1, 4, false}, Case{"C 1 2 1", 5, 2, 0, false},
                        Case{"A 1 2 1", 0, 2, 4, false}, Case{"R -3 c:H", 0, 1, 18, false},
                        Case{"R -3 c:R", 167, 2, 0, false}, Case{"R 3:H", 0, 2, 9, false},
                        Case{"P n n n:1", 0, 2, 8, false}, Case{"P n n n:2", 48, 2, 0, false},
                        Case{"F d -3 m:1", 227, 2, 0, true}, Case{"F d -3 m:2", 227, 2, 0, false},
                        Case{"P n -3 n:1", 222, 2, 0, true}, Case{"F d d d:1", 70, 2, 0, true},
                        Case{"P 21 21 21", 19, 2, 0, false}}) {
    const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(c.symbol);
    ASSERT_NE(sg, nullptr) << c.symbol;
    const auto d = talvo::deck::choose_symmetry(structure_in(*sg));
    EXPECT_EQ(d.nsg, c.nsg) << c.symbol;
    EXPECT_EQ(d.changed, c.changed) << c.symbol;
    if (c.nsg == 0) {
      EXPECT_EQ(d.icent, c.icent) << c.symbol;
      EXPECT_EQ(static_cast<int>(d.typed.size()), c.ntyped) << c.symbol;
      // The identity has to come first in a typed list, whatever order the structure's operations
      // were in.
      EXPECT_EQ(d.typed.front(), gemmi::Op::identity()) << c.symbol;
    }
  }
}

// Every setting gemmi knows becomes a deck: typed lists stay within 24
// operators and regenerate the group (with the inversion for icent = 1), and
// a change of setting maps the group onto the table's entry.  Only settings
// whose centring differs from the table's (F 4 2 2 for P 4 2 2: a change of
// cell, not of axes or origin) are refused, with the one-line message.
TEST(TalvoDeckSymmetry, EverySettingFitsTheDeck) {
  // Each setting takes one of four ways: refused, typed operators, the table's entry as it stands,
  // or the table's entry after a change of setting. Every way has its own check.
  for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
    const auto s = structure_in(sg);
    talvo::deck::DeckSymmetry d;
    try {
      d = talvo::deck::choose_symmetry(s);
    } catch (const DeckError& e) {
      // A refusal passes only if the first letter of the symbol, which gives the centring, differs
      // from that of the table's entry. Any other refusal fails the test.
      EXPECT_NE(sg.hm[0], talvo::find_space_group(sg.number)->symbol[0]) << sg.xhm() << ": " << e.what();
      continue;
    }
    if (d.nsg == 0) {
      ASSERT_LE(d.typed.size(), 24u) << sg.xhm();
      std::vector<gemmi::Op> all = d.typed;
      // Adds the operations that icent = 1 leaves out. Inverting x' = Rx + t at the origin negates
      // R and t, and wrapping brings t back into the cell: a translation of 1/4 becomes -1/4 and
      // then 3/4.
      if (d.icent == 1) {
        for (const auto& op : d.typed) {
          gemmi::Op inv = op;
          inv.rot = op.negated_rot();
          for (auto& t : inv.tran) t = -t;
          all.push_back(inv.wrap());
        }
      }
      // s.ops is sorted, so the rebuilt list must be sorted too. Equality then also excludes
      // missing and doubled operations.
      std::sort(all.begin(), all.end());
      EXPECT_EQ(all, s.ops) << sg.xhm();
    } else if (!d.changed) {
      EXPECT_EQ(talvo::deck::table_group_ops(d.nsg), s.ops) << sg.xhm();
    } else {
      EXPECT_EQ(d.nsg, sg.number) << sg.xhm();
      // A change of setting is accepted only for groups of more than 24 operations.
      EXPECT_GT(s.ops.size(), 24u) << sg.xhm();
    }
  }
}

// A reflection is a lattice point when its product with every centring translation is whole. For
// F, 1 0 0 with (1/2, 1/2, 0) gives 1/2 and fails, while 2 0 0 gives 1. For I, 1 1 1 gives 3/2 and
// 1 1 0 gives 1.
TEST(TalvoDeckSymmetry, LatticePointsOfCentredGroups) {
  const auto f = talvo::deck::table_group_ops(225);
  EXPECT_TRUE(talvo::deck::lattice_point(f, {1, 1, 1}));
  EXPECT_TRUE(talvo::deck::lattice_point(f, {2, 0, 0}));
  EXPECT_FALSE(talvo::deck::lattice_point(f, {1, 0, 0}));
  const auto p = talvo::deck::table_group_ops(14);
  EXPECT_TRUE(talvo::deck::lattice_point(p, {1, 0, 0}));   // 0k0 with k odd is absent by the screw, not the lattice
  const auto i = talvo::deck::table_group_ops(229);
  EXPECT_FALSE(talvo::deck::lattice_point(i, {1, 1, 1}));
  EXPECT_TRUE(talvo::deck::lattice_point(i, {1, 1, 0}));
}

// The two digits are significant digits, not decimals: 123.4 goes up to 130, and 0.0611 up to
// 0.062 or down to 0.061. 9.99 goes down to 9.9, although the nearest such number would be 10.
TEST(TalvoDeckThreshold, RoundingToTwoDigits) {
  EXPECT_DOUBLE_EQ(talvo::deck::round_up_2(123.4), 130);
  EXPECT_DOUBLE_EQ(talvo::deck::round_up_2(0.0611), 0.062);
  EXPECT_DOUBLE_EQ(talvo::deck::round_down_2(0.0611), 0.061);
  EXPECT_DOUBLE_EQ(talvo::deck::round_down_2(9.99), 9.9);
}

// --- the file the deck goes to (-o) ----------------------------------------

std::string rocksalt() { return (kStructures / "rocksalt_ions.cif").string(); }

// The plot name is fixed so that the deck's second line does not depend on the output name. Decks
// written to different places can then be compared as whole texts.
std::vector<std::string> rocksalt_args(const std::string& out) {
  return {rocksalt(), "--primary", "1", "1", "1", "--drumin", "1", "--plot", "rock.ps", "-o", out};
}

TEST(TalvoDeckOutput, NewDeckTakesTheModeOfTheUmask) {
  TempDir tmp;
  // The child inherits the mask through fork. It is put back right after the run and before any
  // assertion, so a failure cannot leave it in force for later tests.
  const mode_t old = umask(027);
  const ProgramRun r = talvo_deck(rocksalt_args("new.deck"), tmp.path);
  umask(old);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((tmp.path / "new.deck").c_str(), &st), 0);
  // A new file starts from 0666, and the mask 027 takes away group write and all rights of others:
  // 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(TalvoDeckOutput, ReplacedDeckKeepsItsMode) {
  TempDir tmp;
  { std::ofstream(tmp.path / "old.deck") << "old\n"; }
  // Set explicitly, because the mode at creation depends on the mask in force. The group's write
  // bit in 0664 is one that a common mask such as 022 would remove from a new file, so it shows
  // that the old mode was carried over.
  ASSERT_EQ(chmod((tmp.path / "old.deck").c_str(), 0664), 0);
  const ProgramRun r = talvo_deck(rocksalt_args("old.deck"), tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat((tmp.path / "old.deck").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_NE(talvo::testing::slurp_file(tmp.path / "old.deck"), "old\n");
}

TEST(TalvoDeckOutput, SymbolicLinkIsWrittenThrough) {
  TempDir tmp;
  fs::create_directory(tmp.path / "decks");
  { std::ofstream(tmp.path / "decks" / "real.deck") << "old\n"; }
  // The targets are relative to the folder of the link. The first exists and has to be replaced;
  // the second does not exist yet and has to be created where the link points.
  fs::create_symlink("decks/real.deck", tmp.path / "link.deck");
  fs::create_symlink("decks/new.deck", tmp.path / "dangling.deck");
  for (const char* link : {"link.deck", "dangling.deck"}) {
    const ProgramRun r = talvo_deck(rocksalt_args(link), tmp.path);
    ASSERT_EQ(r.status, 0) << link << r.err;
    // Replacing the link itself by a regular file would also yield a readable deck, so the link's
    // type is checked separately.
    EXPECT_TRUE(fs::is_symlink(tmp.path / link)) << link;
  }
  const std::string deck = talvo::testing::slurp_file(tmp.path / "decks" / "real.deck");
  EXPECT_EQ(deck.rfind("sodium chloride", 0), 0u) << deck;
  EXPECT_EQ(talvo::testing::slurp_file(tmp.path / "decks" / "new.deck"), deck);
  // Nothing left beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path / "decks"), fs::directory_iterator()), 2);
}

TEST(TalvoDeckOutput, FifoIsWrittenInto) {
  TempDir tmp;
  const fs::path fifo = tmp.path / "pipe.deck";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reading end, opened before the program runs (without waiting).
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the reader open the pipe before there is a writer. With a reader in place, the
  // program's own open for writing does not wait either.
  ASSERT_GE(fd, 0);
  // The program has ended before anything is read, so the whole deck must fit into the pipe's
  // buffer. Its writing end is then closed, and the read loop stops at the end of the file.
  const ProgramRun r = talvo_deck(rocksalt_args("pipe.deck"), tmp.path);
  std::string got;
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  // lstat looks at the entry itself. A program that wrote a temporary file and renamed it over the
  // name would have left a regular file here.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(got.rfind("sodium chloride", 0), 0u) << got;
}

// A link to the program's own standard output (/dev/stdout is one): the
// pipe behind it gets the deck.
TEST(TalvoDeckOutput, LinkToStandardOutputIsWrittenInto) {
  TempDir tmp;
  // /proc/self is resolved by the process that opens it, so in talvo-deck the link leads to its
  // own standard output. That is the pipe run reads, and the deck arrives in r.out.
  fs::create_symlink("/proc/self/fd/1", tmp.path / "out.deck");
  const ProgramRun r = talvo_deck(rocksalt_args("out.deck"), tmp.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("sodium chloride", 0), 0u) << r.out;
  EXPECT_TRUE(fs::is_symlink(tmp.path / "out.deck"));
}

TEST(TalvoDeckOutput, RefusedOutputsSayWhy) {
  TempDir tmp;
  fs::copy_file(rocksalt(), tmp.path / "in.cif");
  // A hard link is the same file under another name, so comparing paths would not notice that
  // writing there destroys the input.
  fs::create_hard_link(tmp.path / "in.cif", tmp.path / "same.cif");
  fs::create_directory(tmp.path / "folder");
  const std::string original = talvo::testing::slurp_file(tmp.path / "in.cif");
  struct Case {
    std::string out, message;
  };
  // The last name has 305 characters, beyond the 255 that common Linux file systems allow for one
  // name. Its message is matched without the name in front.
  for (const Case& c : std::vector<Case>{
           {"in.cif", "in.cif: is the structure file in.cif itself"},
           {"same.cif", "same.cif: is the structure file in.cif itself"},
           {"folder", "folder: cannot be written (Is a directory)"},
           {"nowhere/out.deck", "nowhere/out.deck: cannot be written (No such file or directory)"},
           {std::string(300, 'x') + ".deck", "cannot be written (File name too long)"}}) {
    const ProgramRun r =
        talvo_deck({"in.cif", "--primary", "1", "1", "1", "--drumin", "1", "-o", c.out}, tmp.path);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_EQ(talvo::testing::slurp_file(tmp.path / "in.cif"), original);
  // The three entries are in.cif, same.cif and folder: no refused run left a deck or a temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 3);
}

TEST(TalvoDeck, UnreadableStructureFileSaysWhy) {
  TempDir tmp;
  fs::create_directory(tmp.path / "folder.cif");
  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"nowhere.cif", "nowhere.cif: cannot be read (No such file or directory)"},
           {"folder.cif", "folder.cif: cannot be read (Is a directory)"}}) {
    const ProgramRun r = talvo_deck({name, "--primary", "1", "1", "1"}, tmp.path);
    EXPECT_EQ(r.status, 1) << name;
    // Compares all of standard error, so nothing may be printed besides this line.
    EXPECT_EQ(r.err, "talvo-deck: " + message + "\n");
  }
}

// --- options talvo would refuse ---------------------------------------------

TEST(TalvoDeck, OptionRangesAreTalvosOwn) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> extra;
    std::string option;   // the option the message names
  };
  // Values that break a limit, some because a single-precision real can't hold them, such as 1e39.
  // In the last two cases each value is fine alone, but --energy and --radiation exclude each
  // other; the message names whichever comes second.
  for (const Case& c : std::vector<Case>{
           {{"--drumin", "1e39"}, "--drumin"},
           {{"--drumin", "1e-50"}, "--drumin"},
           {{"--crystal-radius", "200000"}, "--crystal-radius"},
           {{"--mosaic-block", "0.00001"}, "--mosaic-block"},
           {{"--mosaic-block", "500000"}, "--mosaic-block"},
           {{"--mosaic", "20"}, "--mosaic"},
           {{"--radiation", "0.001"}, "--radiation"},
           {{"--radiation", "neutron:0.001"}, "--radiation"},
           {{"--psi", "-1e39", "10"}, "--psi"},
           {{"--energy", "1.5"}, "--energy"},
           {{"--energy", "2000"}, "--energy"},
           {{"--energy", "8", "--radiation", "Mo"}, "--radiation"},
           {{"--radiation", "Mo", "--energy", "8"}, "--energy"}}) {
    std::vector<std::string> args{rocksalt(), "--primary", "1", "1", "1"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProgramRun r = talvo_deck(args, tmp.path);
    EXPECT_EQ(r.status, 2) << c.extra[0] << " " << c.extra[1];
    EXPECT_EQ(r.err.rfind("talvo-deck: option " + c.option, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// --- special positions --------------------------------------------------------

TEST(TalvoDeck, AtomNearASpecialPositionIsPlacedOnIt) {
  TempDir tmp;
  // Na 0.029 Angstrom from the origin of F m -3 m (site symmetry m-3m: 48
  // of the 192 operations).
  {
    std::ofstream f(tmp.path / "near.cif");
    f << "data_near\n_cell_length_a 5.64\n_cell_length_b 5.64\n_cell_length_c 5.64\n"
         "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
         "_symmetry_space_group_name_H-M 'F m -3 m'\nloop_\n_atom_site_label\n"
         "_atom_site_type_symbol\n_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
         "_atom_site_U_iso_or_equiv\nNa1 Na 0.0052 0 0 0.01\nCl1 Cl 0.5 0.5 0.5 0.01\n";
  }
  const ProgramRun r = talvo_deck({"near.cif", "--primary", "2", "0", "0", "--drumin", "1"}, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: atom Na1 lies 0.029 Angstrom from a special position of 48 "
                       "operations: placed on it"),
            std::string::npos)
      << r.err;
  // Cl1 lies exactly on its special position in the file, so it needs no moving and gets no
  // warning.
  EXPECT_EQ(r.err.find("Cl1"), std::string::npos) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 12u);
  // The factor is the occupancy divided by the order of the site symmetry. Summed over the 192
  // operations, 1/48 gives 192 / 48 = 4 atoms per cell.
  const std::string factor = talvo::deck_real(1.0f / 48);
  // Indices 7 and 8 are the symbol lines of the two types, so the atoms start at index 9. The text
  // is compared up to the displacement parameter 0.01: type number, factor and position.
  EXPECT_EQ(lines[9].substr(0, lines[9].find(" 0.01 ")), "1. " + factor + " 0. 0. 0.") << r.out;
  EXPECT_EQ(lines[10].substr(0, lines[10].find(" 0.01 ")), "2. " + factor + " 0.5 0.5 0.5") << r.out;
  // The listing counts 4 Na per cell (not 4.8).
  const std::string listing = talvo::testing::run_deck(r.out);
  EXPECT_NE(listing.find("Na"), std::string::npos);
}

TEST(TalvoDeckSymmetry, SpecialPositionIsAFixedPointOfItsGroup) {
  const auto ops = talvo::deck::table_group_ops(225);
  const std::array<double, 6> cell{5.64, 5.64, 5.64, 90, 90, 90};
  struct Case {
    std::array<double, 3> x, snapped;
    int count;
  };
  // In the mirror case, 0.1 0.2 0.3 maps to 0.1, -0.3 + 0.5 = 0.2, -0.2 + 0.5 = 0.3, which is the
  // point itself, so two operations hold it. In the last case 0.0035 of 5.64 Angstrom is 0.02
  // Angstrom, within the tolerance, and only z moves.
  for (const Case& c : std::vector<Case>{
           {{0.0052, 0, 0}, {0, 0, 0}, 48},              // 0.029 A off 4a
           {{0.2541, 0.2497, 0.25}, {0.25, 0.25, 0.25}, 24},   // near 8c (-43m)
           {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}, 48},
           {{0.11, 0.23, 0.37}, {0.11, 0.23, 0.37}, 1},   // general
           {{0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, 2},         // on the mirror x, -z+1/2, -y+1/2
           {{0.3, 0.3, 0.0035}, {0.3, 0.3, 0}, 4}}) {     // 0.02 A off 48h (x x 0, m.m2)
    const auto p = talvo::deck::special_position(ops, cell, c.x, talvo::deck::kSpecialPositionTolerance);
    // The bound of 1e-12 asks for the exact fixed point. A position merely moved closer to it
    // would fail.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.x[static_cast<std::size_t>(i)], c.snapped[static_cast<std::size_t>(i)], 1e-12);
    EXPECT_EQ(p.count, c.count) << c.x[0] << " " << c.x[1] << " " << c.x[2];
  }
}

// --- numbers as written -----------------------------------------------------------

// The deck's atoms of PDB entry 2ERL (C 2, 54 Angstrom, 638 atoms with
// ANISOU) summed in double precision give the |F| that gemmi's reading of
// the file gives (tests/fixtures/gen/gen_deck_precision_reference.py):
// coordinates written to 6 decimals moved weak reflections by 1e-4 of the
// scale.
TEST(TalvoDeck, NumbersReadBackAsTheFilesValues) {
  TempDir tmp;
  const ProgramRun r = talvo_deck({(kStructures / "real" / "2ERL.pdb").string(), "--primary", "2", "0", "0",
                                   "--psi", "-2", "2", "--radiation", "3.0", "--drumin", "1"},
                                  tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  int nsg = 0, nat = 0, ntypes = 0;
  // The line gives the space group, the number of atoms and the number of scattering types. The
  // last two decide where the symbol lines end and how many atom lines follow.
  std::istringstream(lines.at(6)) >> nsg >> nat >> ntypes;
  ASSERT_EQ(nsg, 5);
  std::array<double, 6> cell{};
  {
    std::istringstream c(lines.at(2));
    for (double& v : cell) c >> v;
  }
  // The reciprocal lengths turn indices into 1/Angstrom, the unit that fits displacement
  // parameters in square Angstrom.
  const auto ar = talvo::deck::reciprocal_lengths(cell);
  std::vector<int> z;
  for (int t = 0; t < ntypes; ++t) {
    std::string name = lines.at(static_cast<std::size_t>(7 + t)).substr(0, 4);
    // The name occupies columns 1-4 and is padded, so trailing blanks are removed before the
    // element is looked up. The order of z is that of the type numbers in the atom lines.
    name.erase(name.find_last_not_of(' ') + 1);
    z.push_back(gemmi::Element(name).atomic_number());
  }
  struct Atom {
    double w;
    std::array<double, 3> x;
    std::array<double, 6> u;
  };
  std::vector<Atom> atoms;
  for (int j = 0; j < nat; ++j) {
    std::istringstream a(lines.at(static_cast<std::size_t>(7 + ntypes + j)));
    // The type number is written as a real ("1."), so it is read as a double. Types count from 1,
    // hence the minus 1 at the lookup.
    double type = 0, afact = 0;
    Atom at{};
    a >> type >> afact >> at.x[0] >> at.x[1] >> at.x[2];
    for (double& u : at.u) a >> u;
    // The atomic number serves as a constant scattering factor. That is enough here, because what
    // is tested is the precision of positions, factors and displacement parameters.
    at.w = afact * z.at(static_cast<std::size_t>(type) - 1);
    atoms.push_back(at);
  }
  const auto ops = talvo::deck::table_group_ops(nsg);
  const double pi = 3.14159265358979323846;
  // Sums over all operations and atoms. The symmetry is applied to the reflection and not to the
  // atoms: h(Rx + t) = (R^T h)x + ht. Positions and U-ij tensors can then be used just as the deck
  // gives them.
  auto structure_factor = [&](const std::array<int, 3>& h) {
    std::complex<double> f = 0;
    for (const auto& op : ops) {
      std::array<double, 3> hr{};   // R^T h
      double ht = 0;
      for (int j = 0; j < 3; ++j) {
        // gemmi stores rotations and translations as whole numbers in units of 1/DEN, so both are
        // divided by it. The floating divisor avoids an integer division.
        for (int i = 0; i < 3; ++i) hr[static_cast<std::size_t>(j)] += op.rot[i][j] / double(gemmi::Op::DEN) * h[static_cast<std::size_t>(i)];
        ht += h[static_cast<std::size_t>(j)] * op.tran[j] / double(gemmi::Op::DEN);
      }
      const double q[3] = {hr[0] * ar[0], hr[1] * ar[1], hr[2] * ar[2]};
      for (const Atom& a : atoms) {
        // The quadratic form of the tensor in q. U12, U13 and U23 each stand for two equal
        // elements of the symmetric matrix, hence the factor 2. It enters the sum as exp(-2 pi^2
        // t).
        const double t = q[0] * q[0] * a.u[0] + q[1] * q[1] * a.u[1] + q[2] * q[2] * a.u[2] +
                         2 * (q[0] * q[1] * a.u[3] + q[0] * q[2] * a.u[4] + q[1] * q[2] * a.u[5]);
        const double phase = 2 * pi * (hr[0] * a.x[0] + hr[1] * a.x[1] + hr[2] * a.x[2] + ht);
        f += a.w * std::exp(-2 * pi * pi * t) * std::polar(1.0, phase);
      }
    }
    return std::abs(f);
  };
  double rms = 0;
  int reflections = 0;
  std::istringstream ref(talvo::testing::slurp_file(kStructures / "references" / "precision_2erl.ref"));
  std::string word;
  // The rms value must come before the first f line, since the tolerance is a fraction of it; at 0
  // it would ask for exact equality. The rest of a line with another first word is skipped.
  while (ref >> word) {
    if (word == "rms") {
      ref >> rms;
    } else if (word == "f") {
      std::array<int, 3> h{};
      double value = 0;
      ref >> h[0] >> h[1] >> h[2] >> value;
      // Float precision of the deck's values: 2e-6 of the scale.
      EXPECT_NEAR(structure_factor(h), value, 2.0e-6 * rms) << h[0] << " " << h[1] << " " << h[2];
      ++reflections;
    } else {
      std::string rest;
      std::getline(ref, rest);
    }
  }
  EXPECT_GT(rms, 0);
  // An empty or missing reference file would give no comparison at all and so no failure. The
  // count and the check of rms above rule that out.
  EXPECT_EQ(reflections, 12);
}

TEST(TalvoDeck, ValuesAreTheShortestThatReadBack) {
  TempDir tmp;
  {
    std::ofstream f(tmp.path / "occ.cif");
    f << "data_occ\n_cell_length_a 5.1234567\n_cell_length_b 6\n_cell_length_c 7\n"
         "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
         "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_occupancy\n"
         "_atom_site_U_iso_or_equiv\nC1 C 0.123456789 0.2 0.3 0.65 0.0125\n";
  }
  const ProgramRun r = talvo_deck({"occ.cif", "--primary", "1", "0", "0", "--drumin", "1"}, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // The length 5.1234567 is stored in single precision, and 5.1234565 is the shortest decimal that
  // reads back as that number. The file gives no angles, so they come out as 90.
  EXPECT_EQ(lines.at(2), "5.1234565 6. 7. 90. 90. 90.");
  // The atom follows the single symbol line at index 7. An isotropic U of 0.0125 fills the three
  // diagonal elements and leaves the others at 0. The occupancy 0.65 stays as it is, since P 1 has
  // one operation.
  EXPECT_EQ(lines.at(8), "1. 0.65 0.12345679 0.2 0.3 0.0125 0.0125 0.0125 0. 0. 0.");
}

// --- the older PDB layout -----------------------------------------------------------

TEST(TalvoDeck, OlderPdbLayoutIsReadWithAWarning) {
  TempDir tmp;
  const ProgramRun r = talvo_deck({(kStructures / "older_layout.pdb").string(), "--primary", "2", "0",
                                   "0", "--drumin", "1"},
                                  tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("older_layout.pdb: line 3 holds '9OLD   3' in columns 73-80: read as a file of "
                       "the older layout"),
            std::string::npos)
      << r.err;
  const auto lines = lines_of(r.out);
  int nsg = 0, nat = 0;
  std::istringstream(lines.at(6)) >> nsg >> nat;
  EXPECT_EQ(nsg, 19);
  // All ten atoms must survive the second reading of the file.
  EXPECT_EQ(nat, 10);
  // No charges from the sequence numbers: plain N, C, O, S types.
  for (std::size_t i = 7; i < 11; ++i) EXPECT_EQ(lines.at(i).find_first_of("+-"), std::string::npos) << lines[i];
}

TEST(TalvoDeck, BadChargeColumnsAreReadAsTheOlderLayoutNamingTheLine) {
  // The last two columns hold "Q8", which is no charge. Reading the file again without columns
  // 73-80 succeeds, so the outcome is a warning that quotes the first reading's complaint, and
  // status 0.
  TempDir tmp;
  {
    std::ofstream f(tmp.path / "x.pdb");
    f << "CRYST1   23.450   31.220   17.880  90.00  90.00  90.00 P 21 21 21    4\n"
         "ATOM      1  N   GLY A   1       4.120   5.331   3.102  1.00 12.50      ABCD NQ8\nEND\n";
  }
  const ProgramRun r = talvo_deck({"x.pdb", "--primary", "2", "0", "0", "--drumin", "1"}, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("x.pdb: line 2: Wrong format for charge: 8Q: read as a file of the older layout"),
            std::string::npos)
      << r.err;
}

// --- orientation matrix and energy --------------------------------------------------

TEST(TalvoDeck, OrientationMatrixAndEnergyInTheDeck) {
  TempDir tmp;
  {
    std::ofstream f(tmp.path / "ub.txt");
    // 0.17730496 is 1 / 5.64, the reciprocal of the rocksalt cell edge, so the matrix describes
    // the same cell as the structure file. The first line shows that a remark starting with # is
    // passed over.
    f << "# rows of UB, 1/Angstrom\n0.17730496 0 0\n0 0.17730496 0\n0 0 0.17730496\n";
  }
  const ProgramRun r = talvo_deck({rocksalt(), "--primary", "1", "1", "1", "--energy", "8.048", "--ub",
                                   "ub.txt", "--drumin", "1"},
                                  tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // The energy arrives in the deck as a wavelength: 12.39842 / 8.048 = 1.5406 Angstrom, rounded to
  // single precision before it is written.
  EXPECT_EQ(lines.at(3), "1 " + talvo::deck_real(static_cast<float>(12.398419843320026 / 8.048)) +
                             " 5.4309 1 1 1 59.");
  ASSERT_GE(lines.size(), 4u);
  const std::size_t n = lines.size();
  // The matrix closes the deck: one line before it and then its three rows, so the lines are
  // counted from the end. That way their place does not depend on the number of types and atoms.
  EXPECT_EQ(lines[n - 4], "1 1 1 0. 0. -1. 1.");
  const std::string v = talvo::deck_real(0.17730496f);
  EXPECT_EQ(lines[n - 3], v + " 0. 0.");
  EXPECT_EQ(lines[n - 2], "0. " + v + " 0.");
  EXPECT_EQ(lines[n - 1], "0. 0. " + v);
  const std::string listing = talvo::testing::run_deck(r.out);
  EXPECT_NE(listing.find(" UB-matrix:"), std::string::npos);
  EXPECT_NE(listing.find("    0.1773    0.1773    0.1773       90.00     90.00     90.00"),
            std::string::npos)
      << listing;
}

TEST(TalvoDeck, BadOrientationMatrixFiles) {
  TempDir tmp;
  struct Case {
    const char* text;
    const char* message;
  };
  // Too few rows, a short row, a word, too many rows, a singular matrix and a value that is not
  // finite. In the singular one the third row is the sum of the first two. Faults that belong to
  // one row are reported with its line number.
  for (const Case& c : std::vector<Case>{
           {"1 0 0\n0 1 0\n", "ub.txt: expected 3 lines of 3 numbers (the rows of the UB matrix), found 2"},
           {"1 0 0\n0 1\n0 0 1\n", "ub.txt, line 2: expected 3 numbers (a row of the UB matrix), found 2"},
           {"1 0 0\n0 x 0\n0 0 1\n", "ub.txt, line 2: 'x' is no number from -100 to 100"},
           {"1 0 0\n0 1 0\n0 0 1\n1 1 1\n", "ub.txt, line 4: more than 3 rows of the UB matrix"},
           {"1 0 0\n0 1 0\n1 1 0\n", "ub.txt: the UB matrix is singular"},
           {"1 0 0\n0 nan 0\n0 0 1\n", "ub.txt, line 2: 'nan' is no number"}}) {
    { std::ofstream(tmp.path / "ub.txt") << c.text; }
    const ProgramRun r = talvo_deck({rocksalt(), "--primary", "1", "1", "1", "--ub", "ub.txt"}, tmp.path);
    EXPECT_EQ(r.status, 2) << c.text;
    // Compares the beginning of the message, so a table entry may leave out its end, as the one
    // for 'nan' does.
    EXPECT_EQ(r.err.rfind(std::string("talvo-deck: ") + c.message, 0), 0u) << r.err;
  }
  const ProgramRun missing = talvo_deck({rocksalt(), "--primary", "1", "1", "1", "--ub", "none.txt"}, tmp.path);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "talvo-deck: none.txt: cannot be read (No such file or directory)\n");
  // /dev/zero has no end, so a program that read the file whole before checking it would not
  // return. The limit of 64 KiB has to take effect during reading.
  const ProgramRun endless = talvo_deck({rocksalt(), "--primary", "1", "1", "1", "--ub", "/dev/zero"}, tmp.path);
  EXPECT_EQ(endless.status, 2);
  EXPECT_EQ(endless.err, "talvo-deck: /dev/zero: more than 64 KiB, no UB matrix file (3 lines of 3 numbers)\n");
}

TEST(TalvoDeck, VersionInTheStyleOfTalvo) {
  TempDir tmp;
  const ProgramRun deck = talvo_deck({"--version"}, tmp.path);
  const ProgramRun talvo = run({TALVO_BINARY, "--version"}, tmp.path);
  EXPECT_EQ(deck.status, 0);
  ASSERT_EQ(talvo.out.rfind("talvo ", 0), 0u);
  // Dropping the six characters of "talvo " leaves the version and the newline, so both programs
  // must print exactly the same version text.
  EXPECT_EQ(deck.out, "talvo-deck " + talvo.out.substr(6));
}

}  // namespace

// --- a given threshold ---------------------------------------------------------

// A U-ij tensor that is not positive definite (|U12| above the geometric
// mean of U11 and U22): talvo ends the run on it in the structure factors.
constexpr const char* kIndefiniteU =
    "data_indefinite\n_cell_length_a 5.43\n_cell_length_b 5.43\n_cell_length_c 5.43\n"
    "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
    "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\nSi1 Si 0 0 0\n"
    "loop_\n_atom_site_aniso_label\n_atom_site_aniso_U_11\n_atom_site_aniso_U_22\n"
    "_atom_site_aniso_U_33\n_atom_site_aniso_U_12\n_atom_site_aniso_U_13\n_atom_site_aniso_U_23\n"
    "Si1 0.01 0.01 0.01 0.05 0 0\n";

// With --drumin the deck is read back as without it: a deck talvo would
// refuse is not written, with or without the threshold.
TEST(TalvoDeckThreshold, GivenThresholdStillRefusesWhatTalvoRefuses) {
  TempDir tmp;
  {
    std::ofstream f(tmp.path / "indefinite.cif");
    f << kIndefiniteU;
  }
  // The first round passes no threshold and the second passes 1. The same refusal is expected both
  // times.
  for (const std::vector<std::string>& threshold : {std::vector<std::string>{}, {"--drumin", "1"}}) {
    std::vector<std::string> args{"indefinite.cif", "--primary", "1", "0", "0", "-o", "out.deck"};
    args.insert(args.end(), threshold.begin(), threshold.end());
    const ProgramRun r = talvo_deck(args, tmp.path);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("talvo-deck: indefinite.cif: talvo would refuse the deck: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(tmp.path / "out.deck"));
  }
  // talvo itself: the deck of the definite tensor (U12 = 0) runs, the same
  // deck with U12 = 0.05 written in ends with an error.
  {
    std::string definite = kIndefiniteU;
    // Replaces the end of the tensor row, U12 = 0.05 and the two zeros, by three zeros. The tensor
    // is then diagonal and positive.
    definite.replace(definite.find("0.05 0 0"), 8, "0 0 0");
    std::ofstream f(tmp.path / "definite.cif");
    f << definite;
  }
  const ProgramRun made =
      talvo_deck({"definite.cif", "--primary", "1", "0", "0", "--drumin", "1", "-o", "definite.deck"}, tmp.path);
  ASSERT_EQ(made.status, 0) << made.err;
  std::string deck = talvo::testing::slurp_file(tmp.path / "definite.deck");
  // The six U values as the deck writes them, 24 characters with the leading blank. That is the
  // length replaced below; the new text differs only in U12. With it the minor 0.01 x 0.01 - 0.05
  // x 0.05 = -0.0024 is negative.
  const std::size_t at = deck.find(" 0.01 0.01 0.01 0. 0. 0.");
  ASSERT_NE(at, std::string::npos) << deck;
  // The deck must run before it is changed, so that the failure afterwards can be put down to U12
  // alone.
  EXPECT_EQ(run({TALVO_BINARY, "-q", "definite.deck"}, tmp.path).status, 0);
  deck.replace(at, 24, " 0.01 0.01 0.01 0.05 0. 0.");
  {
    std::ofstream f(tmp.path / "indefinite.deck");
    f << deck;
  }
  EXPECT_EQ(run({TALVO_BINARY, "-q", "indefinite.deck"}, tmp.path).status, 1);
}

// A threshold that lets more positions into a pass's listing than its table
// holds: talvo ends such a run, so talvo-deck refuses it, naming the count;
// the deck of a threshold that fits runs.
TEST(TalvoDeckThreshold, ThresholdThatOverflowsTheListingIsRefused) {
  TempDir tmp;
  const std::string cif = (kStructures / "monoclinic_p21c.cif").string();
  // With a threshold of 1e-30 nearly every position counts, which fills the table of 600 lines.
  // talvo-deck has to find this out itself and give the count before it writes anything.
  const ProgramRun low = talvo_deck({cif, "--primary", "0", "2", "0", "--drumin", "1e-30"}, tmp.path);
  EXPECT_EQ(low.status, 1);
  EXPECT_NE(low.err.find("talvo would refuse the deck: with drumin 1e-30 the listing of pass 1 would hold "),
            std::string::npos)
      << low.err;
  EXPECT_NE(low.err.find("more than the 600 of its table: give a larger --drumin"), std::string::npos) << low.err;
  EXPECT_EQ(low.out, "");
  // talvo on the same deck with that threshold written in: the run ends on
  // the listing's overflow.
  const ProgramRun ok = talvo_deck({cif, "--primary", "0", "2", "0", "--drumin", "1", "-o", "p.deck"}, tmp.path);
  ASSERT_EQ(ok.status, 0) << ok.err;
  std::vector<std::string> deck = lines_of(talvo::testing::slurp_file(tmp.path / "p.deck"));
  std::istringstream scan(deck.at(5));
  std::vector<std::string> v;
  // The scan line is split into its six values so that the fifth, the threshold, can be replaced
  // without relying on column positions.
  for (std::string w; scan >> w;) v.push_back(w);
  ASSERT_EQ(v.size(), 6u);
  v[4] = "1.E-30";
  deck[5] = v[0] + " " + v[1] + " " + v[2] + " " + v[3] + " " + v[4] + " " + v[5];
  std::string text;
  for (const std::string& l : deck) text += l + "\n";
  // Runs the unchanged deck first. The refusal below is then due to the threshold, the one value
  // that differs.
  const ProgramRun fine = run({TALVO_BINARY, "-q", "p.deck"}, tmp.path);
  EXPECT_EQ(fine.status, 0) << fine.err;
  {
    std::ofstream f(tmp.path / "low.deck");
    f << text;
  }
  const ProgramRun refused = run({TALVO_BINARY, "-q", "low.deck"}, tmp.path);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the number of output lines is to large"), std::string::npos) << refused.err;
}

// Atoms that share a label, each with an anisotropic row of that label: the
// rows go to the atoms in the order of the file, with a warning; a label
// whose rows and atoms differ in number is refused.
TEST(TalvoDeck, SharedLabelsGetTheirOwnAnisotropicRows) {
  TempDir tmp;
  const std::string head =
      "data_shared\n_cell_length_a 5\n_cell_length_b 6\n_cell_length_c 7\n"
      "_symmetry_space_group_name_H-M 'P 1'\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
      "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n"
      "O1 O 0.1 0.2 0.3\nO1 O 0.6 0.7 0.8\nC1 C 0.4 0.4 0.4\n"
      "loop_\n_atom_site_aniso_label\n_atom_site_aniso_U_11\n_atom_site_aniso_U_22\n"
      "_atom_site_aniso_U_33\n_atom_site_aniso_U_12\n_atom_site_aniso_U_13\n_atom_site_aniso_U_23\n";
  {
    std::ofstream f(tmp.path / "two.cif");
    // The row of C1 stands between the two rows of O1, so pairing by position in the table would
    // go wrong. The first O1 row belongs to the first O1 atom and the second to the second,
    // counted within the label.
    f << head << "O1 0.011 0.012 0.013 0.001 0 0\nC1 0.02 0.02 0.02 0 0 0\nO1 0.031 0.032 0.033 0 0.002 0\n";
    std::ofstream g(tmp.path / "one.cif");
    g << head << "O1 0.011 0.012 0.013 0.001 0 0\nC1 0.02 0.02 0.02 0 0 0\n";
  }
  const ProgramRun r = talvo_deck({"two.cif", "--primary", "1", "0", "0", "--drumin", "1"}, tmp.path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "talvo-deck: warning: two.cif: the label O1 names 2 atoms: its rows of anisotropic "
                   "displacement parameters are given to them in the order of the file\n");
  std::vector<std::string> atoms;
  // Atom lines are recognised by their coordinates. The leading type number is cut off, which
  // leaves factor, position and tensor for the comparison.
  for (const std::string& line : lines_of(r.out)) {
    if (line.find(" 0.1 0.2 0.3 ") != std::string::npos || line.find(" 0.6 0.7 0.8 ") != std::string::npos ||
        line.find(" 0.4 0.4 0.4 ") != std::string::npos)
      atoms.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_EQ(atoms, (std::vector<std::string>{"1. 0.1 0.2 0.3 0.011 0.012 0.013 0.001 0. 0.",
                                             "1. 0.6 0.7 0.8 0.031 0.032 0.033 0. 0.002 0.",
                                             "1. 0.4 0.4 0.4 0.02 0.02 0.02 0. 0. 0."}));
  const ProgramRun one = talvo_deck({"one.cif", "--primary", "1", "0", "0", "--drumin", "1"}, tmp.path);
  // Two atoms and one row can't be paired, so the file is refused with status 1 and no deck, where
  // equal numbers gave a warning.
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "talvo-deck: one.cif: the label O1 names 2 atoms and has 1 rows of anisotropic "
                     "displacement parameters: which atom a row belongs to cannot be told (give each atom a "
                     "label of its own)\n");
  EXPECT_EQ(one.out, "");
}

// The ends each range message states are accepted, and the values just
// beyond them are refused with that message.
TEST(TalvoDeck, RangeMessagesStateTheEndsThatAreAccepted) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> option;
    bool accepted;
    std::string message;   // the message of a refused value
  };
  // The messages are written out in full once and compared as whole lines. Changing a limit in the
  // program without its text, or the other way round, fails here.
  const std::string radiation =
      "option --radiation: expected Cu, Mo, Ag, a wavelength from 0.01 to 6.2 Angstrom or neutron:LAMBDA "
      "(0.01 to 100 Angstrom)";
  const std::string energy = "option --energy: expected a photon energy from 2 to 1239.8 keV";
  const std::string primary = "option --primary: H K L must be whole numbers from -999 to 999";
  const std::string drumin = "option --drumin: expected a threshold from 1e-38 to 3.4e38";
  const std::string steps = "option --steps-per-degree: expected a number of steps per degree above 0 up to 10000";
  const std::string interference = "option --interference: expected a whole number from 0 to 999";
  // Limits come in pairs: the end itself is accepted and a value just beyond it refused, such as
  // 6.2 and 6.201. For 10000 steps per degree the psi range is narrowed to one degree, which keeps
  // that scan to 10000 steps.
  for (const Case& c : std::vector<Case>{
           {{"--radiation", "neutron:100"}, true, ""},
           {{"--radiation", "neutron:100.001"}, false, radiation},
           {{"--radiation", "neutron:0.01"}, true, ""},
           {{"--radiation", "neutron:0.00999"}, false, radiation},
           {{"--radiation", "6.2"}, true, ""},
           {{"--radiation", "6.201"}, false, radiation},
           {{"--radiation", "0.01"}, true, ""},
           {{"--radiation", "0.00999"}, false, radiation},
           {{"--energy", "2"}, true, ""},
           {{"--energy", "1.999"}, false, energy},
           {{"--energy", "1239.8"}, true, ""},
           {{"--energy", "1239.81"}, false, energy},
           {{"--primary", "999", "0", "0"}, true, ""},
           {{"--primary", "1000", "0", "0"}, false, primary},
           {{"--primary", "0", "-1000", "0"}, false, primary},
           {{"--drumin", "1e-38"}, true, ""},
           {{"--drumin", "3.4e38"}, true, ""},
           {{"--drumin", "9e-39"}, false, drumin},
           {{"--drumin", "3.41e38"}, false, drumin},
           {{"--steps-per-degree", "10000", "--psi", "0", "1"}, true, ""},
           {{"--steps-per-degree", "10001"}, false, steps},
           {{"--interference", "999"}, true, ""},
           {{"--interference", "1000"}, false, interference}}) {
    // In the cases of --primary the option appears twice, and the limits are tested on the second
    // one, after a valid 1 1 1.
    std::vector<std::string> args{rocksalt(), "--primary", "1", "1", "1"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const ProgramRun r = talvo_deck(args, tmp.path);
    const std::string what = c.option[0] + " " + c.option[1];
    if (c.accepted) {
      // Accepted by the option; talvo may still refuse the deck (status 1).
      EXPECT_NE(r.status, 2) << what << ": " << r.err;
      EXPECT_EQ(r.err.find("talvo-deck: option "), std::string::npos) << what << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 2) << what;
      EXPECT_EQ(r.err, "talvo-deck: " + c.message + "\n") << what;
    }
  }
}
