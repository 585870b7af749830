/*
 * Turns the command line of talvo-deck into a DeckOptions, or into one line of text that says why
 * it can't. parse_options gathers a table of options from scan_options and experiment_options and
 * registers it with CLI11, whose parse then calls a handler that checks the option's values and
 * stores them. Handlers report a bad value by throwing, and parse_options turns that into its
 * error string and a false result. Rules that join several options wait for whole_line_error,
 * after the parse, because the options may come in any order. finish_defaults belongs after a
 * successful parse, since its defaults depend on the radiation chosen.
 */
#include "decks/deck_options.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "util/cli_options.h"
#include "util/shortest_decimal.h"
#include "util/text.h"

namespace talvo::deck {

namespace {

// Reads one real and leaves v as it was when the text is refused, so a caller's earlier value
// survives a failure. The limit is on size only: 1e39 is refused, since FLT_MAX is about 3.4e38.
bool real(const std::string& s, double& v) {
  const auto x = parse_real(s);
  // A deck holds 32-bit reals: a value beyond their range is no value.
  if (!x || std::fabs(*x) > FLT_MAX) return false;
  v = *x;
  return true;
}

// The bounds are tested on the wide integer before the cast, so the narrowing to int can't
// overflow. As in real, v changes only on success.
bool integer(const std::string& s, int& v) {
  const auto l = parse_integer(s);
  if (!l || *l < -999 || *l > 999) return false;
  v = static_cast<int>(*l);
  return true;
}

}  // namespace

// The text is a string literal and lives as long as the program, so the caller frees nothing. It
// repeats by hand the limits tested in the handlers below and the defaults of finish_defaults, so
// a change to either has to be made here too.
const char* help_text() {
  return R"(usage: talvo-deck STRUCTURE --primary H K L [options]

Writes a complete talvo deck for a psi-scan about the primary reflection
H K L of the structure in STRUCTURE: a small-molecule CIF, an mmCIF or a PDB
file (any of them may be gzip-compressed).  H K L are indices of the file's
own cell.

  --primary H K L        the primary reflection (required; a point of the
                         centred lattice)
  --radiation R          Cu, Mo or Ag (tube K-alpha doublet, default Cu),
                         a wavelength in Angstrom from 0.01 to 6.2
                         (monochromated single line, silicon 111
                         monochromator), or neutron:LAMBDA (0.01 to 100)
  --energy KEV           a monochromated single line given by its photon
                         energy, 2 to 1239.8 keV (lambda = 12.3984198 / KEV
                         Angstrom); in place of --radiation
  --wavelength A         a monochromated single line of A Angstrom, 0.01 to
                         6.2; in place of --radiation
  --polarization P       sigma (default: polarised normal to the primary's
                         scattering plane, line 4 form 1) or pi (in it, form
                         2) for a monochromated line
  --azimuthal-reference H K L
                         count psi from this reciprocal-lattice direction
                         (real components in the file's setting; its part
                         normal to the primary) instead of talvo's own
                         choice: the deck gets the UB matrix that puts the
                         psi zero there (not with --ub)
  --psi FROM TO          psi range in degrees (default -30 30)
  --steps-per-degree N   profile steps per degree (default 20)
  --block NAME           the CIF data block (default: the block holding the
                         atom sites)
  --drumin X             listing threshold of the events, counts per second,
                         1e-38 to 3.4e38 (default:
                         chosen by a quick count so that the listing holds at
                         most 500 event positions)
  --divergence PAR NORM  beam divergence parallel and normal to the scattering
                         plane, degrees (default 0.05 0.05 tube, 0.005 0.005
                         monochromated, 0.2 0.2 neutrons)
  --crystal-radius UM    radius of the spherical crystal, above 0 to 100000
                         micrometre (default 100; neutrons 2000)
  --mosaic-block UM      radius of a mosaic block, 0.0001 to 100000
                         micrometre (default 5; neutrons 20)
  --mosaic DEG           mosaic spread, above 0 to 10 degrees (default 0.005;
                         neutrons 0.1)
  --interference N       phase-shift interval factor of the interference term,
                         0 to 999, 0 = none (default 1)
  --plot NAME.ps         the plot file named in the deck (default: the deck's
                         name, or the structure file's, with .ps)
  --title TEXT           the deck's title (default: name of the structure,
                         primary and radiation)
  --ub FILE              the orientation (UB) matrix of the crystal: FILE
                         holds 3 lines of 3 numbers, the rows of the matrix
                         (1/Angstrom) in the file's setting; written into
                         the deck after the primary reflection
  -o DECK                write the deck to DECK (default: standard output);
                         a symbolic link is written through to its target,
                         a device or FIFO is written to directly
  -h, --help             this text
  --version              the program's version

The deck names the fields of its lines in remarks after the values ("! a b c
(Angstrom) ..."), where talvo reads no more.  Warnings (ions missing from the
scattering table, a change of setting, an atom moved onto a special position)
go to standard error.  Exit status: 0
deck written, 1 the file cannot be made into a deck that talvo reads, or the
deck cannot be written (one line naming the file and the reason), 2 bad
options (an unreadable --ub file included).

example:
  talvo-deck examples/silicon.cif --primary 2 2 2 --energy 9 --psi -60 60 -o si222.deck
)";
}

