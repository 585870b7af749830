// The scattering types of the deck: the built-in tables' names for the
// elements and ions of the file, with f' and f'' (X-rays) or the coherent
// scattering length (neutrons).
#pragma once

#include <string>
#include <vector>

#include "decks/crystal_structure.h"
#include "decks/radiation_choice.h"

namespace talvo::deck {

struct ScatteringType {
  std::string name;     // the table's name, at most 4 characters
  double fp = 0;        // f' (X-rays) or the scattering length in fm (neutrons)
  double fpp = 0;       // f'' (X-rays)
};

struct TypeAssignment {
  std::vector<ScatteringType> types;
  std::vector<int> site_type;         // per site: index into types
  std::vector<std::string> warnings;  // one line each
};

// The X-ray table's name for an element and charge: the ion where the
// table has it, "Siv" for neutral silicon, "H" for deuterium; empty when
// not even the neutral atom is in the table.  neutral_used: the ion was
// missing and the neutral atom's name is returned.
std::string xray_type_name(int z, const std::string& element, int charge, bool& neutral_used);

// The neutron table's name of element z (1 ... 92), empty beyond.
std::string neutron_type_name(int z);

// Throws DeckError for an element neither table knows.
TypeAssignment assign_types(const CrystalStructure& s, const RadiationChoice& r);

}  // namespace talvo::deck
