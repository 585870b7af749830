/*
 * Turns the command line of talvo-deck into a DeckOptions record. parse_options walks the
 * arguments once, converting numbers with the strict helpers real and integer, and reads the
 * matrix file as soon as it meets --ub. Conditions that span several options wait until the last
 * argument, since options may come in any order. finish_defaults then fills the gaps with values
 * that depend on the kind of radiation, so it has to run after a successful parse. parse_options
 * and read_ub_file print nothing: they return false and leave a message in error for the caller.
 */
#include "programs/talvo_deck/deck_options.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace talvo::deck {

namespace {

// Accepts s only if strtod consumes it to the end, so "5deg" and "5 " fail. The text "nan" or
// "inf" does convert, and is turned away by the finiteness test. v is overwritten even when the
// result is false, so a caller must not use it then.
bool real(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // A deck holds 32-bit reals: a value beyond their range is no value.
  return *end == '\0' && std::isfinite(v) && std::fabs(v) <= FLT_MAX;
}

// Reads a decimal whole number from -999 to 999; "1.0" fails because strtol stops at the point. A
// number too long for a long comes back as its largest or smallest value, which the range test
// rejects, so errno need not be looked at. v is left alone on failure.
bool integer(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long l = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || l < -999 || l > 999) return false;
  v = static_cast<int>(l);
  return true;
}

// The length test has to come first: for a shorter s the unsigned difference of the sizes would
// wrap round. A string equal to tail counts as ending with it.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The ranges and defaults in this text are written out by hand. A change to a limit in
// parse_options or to a value in finish_defaults has to be repeated here. The result points to a
// literal, which the caller must not free.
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
  --psi FROM TO          psi range in degrees (default -30 30)
  --steps-per-degree N   profile steps per degree (default 20)
  --block NAME           the CIF data block (default: the block holding the
                         atom sites)
  --drumin X             listing threshold of the events, above 0 (default:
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

Warnings (ions missing from the scattering table, a change of setting, an
atom moved onto a special position) go to standard error.  Exit status: 0
deck written, 1 the file cannot be made into a deck that talvo reads, or the
deck cannot be written (one line naming the file and the reason), 2 bad
options (an unreadable --ub file included).
)";
}