// Fills ub row by row: element k of row r lands at 3 * r + k. Numbers are stored as they are read,
// so after a false result ub may hold part of a matrix and must not be used; the --ub handler
// passes a local array for this reason.
bool read_ub_file(const std::string& path, std::array<double, 9>& ub, std::string& error) {
  // At most 64 KiB are read (a device or a wrong file is no UB matrix).
  constexpr std::size_t kMaxBytes = 65536;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  // One byte more than the limit is asked for, so that a file of exactly 65536 bytes passes while
  // a longer one shows itself by filling the extra byte.
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the stream's eof and fail bits, which is the normal case
  // here. Only the bad bit means a real read error, so testing the stream itself would refuse
  // every good file.
  if (in.bad()) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  // Cuts the zero padding off, leaving just the bytes that were read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxBytes) {
    error = path + ": more than 64 KiB, no UB matrix file (3 lines of 3 numbers)";
    return false;
  }
  std::istringstream f(text);
  std::string line;
  int row = 0, lineno = 0;
  while (std::getline(f, line)) {
    ++lineno;
    // A remark runs from # to the end of the line, and numbers before it still count: "0.1 0 0 #
    // first" is a full row.
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    // Splitting at white space also drops a carriage return, so lines that end in CR LF read the
    // same as plain ones.
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    // Blank and remark-only lines are no rows, but lineno has already counted them, so the
    // messages give the line number an editor shows.
    if (w.empty()) continue;
    const std::string where = path + ", line " + std::to_string(lineno) + ": ";
    // Tested only once a line is known to hold words, so blank lines and remarks may follow the
    // third row.
    if (row == 3) {
      error = where + "more than 3 rows of the UB matrix";
      return false;
    }
    if (w.size() != 3) {
      error = where + "expected 3 numbers (a row of the UB matrix), found " + std::to_string(w.size());
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      if (!real(w[static_cast<std::size_t>(k)], v) || std::fabs(v) > 100) {
        error = where + "'" + w[static_cast<std::size_t>(k)] + "' is no number from -100 to 100";
        return false;
      }
      ub[static_cast<std::size_t>(3 * row + k)] = v;
    }
    ++row;
  }
  if (row < 3) {
    error = path + ": expected 3 lines of 3 numbers (the rows of the UB matrix), found " +
            std::to_string(row);
    return false;
  }
  const auto& u = ub;
  // The determinant, expanded along the first row.
  const double det = u[0] * (u[4] * u[8] - u[5] * u[7]) - u[1] * (u[3] * u[8] - u[5] * u[6]) +
                     u[2] * (u[3] * u[7] - u[4] * u[6]);
  double norm = 0;
  for (double v : u) norm = std::max(norm, std::fabs(v));
  // The determinant grows with the cube of the elements, so it is compared with the cube of the
  // largest one and the test doesn't depend on the cell's size. For 0.1 on the diagonal and 0
  // elsewhere it is 0.001 against a limit of 1e-9. A matrix of zeros gives 0 > 0 and is refused,
  // and the negated form refuses a NaN as well.
  if (!(std::fabs(det) > 1.0e-6 * norm * norm * norm)) {
    error = path + ": the UB matrix is singular (its columns, the reciprocal axes, span no cell)";
    return false;
  }
  return true;
}

