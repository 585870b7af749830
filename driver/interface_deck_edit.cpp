// The deck edits of the public interface (include/talvo/deck_edit.hpp):
// each edit given as the option of talvo's command line that makes it, so
// that the values are checked and written by the same code and refused
// with the same messages.
#include <charconv>
#include <string>
#include <vector>

#include "driver/override_options.h"
#include "talvo/deck_edit.hpp"
#include "talvo/error.hpp"

namespace talvo {

namespace {

// A value in the fewest digits that read back as the same double.
std::string shortest(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::vector<std::string> edit_arguments(const DeckEdits& e) {
  std::vector<std::string> a;
  if (e.energy_kev) a.insert(a.end(), {"--energy", shortest(*e.energy_kev)});
  if (e.wavelength) a.insert(a.end(), {"--wavelength", shortest(*e.wavelength)});
  if (e.primary) {
    a.push_back("--primary");
    for (int x : *e.primary) a.push_back(std::to_string(x));
  }
  if (e.psi) a.insert(a.end(), {"--psi", shortest(e.psi->first), shortest(e.psi->second)});
  if (e.steps_per_degree) a.insert(a.end(), {"--steps-per-degree", shortest(*e.steps_per_degree)});
  if (e.azimuthal_reference) {
    a.push_back("--azimuthal-reference");
    for (double x : *e.azimuthal_reference) a.push_back(shortest(x));
  }
  if (e.polarization) a.insert(a.end(), {"--polarization", *e.polarization});
  if (!e.dispersion_file.empty()) a.insert(a.end(), {"--dispersion", e.dispersion_file});
  return a;
}

}  // namespace

Deck edit_deck(const Deck& deck, const DeckEdits& edits) {
  const std::vector<std::string> args = edit_arguments(edits);
  DeckEditOptions options;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (parse_deck_edit_option(args, i, options, error) != 1) throw Error(ExitStatus::usage, error);
  }
  if (!options.any()) return deck;
  std::optional<std::string> text = apply_deck_edits(deck.text, options, error);
  if (!text) throw Error(ExitStatus::usage, error);
  Deck edited = deck;
  edited.text = std::move(*text);
  return edited;
}

void check_azimuthal_reference(const Deck& deck, const std::array<double, 3>& reference) {
  if (auto problem = reference_problem(deck.text, reference)) throw Error(ExitStatus::usage, *problem);
}

}  // namespace talvo
