// Fuzz target of talvo-deck: the input is a structure file (first byte: 'p'
// for PDB, anything else CIF), read with gemmi and made into a deck for the
// primary 1 1 1 with a given listing threshold; a deck that comes out is run
// through the driver and checked like the decks of fuzz_deck.  A file that
// makes no deck must end in the one-line failure (DeckError), never in
// another exception or a crash.
#include <cstdint>
#include <string>

#include "fuzz/whole_run.h"
#include "decks/make_deck.h"
#include "decks/read_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::deck;
  if (size < 1) return 0;
  const bool pdb = data[0] == 'p';
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  DeckOptions o;
  o.structure = pdb ? "fuzz.pdb" : "fuzz.cif";
  o.primary = {1, 1, 1};
  o.drumin = 1.0;
  o.psi_from = -5;
  o.psi_to = 5;
  o.steps_per_degree = 5;
  std::string deck;
  try {
    const CrystalStructure s =
        read_structure_text(text, o.structure, "", pdb ? FileKind::Pdb : FileKind::Cif);
    if (s.sites.size() > 200) return 0;   // keep each run short
    deck = make_deck(s, o).text;
  } catch (const DeckError&) {
    return 0;
  }
  talvo::fuzz::run_and_check(talvo::fuzz::with_plot_name(deck));
  return 0;
}