// Fills ub row by row from the text of the file. Rows are stored as they are read, so after a
// failure ub may be partly overwritten; parse_options therefore passes a local array and copies it
// only on success.
bool read_ub_file(const std::string& path, std::array<double, 9>& ub, std::string& error) {
  // At most 64 KiB are read (a device or a wrong file is no UB matrix).
  constexpr std::size_t kMaxBytes = 65536;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  // One byte more than the limit is asked for, so that a file of exactly 65536 bytes passes while
  // a longer one shows itself by filling the 65537th.
  std::string text(kMaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits in the normal course of things, so
  // only the bad bit marks a real read error.
  if (in.bad()) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  // Cuts off the unused zero bytes of the buffer, which would otherwise be read as a word after
  // the last number.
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
    const auto hash = line.find('#');
    // A # starts a comment that runs to the end of the line. Lines left without words are skipped
    // but still counted, so the line number in a message matches the file.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    if (w.empty()) continue;
    const std::string where = path + ", line " + std::to_string(lineno) + ": ";
    // Stops at a fourth line with content before anything is stored, which also keeps the index 3
    // * row + k below 9.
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
  // The determinant grows with the cube of the elements, so the limit does too and the test does
  // not depend on the size of the cell. For 0.1 on the diagonal and 0 elsewhere, det is 0.001
  // against a limit of 1e-9. A matrix of zeros gives 0 > 0 and is refused as well.
  if (!(std::fabs(det) > 1.0e-6 * norm * norm * norm)) {
    error = path + ": the UB matrix is singular (its columns, the reciprocal axes, span no cell)";
    return false;
  }
  return true;
}

// Each branch moves i past the values it has used, and the loop steps past the option itself.
// Fields are written as the options are met, so after a false result o may be partly filled.
// Repeating an option replaces its earlier value, whereas a second structure file is an error.
bool parse_options(const std::vector<std::string>& args, DeckOptions& o, std::string& error) {
  bool have_primary = false, have_radiation = false, have_energy = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Has to be called while i still stands on the option, before any value is read. With 5
    // arguments and --psi at i = 3, 3 + 2 >= 5 reports the missing value. It only counts, so a
    // value such as -30 is not mistaken for an option.
    auto need = [&](std::size_t n) {
      if (i + n >= args.size()) {
        error = "option " + a + " needs " + std::to_string(n) + (n == 1 ? " value" : " values");
        return false;
      }
      return true;
    };
    // Returns false so that a branch can set the message and leave in one statement. The name a
    // still refers to the option after i has moved on to its value.
    auto bad = [&](const std::string& what) {
      error = "option " + a + ": " + what;
      return false;
    };
    if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--primary") {
      if (!need(3)) return false;
      for (int k = 0; k < 3; ++k) {
        if (!integer(args[i + 1 + static_cast<std::size_t>(k)], o.primary[static_cast<std::size_t>(k)])) {
          return bad("H K L must be whole numbers");
        }
      }
      if (o.primary == std::array<int, 3>{0, 0, 0}) return bad("0 0 0 is no reflection");
      have_primary = true;
      i += 3;
    } else if (a == "--radiation") {
      if (!need(1)) return false;
      // Tested here and again under --energy, because either option may come first.
      if (have_energy) return bad("--radiation and --energy exclude each other");
      if (!parse_radiation(args[++i], o.radiation)) {
        return bad("expected Cu, Mo, Ag, a wavelength from 0.01 to 6.2 Angstrom or "
                   "neutron:LAMBDA (0.01 to 100 Angstrom)");
      }
      have_radiation = true;
    } else if (a == "--energy") {
      if (!need(1)) return false;
      if (have_radiation) return bad("--radiation and --energy exclude each other");
      double kev = 0;
      // The sign is tested before the division, so kHc is never divided by zero. The limits in keV
      // are those of the wavelength: 2 keV is about 6.2 Angstrom and 1239.8 keV about 0.01.
      if (!real(args[++i], kev) || !(kev > 0) ||
          !monochromated_wavelength(kHc / kev, o.radiation)) {
        return bad("expected a photon energy from 2 to 1239.8 keV");
      }
      have_energy = true;
    } else if (a == "--ub") {
      if (!need(1)) return false;
      o.ub_file = args[++i];
      std::array<double, 9> m{};
      // The message already names the file and the line, so it is passed on without the option's
      // name in front.
      if (!read_ub_file(o.ub_file, m, error)) return false;
      o.ub = m;
    } else if (a == "--psi") {
      if (!need(2)) return false;
      // Only the order of the two ends is checked here; the limits depend on the radiation, which
      // may still follow.
      if (!real(args[i + 1], o.psi_from) || !real(args[i + 2], o.psi_to) || o.psi_from >= o.psi_to) {
        return bad("expected FROM TO in degrees with FROM < TO");
      }
      i += 2;
    } else if (a == "--steps-per-degree") {
      if (!need(1)) return false;
      if (!real(args[++i], o.steps_per_degree) || !(o.steps_per_degree > 0) ||
          o.steps_per_degree > 10000) {
        return bad("expected a positive number of steps per degree");
      }
    } else if (a == "--block") {
      if (!need(1)) return false;
      o.block = args[++i];
    } else if (a == "--drumin") {
      if (!need(1)) return false;
      double v = 0;
      // The test is made on the 32-bit value: 1e-50 is positive as a double but becomes 0 as a
      // float, and is refused.
      if (!real(args[++i], v) || !(static_cast<float>(v) > 0)) {
        return bad("expected a positive threshold below 3.4e38");
      }
      o.drumin = v;
    } else if (a == "--divergence") {
      if (!need(2)) return false;
      double p = 0, n = 0;
      if (!real(args[i + 1], p) || !real(args[i + 2], n) || p < 0 || n < 0 || p > 10 || n > 10) {
        return bad("expected two divergences from 0 to 10 degrees");
      }
      o.div_par = p;
      o.div_norm = n;
      i += 2;
    } else if (a == "--crystal-radius" || a == "--mosaic-block" || a == "--mosaic") {
      if (!need(1)) return false;
      // The ranges talvo reads: a crystal up to 10 cm, mosaic blocks from
      // 1e-4 micrometre (smaller than an atom) to 10 cm.
      double v = 0;
      if (a == "--crystal-radius") {
        if (!real(args[++i], v) || !(v > 0) || v > 1.0e5) return bad("expected a radius above 0 up to 100000 micrometre");
        o.crystal_radius = v;
      } else if (a == "--mosaic-block") {
        // The lower bound is compared in 32-bit precision, so that 0.0001 itself passes.
        if (!real(args[++i], v) || !(static_cast<float>(v) >= 1.0e-4f) || v > 1.0e5) {
          return bad("expected a radius from 0.0001 to 100000 micrometre");
        }
        o.block_radius = v;
      } else {
        if (!real(args[++i], v) || !(v > 0) || v > 10) return bad("expected a mosaic spread above 0 up to 10 degrees");
        o.mosaic = v;
      }
    } else if (a == "--interference") {
      if (!need(1)) return false;
      int n = 0;
      // The upper limit of 999 comes from integer.
      if (!integer(args[++i], n) || n < 0) return bad("expected a whole number from 0");
      o.nnn = n;
    } else if (a == "--plot") {
      if (!need(1)) return false;
      o.plot = args[++i];
      // The 72 characters are counted in bytes and include the ending, which leaves 69 for the
      // rest of the name.
      if (!ends_with(o.plot, ".ps") || o.plot.size() > 72) {
        return bad("the plot file's name must end in .ps and hold at most 72 characters");
      }
    } else if (a == "--title") {
      if (!need(1)) return false;
      o.title = args[++i];
    } else if (a == "-o" || a == "--output") {
      if (!need(1)) return false;
      o.output = args[++i];
      if (o.output.empty()) return bad("empty file name");
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option " + a + " (talvo-deck --help lists them)";
      return false;
    } else if (o.structure.empty()) {
      o.structure = a;
    } else {
      error = "more than one structure file: " + o.structure + " and " + a;
      return false;
    }
  }
  // Help and version need neither a structure nor a primary reflection. The loop has still run to
  // the end, so a faulty option beside --help is reported as an error.
  if (o.help || o.version) return true;
  if (o.structure.empty()) {
    error = "no structure file given (talvo-deck STRUCTURE --primary H K L)";
    return false;
  }
  if (!have_primary) {
    error = "no primary reflection given (--primary H K L)";
    return false;
  }
  const bool tube = o.radiation.kind == RadiationChoice::Kind::Tube;
  const bool in_180 = o.psi_from >= -180 && o.psi_to <= 180;
  const bool in_360 = o.psi_from >= 0 && o.psi_to <= 360;
  // The whole range must fit one of the two scales. For neutrons 0 to 200 is accepted on the 0 to
  // 360 scale, but -10 to 200 fits neither; for a tube both are refused.
  if (!(in_180 || (!tube && in_360))) {
    error = tube ? "option --psi: the range must lie within -180 to 180 for a tube"
                 : "option --psi: the range must lie within -180 to 180 or 0 to 360";
    return false;
  }
  if ((o.psi_to - o.psi_from) * o.steps_per_degree > 1.0e7) {
    error = "option --steps-per-degree: more than 10 million profile steps";
    return false;
  }
  return true;
}

// Sets a field only where it tests false, so that values taken from the command line stay. The two
// divergences are treated separately.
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
