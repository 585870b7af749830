/*
 * Reads the deck-edit options of a command line and applies them to a deck's text. Parsing takes
 * one option at a time and gathers the checked values in DeckEditOptions; nothing is read from or
 * written to disk until the edits are applied. Applying them loads the dispersion table, makes the
 * edited text, checks an azimuthal reference against it and, if asked, writes a copy. Failures
 * travel back as a return value with a message in error, so the caller chooses how to report them.
 */
#include "driver/override_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "util/output_file.h"
#include "util/text.h"

namespace talvo {

namespace {

// Refuses infinities and NaN as well as words that are no number; v changes only on success.
bool finite_real(const std::string& s, double& v) {
  const auto x = parse_real(s);
  if (!x || !std::isfinite(*x)) return false;
  v = *x;
  return true;
}

// The values of an option: count words after args[i]; false when too few.
bool values(const std::vector<std::string>& args, std::size_t& i, std::size_t count,
            std::vector<std::string>& out) {
  // The last value sits at i + count, which must be a valid index. For --psi at i = 0 with count
  // 2, three words pass (2 < 3) and two do not. On success i rests on the last value, so the
  // caller's own ++i reaches the next option.
  if (i + count >= args.size()) return false;
  out.assign(args.begin() + static_cast<long>(i) + 1, args.begin() + static_cast<long>(i + count) + 1);
  i += count;
  return true;
}

// Returns the -1 of a refused option, so that a caller can set the message and leave in one
// statement.
int bad(std::string& error, const std::string& option, const std::string& why) {
  error = "option " + option + ": " + why;
  return -1;
}

// out needs room for as many numbers as v has words; the callers give an array of three, the
// largest count in the table of options.
int read_reals(const std::vector<std::string>& v, const std::string& a, double* out, const char* what,
               std::string& error) {
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (!finite_real(v[k], out[k])) return bad(error, a, std::string("expected ") + what);
  }
  return 1;
}

}  // namespace

// Returns 1 for an option taken, with i moved to its last value, 0 for a word that is no deck
// edit, with i and error untouched, and -1 with error set for a bad one. An option given twice
// keeps its last value.
int parse_deck_edit_option(const std::vector<std::string>& args, std::size_t& i, DeckEditOptions& o,
                           std::string& error) {
  const std::string a = args[i];
  struct Known {
    const char* name;
    std::size_t count;
    const char* form;
  };
  static const Known known[] = {
      {"--energy", 1, "KEV"}, {"--wavelength", 1, "A"}, {"--primary", 3, "H K L"}, {"--psi", 2, "FROM TO"},
      {"--steps-per-degree", 1, "N"}, {"--azimuthal-reference", 3, "H K L"}, {"--polarization", 1, "sigma|pi"},
      {"--dispersion", 1, "FILE"}, {"--write-deck", 1, "FILE"}};
  const Known* k = nullptr;
  for (const Known& x : known) {
    if (a == x.name) k = &x;
  }
  if (k == nullptr) return 0;
  std::vector<std::string> v;
  if (!values(args, i, k->count, v)) return bad(error, a, std::string("needs ") + k->form);
  DeckOverrides& d = o.overrides;
  double x[3] = {0, 0, 0};
  if (a == "--energy" || a == "--wavelength" || a == "--steps-per-degree") {
    if (read_reals(v, a, x, a == "--energy" ? "a photon energy in keV" : "a number", error) < 0) return -1;
    if (!(x[0] > 0)) return bad(error, a, "expected a number above 0");
    (a == "--energy" ? d.energy_kev : a == "--wavelength" ? d.wavelength : d.steps_per_degree) = x[0];
    // Tested after the value is stored, so the pair is caught in either order and the message
    // names the option that came second.
    if (d.energy_kev && d.wavelength) return bad(error, a, "--energy and --wavelength exclude each other");
  } else if (a == "--primary") {
    std::array<int, 3> hkl{};
    for (std::size_t n = 0; n < 3; ++n) {
      const auto z = parse_integer(v[n]);
      if (!z || *z < -999 || *z > 999) return bad(error, a, "H K L must be whole numbers from -999 to 999");
      hkl[n] = static_cast<int>(*z);
    }
    if (hkl == std::array<int, 3>{0, 0, 0}) return bad(error, a, "0 0 0 is no reflection");
    d.primary = hkl;
  } else if (a == "--psi") {
    if (read_reals(v, a, x, "FROM TO in degrees", error) < 0) return -1;
    // Equal ends are refused too: the range must have a width.
    if (!(x[0] < x[1])) return bad(error, a, "expected FROM TO in degrees with FROM < TO");
    d.psi = std::array<double, 2>{x[0], x[1]};
  } else if (a == "--azimuthal-reference") {
    if (read_reals(v, a, x, "three real components H K L", error) < 0) return -1;
    d.azimuthal_reference = std::array<double, 3>{x[0], x[1], x[2]};
  } else if (a == "--polarization") {
    if (v[0] != "sigma" && v[0] != "pi") return bad(error, a, "expected sigma or pi");
    d.polarization = v[0] == "pi" ? DeckOverrides::Polarization::pi : DeckOverrides::Polarization::sigma;
  } else {
    // Only --dispersion and --write-deck get this far; an empty name would otherwise read as the
    // option not being given.
    if (v[0].empty()) return bad(error, a, "the file name is empty");
    (a == "--dispersion" ? o.dispersion_file : o.write_deck) = v[0];
  }
  return 1;
}

