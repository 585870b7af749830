// Reading small-molecule CIF, mmCIF and PDB files (plain or gzipped) with
// gemmi into a CrystalStructure.
#pragma once

#include <string>

#include "decks/crystal_structure.h"

namespace talvo::deck {

enum class FileKind { Detect, Cif, Pdb };

// Reads the file at path.  block: the CIF data block to use (empty: the
// one holding the atom sites).  Throws DeckError naming the file and what
// is wrong or missing.
CrystalStructure read_structure(const std::string& path, const std::string& block,
                                FileKind kind = FileKind::Detect);

// The same on the text of a file already in memory (name for messages).
CrystalStructure read_structure_text(const std::string& text, const std::string& name,
                                     const std::string& block, FileKind kind);

}  // namespace talvo::deck