namespace {

// The program's own message on a value, thrown from an option's handler
// to end the parse there.
struct OptionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An option with its values: its name, how many values it takes, and what
// it does with them (the values of one occurrence; a later one wins).
struct ValueOption {
  const char* name;
  int values;
  std::function<void(const std::vector<std::string>&)> take;
};

// Never returns, so a handler can call it in the middle of its checks and go on as if the value
// were good.
[[noreturn]] void bad(const std::string& name, const std::string& what) {
  throw OptionError("option " + name + ": " + what);
}

// An option of one real that ok accepts, kept in field; "option NAME:
// WHAT" for any other value.
ValueOption real_option(const char* name, const char* what, bool (*ok)(double),
                        std::optional<double>& field) {
  // The handler keeps a reference to field, which must outlive the option. The field stays empty
  // until a value is accepted, and that is how finish_defaults tells an option left out from one
  // given.
  return {name, 1, [name, what, ok, &field](const auto& v) {
            double x = 0;
            if (!real(v[0], x) || !ok(x)) bad(name, what);
            field = x;
          }};
}

// The options that choose the reflection, the radiation, the range and the
// files.
std::vector<ValueOption> scan_options(DeckOptions& o, bool& have_radiation, bool& have_energy) {
  // The handlers hold references to o and to both flags, so these must live until the parse is
  // over. The flags are set by one handler and tested by another, which makes two rival ways of
  // giving the radiation clash in whichever order they are handled.
  return {
      {"--primary", 3, [&](const auto& v) {
         for (std::size_t k = 0; k < 3; ++k) {
           if (!integer(v[k], o.primary[k])) bad("--primary", "H K L must be whole numbers from -999 to 999");
         }
         // All zeros also serves as the mark for "not given" in whole_line_error, so it can't be
         // allowed as a value.
         if (o.primary == std::array<int, 3>{0, 0, 0}) bad("--primary", "0 0 0 is no reflection");
       }},
      {"--radiation", 1, [&](const auto& v) {
         if (have_energy) bad("--radiation", "--radiation and --energy exclude each other");
         if (!parse_radiation(v[0], o.radiation))
           bad("--radiation", "expected Cu, Mo, Ag, a wavelength from " + shortest_decimal(kShortestWavelength) +
                                  " to " + shortest_decimal(kLongestMonochromated) +
                                  " Angstrom or neutron:LAMBDA (" + shortest_decimal(kShortestWavelength) +
                                  " to " + shortest_decimal(kLongestNeutron) + " Angstrom)");
         have_radiation = true;
       }},
      {"--energy", 1, [&](const auto& v) {
         if (have_radiation) bad("--energy", "--radiation and --energy exclude each other");
         double kev = 0;
         // The energy is turned into a wavelength and goes through the same check as --wavelength.
         // With the constant of the help text, 9 keV gives 12.3984198 / 9 = 1.3776 Angstrom, and
         // the ends 2 and 1239.8 keV give about 6.199 and 0.0100003, just inside the wavelength
         // limits.
         if (!real(v[0], kev) || !(kev >= kLowestEnergy && kev <= kHighestEnergy) ||
             !monochromated_wavelength(kHc / kev, o.radiation))
           bad("--energy", "expected a photon energy from " + shortest_decimal(kLowestEnergy) + " to " +
                               shortest_decimal(kHighestEnergy) + " keV");
         have_energy = true;
       }},
      {"--wavelength", 1, [&](const auto& v) {
         if (have_radiation || have_energy) bad("--wavelength", "--radiation, --energy and --wavelength exclude each other");
         double lambda = 0;
         if (!real(v[0], lambda) || !monochromated_wavelength(lambda, o.radiation))
           bad("--wavelength", "expected a wavelength from " + shortest_decimal(kShortestWavelength) + " to " +
                                   shortest_decimal(kLongestMonochromated) + " Angstrom");
         // Setting both flags makes a --radiation or an --energy handled later fail, as each of
         // them tests the other's flag.
         have_radiation = have_energy = true;
       }},
      {"--polarization", 1, [&](const auto& v) {
         if (v[0] != "sigma" && v[0] != "pi") bad("--polarization", "expected sigma or pi");
         o.polarization = v[0] == "pi" ? DeckOverrides::Polarization::pi : DeckOverrides::Polarization::sigma;
       }},
      {"--azimuthal-reference", 3, [&](const auto& v) {
         std::array<double, 3> r{};
         for (std::size_t k = 0; k < 3; ++k) {
           if (!real(v[k], r[k])) bad("--azimuthal-reference", "expected three real components H K L");
         }
         o.azimuthal_reference = r;
       }},
      {"--ub", 1, [&](const auto& v) {
         o.ub_file = v[0];
         std::array<double, 9> m{};
         std::string error;
         // Thrown directly and not through bad, because the message already names the file and
         // needs no option name before it. o.ub is set only after the whole file has passed.
         if (!read_ub_file(o.ub_file, m, error)) throw OptionError(error);
         o.ub = m;
       }},
      {"--psi", 2, [&](const auto& v) {
         // Only the order of the two ends is tested here. How far they may reach depends on the
         // radiation, which may not be known yet, so whole_line_error checks that.
         if (!real(v[0], o.psi_from) || !real(v[1], o.psi_to) || o.psi_from >= o.psi_to)
           bad("--psi", "expected FROM TO in degrees with FROM < TO");
       }},
      {"--steps-per-degree", 1, [&](const auto& v) {
         if (!real(v[0], o.steps_per_degree) || !(o.steps_per_degree > 0) || o.steps_per_degree > 10000)
           bad("--steps-per-degree", "expected a number of steps per degree above 0 up to 10000");
       }},
      {"--block", 1, [&](const auto& v) { o.block = v[0]; }},
      {"--plot", 1, [&](const auto& v) {
         o.plot = v[0];
         if (!o.plot.ends_with(".ps") || o.plot.size() > 72)
           bad("--plot", "the plot file's name must end in .ps and hold at most 72 characters");
       }},
      {"--title", 1, [&](const auto& v) { o.title = v[0]; }},
      {"-o", 1, [&](const auto& v) {
         o.output = v[0];
         if (o.output.empty()) bad("-o", "empty file name");
       }},
      {"--output", 1, [&](const auto& v) {
         o.output = v[0];
         if (o.output.empty()) bad("--output", "empty file name");
       }},
  };
}

// The options of the experiment a structure file does not hold.  The
// ranges are those talvo reads: a crystal up to 10 cm, mosaic blocks from
// 1e-4 micrometre (smaller than an atom) to 10 cm.
std::vector<ValueOption> experiment_options(DeckOptions& o) {
  return {
      real_option("--drumin", "expected a threshold from 1e-38 to 3.4e38",
                  [](double x) { return x >= 1.0e-38 && x <= 3.4e38; }, o.drumin),
      {"--divergence", 2, [&](const auto& v) {
         double p = 0, n = 0;
         // Both values are checked before either is stored, so a bad pair changes nothing. Zero is
         // allowed here, unlike for the crystal radius and the mosaic spread.
         if (!real(v[0], p) || !real(v[1], n) || p < 0 || n < 0 || p > 10 || n > 10)
           bad("--divergence", "expected two divergences from 0 to 10 degrees");
         o.div_par = p;
         o.div_norm = n;
       }},
      real_option("--crystal-radius", "expected a radius above 0 up to 100000 micrometre",
                  [](double x) { return x > 0 && x <= 1.0e5; }, o.crystal_radius),
      real_option("--mosaic-block", "expected a radius from 0.0001 to 100000 micrometre",
                  [](double x) { return static_cast<float>(x) >= 1.0e-4f && x <= 1.0e5; }, o.block_radius),
      real_option("--mosaic", "expected a mosaic spread above 0 up to 10 degrees",
                  [](double x) { return x > 0 && x <= 10; }, o.mosaic),
      {"--interference", 1, [&](const auto& v) {
         int n = 0;
         if (!integer(v[0], n) || n < 0) bad("--interference", "expected a whole number from 0 to 999");
         o.nnn = n;
       }},
  };
}

// What the command line leaves open or holds twice; "" when it is whole.
std::string whole_line_error(const DeckOptions& o, const std::vector<std::string>& files) {
  if (files.size() > 1) return "more than one structure file: " + files[0] + " and " + files[1];
  if (o.help || o.version) return {};
  if (files.empty()) return "no structure file given (talvo-deck STRUCTURE --primary H K L)";
  if (o.primary == std::array<int, 3>{0, 0, 0}) return "no primary reflection given (--primary H K L)";
  const bool tube = o.radiation.kind == RadiationChoice::Kind::Tube;
  // The range must fit one of two windows whole; its width alone is not enough. For a single line
  // or neutrons 0 to 360 and 200 to 300 pass by the second window, but -10 to 350 fits neither. A
  // tube has only the first window.
  const bool in_180 = o.psi_from >= -180 && o.psi_to <= 180;
  const bool in_360 = o.psi_from >= 0 && o.psi_to <= 360;
  if (!(in_180 || (!tube && in_360)))
    return tube ? "option --psi: the range must lie within -180 to 180 for a tube"
                : "option --psi: the range must lie within -180 to 180 or 0 to 360";
  if ((o.psi_to - o.psi_from) * o.steps_per_degree > 1.0e7)
    return "option --steps-per-degree: more than 10 million profile steps";
  if (o.polarization && o.radiation.kind != RadiationChoice::Kind::Monochromated)
    return "option --polarization: needs a monochromated line (--energy, --wavelength or --radiation LAMBDA)";
  if (o.azimuthal_reference && o.ub)
    return "options --azimuthal-reference and --ub exclude each other: the UB matrix sets the psi zero";
  return {};
}

}  // namespace