// Returns the text to run, or nullopt with error set. With reference_in_deck false the reference
// is only checked and stays out of the returned text, and the caller must hand it to the run
// itself.
std::optional<std::string> apply_deck_edits(const std::string& deck_text, const DeckEditOptions& o,
                                            std::string& error, bool reference_in_deck) {
  std::optional<DispersionTable> table;
  DeckOverrides edits = o.overrides;
  if (!o.dispersion_file.empty() && !edits.energy_kev && !edits.wavelength) {
    error = "option --dispersion: gives f' and f'' at a new energy: give --energy or --wavelength too";
    return std::nullopt;
  }
  if (!o.dispersion_file.empty()) {
    std::string why;
    const auto text = read_file(o.dispersion_file, &why);
    if (!text) {
      error = "cannot read the dispersion table " + o.dispersion_file + ": " + why;
      return std::nullopt;
    }
    table = parse_dispersion_table(*text, o.dispersion_file, error);
    if (!table) return std::nullopt;
    // edits, and run_edits copied from it, point into table, which therefore has to live as long
    // as both calls of edited_deck below.
    edits.dispersion = &*table;
  }
  // A run takes the reference as its own option (checked against the deck
  // as run); a deck that keeps it says it by its UB matrix.
  const bool reference_as_option = !reference_in_deck && edits.azimuthal_reference.has_value();
  DeckOverrides run_edits = edits;
  if (reference_as_option) run_edits.azimuthal_reference.reset();
  // Without edits the text passes through unchanged, byte for byte.
  std::optional<std::string> deck = run_edits.any() ? edited_deck(deck_text, run_edits, error) : deck_text;
  if (!deck) return deck;
  if (reference_as_option) {
    // Checked against the edited text, so that a primary changed by the same command counts.
    if (auto problem = reference_problem(*deck, *edits.azimuthal_reference)) {
      error = std::move(*problem);
      return std::nullopt;
    }
  }
  if (o.write_deck.empty()) return deck;
  // Starts again from the original text with all the edits, the reference included. The file
  // written can thus differ from the text returned, which leaves the reference to the run.
  const std::optional<std::string> kept = reference_as_option ? edited_deck(deck_text, edits, error) : deck;
  if (!kept) {
    // A deck with a UB matrix of its own cannot keep the reference so.
    error = "option --write-deck: the deck keeps a reference only as a UB matrix, and has one: " + error;
    return std::nullopt;
  }
  // Under a temporary name until complete, as every output file.
  OutputFile file(o.write_deck);
  // The steps stop at the first failure, so a file only partly written is never committed under
  // its final name.
  const bool written = file.open() && std::fwrite(kept->data(), 1, kept->size(), file.file()) == kept->size() &&
                       file.commit();
  if (!written) {
    error = "cannot write the deck " + o.write_deck + ": " + error_text(file.error() != 0 ? file.error() : EIO);
    return std::nullopt;
  }
  return deck;
}

// The forms and value counts shown here are also in the table of parse_deck_edit_option; a change
// to an option has to be made in both.
const char* deck_edit_usage() {
  return R"(deck edits (the run is that of the deck edited so; the listing shows it):
  --energy KEV   a monochromated X-ray line of this photon energy (2 to
                 1239.8 keV, lambda = 12.3984198 / KEV Angstrom); a tube's
                 deck gets line 4 form 1 with a Si 1 1 1 monochromator, and
                 f', f'' of every type at the energy (Cromer-Liberman)
  --wavelength A the same by the wavelength in Angstrom; a neutron deck
                 takes only this one
  --dispersion FILE
                 f', f'' at the new energy from FILE ("energy_keV type f'
                 f''" lines) instead of Cromer-Liberman
  --primary H K L
                 the primary reflection (its |F| then computed)
  --psi FROM TO  the psi range in degrees
  --steps-per-degree N
                 the steps of the profile grid per degree
  --azimuthal-reference H K L
                 count psi from this reciprocal-lattice direction (its part
                 normal to the primary, the listing's Reference direction)
                 instead of the program's own; with a UB matrix PsiD is
                 counted from it; --write-deck keeps it as the UB matrix
                 that puts psi = 0 there (not for a deck with a UB matrix)
  --polarization sigma|pi
                 the beam polarised normal to (sigma, form 1) or in (pi,
                 form 2) the primary's scattering plane
  --write-deck FILE
                 also write the deck as run to FILE
)";
}

}  // namespace talvo
