/*
 * Turns the program's arguments into a CommandLine: what to do, the deck name, the run options and
 * the deck edits. parse_command_line walks the arguments once and hands options with values to
 * helpers, which move the index past what they consume and return a message when something is
 * wrong. Errors come back as an action with a message; nothing is printed here. Checks between
 * options wait until all arguments are read, so options may stand in any order.
 */
#include "driver/command_line.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "driver/engine.h"

namespace talvo {

namespace {

// Starts from a fresh CommandLine, so nothing parsed before the error reaches the caller.
CommandLine failed(std::string message) {
  CommandLine c;
  c.action = CommandLine::Action::error;
  c.message = std::move(message);
  return c;
}

}  // namespace

// Returns the first item it does not know, or nothing when the list is good. An empty list or a
// trailing comma yields an empty item, which counts as unknown.
std::optional<std::string> refine_parameters_of(const std::string& list, RunOptions& options) {
  // Cleared first, so that a repeated --refine replaces the earlier list instead of adding to it.
  options.refine_wavelength = options.refine_cell = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "wavelength") {
      options.refine_wavelength = true;
    } else if (item == "cell") {
      // "offset" is accepted without setting anything: "offset,cell" sets refine_cell alone.
      options.refine_cell = true;
    } else if (item != "offset") {
      return item;
    }
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

namespace {

// A whole number in the range of int, written as such (no sign but '-').
std::optional<int> whole_number(const std::string& s) {
  int v = 0;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  // The whole text must be used up: "3x" stops before the end, "+3" does not parse, and a number
  // beyond int sets ec.
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

// A finite real above 0 (and below 1e7 microns: 10 m).
std::optional<double> positive_real(const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  // from_chars also reads "nan" and "inf". The negated comparisons reject both, since NaN fails
  // each comparison and infinity is not below 1e7.
  if (ec != std::errc() || p != end || s.empty() || !(v > 0.0) || !(v < 1e7)) return std::nullopt;
  return v;
}

// --dynamical, --surface H K L, --thickness MICRONS at args[i] (i is moved
// past their values); the message of a malformed one.
std::optional<std::string> dynamical_option(const std::vector<std::string>& args, std::size_t& i,
                                            RunOptions& options) {
  // Refers to the argument, not to the index, so it still names the option after i has moved.
  const std::string& a = args[i];
  if (a == "--dynamical") {
    options.dynamical = true;
  } else if (a == "--surface") {
    // The values stand at i + 1 ... i + 3, so i + 3 must be a valid index. They are consumed here,
    // which keeps an index such as -1 from being read as an option.
    if (i + 3 >= args.size()) return "option --surface needs three indices H K L";
    for (int j = 0; j < 3; ++j) {
      const auto v = whole_number(args[i + 1 + j]);
      if (!v) return "option --surface: '" + args[i + 1 + j] + "' is not a whole number";
      options.surface[j] = *v;
    }
    i += 3;
    // Tested after the loop because single zeros are fine, as in 1 0 0.
    if (options.surface == std::array<int, 3>{0, 0, 0}) return "option --surface: 0 0 0 is no plane";
    options.surface_given = true;
  } else {
    // The caller passes three option names, so what remains here is --thickness.
    if (i + 1 >= args.size()) return "option --thickness needs a thickness in microns";
    const auto v = positive_real(args[++i]);
    if (!v) return "option --thickness: '" + args[i] + "' is not a positive number of microns";
    options.thickness_um = *v;
  }
  return std::nullopt;
}

// -o DIR, -oDIR, --output-dir DIR or --output-dir=DIR at args[i] (i moved
// past its value): an existing folder; the message of a bad one.
std::optional<std::string> output_dir_option(const std::vector<std::string>& args, std::size_t& i,
                                             RunOptions& options) {
  const std::string& a = args[i];
  std::string dir;
  if (a == "-o" || a == "--output-dir") {
    if (i + 1 >= args.size()) return "option " + a + " needs a folder";
    // The next argument is taken whatever it looks like, even with a leading dash.
    dir = args[++i];
  } else if (a[1] == 'o') {
    // Everything after -o is the folder: "-out" means the folder "ut". The long form with = has a
    // dash as its second character and goes to the last branch.
    dir = a.substr(2);
  } else {
    dir = a.substr(std::string("--output-dir=").size());
  }
  // Reached with "--output-dir=" or with an empty argument after -o.
  if (dir.empty()) return "option -o needs a folder";
  std::error_code ec;
  // With an error code is_directory does not throw; a path that cannot be examined gives false and
  // the same message.
  if (!std::filesystem::is_directory(dir, ec)) return "output folder '" + dir + "' does not exist or is not a folder";
  options.output_dir = dir;
  return std::nullopt;
}

// --refine LIST or --refine=LIST at args[i] (i moved past its value); the
// message of a bad one.
std::optional<std::string> refine_option(const std::vector<std::string>& args, std::size_t& i,
                                         RunOptions& options) {
  const std::string& a = args[i];
  std::string list;
  if (a == "--refine") {
    if (i + 1 >= args.size()) return "option --refine needs a list: offset, wavelength, cell";
    list = args[++i];
  } else {
    list = a.substr(std::string("--refine=").size());
  }
  if (const auto bad = refine_parameters_of(list, options)) {
    return "option --refine: '" + *bad + "' is none of offset, wavelength, cell";
  }
  // Set even when the list holds just "offset", so that options_together can tell that --refine
  // was given at all.
  options.refine_asked = true;
  return std::nullopt;
}

// Options that need another: the message of one given without it.
std::optional<std::string> options_together(const RunOptions& options) {
  // The refinement works on the indexed peaks: without them it would do
  // nothing, and say nothing.
  if (options.refine_asked && !options.peaks) {
    return "option --refine refines from the peak indexing, which --no-peaks switches off";
  }
  // A thickness above 0 stands for --thickness having been given, since positive_real lets nothing
  // smaller through. If both options are present the message names --surface.
  if ((options.surface_given || options.thickness_um > 0) && !options.dynamical) {
    return std::string("option ") + (options.surface_given ? "--surface" : "--thickness") + " needs --dynamical";
  }
  return std::nullopt;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine c;
  bool only_operands = false;
  bool have_deck = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone dash is an operand, and so is any argument after "--". The empty argument is caught
    // here too, before a[0] is looked at.
    if (only_operands || a == "-" || a.empty() || a[0] != '-') {
      if (a.empty()) return failed("the deck name is empty");
      if (have_deck) return failed("more than one deck given (" + a + ")");
      have_deck = true;
      // "-" leaves the name empty, which stands for standard input; after "--" it is an ordinary
      // file name.
      c.deck = a == "-" && !only_operands ? std::string() : a;
      continue;
    }
    std::string edit_error;
    // The deck edits are tried before the options below: a positive result means the argument was
    // one of them, a negative one that it was malformed, and 0 passes it on.
    if (const int edit = parse_deck_edit_option(args, i, c.edits, edit_error); edit != 0) {
      if (edit < 0) return failed(edit_error);
      continue;
    }
    if (a == "--") {
      only_operands = true;
    } else if (a == "-h" || a == "--help") {
      // Ends the parsing at once: later arguments are not looked at and options_together is not
      // run, but an error before this point has already been returned.
      c.action = CommandLine::Action::help;
      return c;
    } else if (a == "--version") {
      c.action = CommandLine::Action::version;
      // rfind with position 0 tests for a prefix. The length check separates -oDIR from the bare
      // -o handled before it.
      return c;
    } else if (a == "-o" || a == "--output-dir" || a.rfind("--output-dir=", 0) == 0 ||
               (a.rfind("-o", 0) == 0 && a.size() > 2)) {
      if (auto bad = output_dir_option(args, i, c.options)) return failed(*bad);
    } else if (a == "-q" || a == "--quiet") {
      c.options.quiet = true;
    } else if (a == "--csv") {
      c.options.csv = true;
    } else if (a == "--pdf") {
      c.options.pdf = true;
    } else if (a == "--png") {
      c.options.png = true;
    } else if (a == "--html") {
      c.options.html = true;
    } else if (a == "--no-peaks") {
      c.options.peaks = false;
    } else if (a == "--refine" || a.rfind("--refine=", 0) == 0) {
      if (auto bad = refine_option(args, i, c.options)) return failed(*bad);
    } else if (a == "--dynamical" || a == "--surface" || a == "--thickness") {
      if (auto bad = dynamical_option(args, i, c.options)) return failed(*bad);
    } else {
      return failed("unknown option '" + a + "' (talvo --help lists the options)");
    }
  }
  // Only now are all options known: "--surface 1 1 1 --dynamical" is as good as the reverse order.
  if (auto bad = options_together(c.options)) return failed(*bad);
  return c;
}

std::string usage_text() {
  // The empty string in front makes each + a string concatenation. The raw text is returned
  // exactly as typed, line breaks included, with deck_edit_usage() set between its two parts; an
  // option added to the parser has to be added here by hand.
  return std::string() + R"(usage: talvo [options] [DECK]

Simulates the psi-scan of the primary reflection described by the deck: finds
every multiple-diffraction event of the full circle, writes the listing on
standard output, the profile file (.cal) and the PostScript plot named in the
deck.  DECK is the deck file; without it (or with -) the deck is read from
standard input.  Files named in the deck (the plot file, the measured-data
file) are taken relative to the current folder.

options:
  -o DIR, --output-dir DIR
                 write the plot, the profile file and every other output file
                 into the folder DIR (it must exist) instead of where the deck
                 names them; the measured-data file is still read as named
  -q, --quiet    no listing on standard output (the files are written)
  --csv          also write BASE.events.csv (the listed events), BASE.scan.csv
                 (psi, calculated and measured scan) and BASE.json (a summary
                 of the run), BASE being the profile file's name without .cal
  --pdf          also write the plot as PDF (needs Ghostscript, gs)
  --png          also write the plot as PNG, 150 dpi (needs Ghostscript, gs)
  --html         also write BASE.html, a self-contained interactive page of
                 the run (scans, events with their indices, peak table,
                 summary) for a web browser
  --no-peaks     do not index the peaks of a measured scan
  --dynamical    also compute the psi-scan of a perfect crystal from the
                 N-beam dynamical theory: BASE.dynamical.csv (the primary's
                 integrated reflectivity at each psi),
                 BASE.dynamical_beams.csv (each secondary beam's) and the
                 page BASE.dynamical.ps (with --pdf, --png also as PDF, PNG);
                 X-rays only
  --surface H K L
                 with --dynamical: the entrance surface's plane (default: the
                 primary's planes, the symmetric Bragg case)
  --thickness MICRONS
                 with --dynamical: a plate of this thickness (default: a
                 semi-infinite crystal)
  --refine LIST  the parameters the peak indexing refines from the matched
                 events, separated by commas: offset (always), wavelength,
                 cell (the lattice parameters free in the crystal system);
                 default offset; not with --no-peaks
  -h, --help     show this text and end
  --version      show the program's version and end

Warnings about the deck (typed f' and f'' that a tube's table replaces, a
number of a chemical-symbol line without its decimal point) stand in the
listing and on standard error ("talvo: warning: ..."); the run goes on.

)" + std::string(deck_edit_usage()) + R"(
Exit status: 0 when the run ended normally, 1 when it ended on an error of the
deck (reported in the listing and on standard error), 2 for a bad option, a
deck file that cannot be read or a structure file given as the deck, 3 when an
output file could not be written (named with the cause).

example:
  cd examples && talvo --csv --pdf -o /tmp si222_cu.deck > si222_cu.lst
)";
}

#ifndef TALVO_VERSION
// Used when the build does not define the macro; a definition must be a string, as version_text
// appends it to one.
#define TALVO_VERSION "unknown"
#endif

std::string version_text() { return std::string("talvo ") + TALVO_VERSION + "\n"; }

}  // namespace talvo
