// A deck made from a structure file (CIF, mmCIF, PDB, plain or gzipped) as
// talvo-deck makes it: space group, scattering types, atoms, a listing
// threshold that fits the listing, defaults for beam, crystal and scan.
#pragma once

#include <string>
#include <vector>

namespace talvo {

struct StructureDeck {
  std::string text;                    // the deck
  std::vector<std::string> warnings;   // one line each
};

// talvo-deck's command line after the program name: what it asks.
struct DeckCommand {
  enum class Action { make, help, version };
  Action action = Action::make;
  std::string output;                  // -o FILE; "": standard output
  std::string structure;               // the structure file
  std::vector<std::string> arguments;  // for make_deck: the structure file and its options
};

// Throws Error: ExitStatus::usage for a bad option, ExitStatus::deck_error
// for an output file that may not be written (the structure file itself, a
// folder), before anything is read.
DeckCommand read_deck_command(const std::vector<std::string>& args);
std::string deck_usage();     // the text of talvo-deck --help

// The deck of talvo-deck's arguments (the structure file, --primary H K L,
// ...; -o is not looked at here), its listing threshold counted on the
// instruction set simd (as RunSettings::simd; the deck is the same on every
// one).  Throws Error: ExitStatus::usage for a bad option or an instruction
// set this build or processor lacks, ExitStatus::deck_error when the
// structure makes no deck (with the reason).
StructureDeck make_deck(const std::vector<std::string>& arguments, const std::string& simd = "");

// Writes the deck as the file path, refusing to overwrite the structure
// file itself.  Throws Error (ExitStatus::deck_error) with the reason.
void write_deck(const std::string& path, const std::string& text, const std::string& structure);

}  // namespace talvo