// On false, error holds the message and o may already carry the values of options handled before
// the fault, so it should be dropped.
bool parse_options(const std::vector<std::string>& args, DeckOptions& o, std::string& error) {
  bool have_radiation = false, have_energy = false;
  CLI::App app{"talvo-deck"};
  // Called without a name, this removes CLI11's built-in help flag. Otherwise the names -h and
  // --help would already be taken when the next flag is added, and CLI11 would print its own text.
  app.set_help_flag();   // -h and --help are the program's own flags
  app.allow_extras();    // unknown options are said in the program's words
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  std::vector<std::string> files;
  app.add_option("structure", files);
  std::vector<ValueOption> options = scan_options(o, have_radiation, have_energy);
  // The table must be complete before the loop that registers it: the callbacks there keep
  // references to its elements, and a later push_back could move them.
  for (ValueOption& v : experiment_options(o)) options.push_back(std::move(v));
  const auto needs = [](const ValueOption& v) {
    return "option " + std::string(v.name) + " needs " + std::to_string(v.values) +
           (v.values == 1 ? " value" : " values");
  };
  for (const ValueOption& v : options) {
    add_counted_option(app, v.name, v.values, v.take, [&v, &needs] { throw OptionError(needs(v)); });
  }
  // CLI11's parse of a vector takes the arguments from the back, so they are handed over last
  // first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const OptionError& e) {
    error = e.what();
    return false;
  } catch (const CLI::ArgumentMismatch& e) {
    // "NAME: N required TYPE missing": the option ran out of arguments.
    const std::string name = std::string(e.what()).substr(0, std::string(e.what()).find(':'));
    for (const ValueOption& v : options) {
      if (name == v.name) error = needs(v);
    }
    if (error.empty()) error = e.what();
    return false;
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  for (const std::string& extra : app.remaining()) {
    // A lone "-" is not taken for an option and goes on as a file name. The other leftovers join
    // files, so that whole_line_error can complain of a second one.
    if (extra.size() > 1 && extra[0] == '-') {
      error = "unknown option " + extra + " (talvo-deck --help lists them)";
      return false;
    }
    files.push_back(extra);
  }
  error = whole_line_error(o, files);
  if (!error.empty()) return false;
  // files can still be empty here, when only help or the version was asked for.
  if (!files.empty()) o.structure = files[0];
  return true;
}

// Fills only what the command line left open, so a value given by the user stays. A neutron run
// without any of these options gets divergences of 0.2 degrees, a crystal of 2000 and blocks of 20
// micrometre, and a mosaic spread of 0.1 degrees. The listing threshold is not set here and stays
// empty if --drumin was not given.
void finish_defaults(DeckOptions& o) {
  using K = RadiationChoice::Kind;
  const K k = o.radiation.kind;
  const double div = k == K::Tube ? 0.05 : (k == K::Monochromated ? 0.005 : 0.2);
  if (!o.div_par) o.div_par = div;
  if (!o.div_norm) o.div_norm = div;
  if (!o.crystal_radius) o.crystal_radius = k == K::Neutron ? 2000 : 100;
  if (!o.block_radius) o.block_radius = k == K::Neutron ? 20 : 5;
  if (!o.mosaic) o.mosaic = k == K::Neutron ? 0.1 : 0.005;
  if (!o.nnn) o.nnn = 1;
}

}  // namespace talvo::deck
