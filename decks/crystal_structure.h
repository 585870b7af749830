// A crystal structure as read from a structure file, before anything of the
// deck is decided: the cell, the full set of symmetry operations and the
// atom sites with their displacement parameters.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include <gemmi/symmetry.hpp>

namespace talvo::deck {

// A failure that ends the program with a one-line message and status 1
// (unreadable or incomplete file, refused primary reflection).
struct DeckError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An option's value that the structure shows to be unusable (an azimuthal
// reference along the primary): status 2, as any bad option.
struct OptionValueError : DeckError {
  using DeckError::DeckError;
};

struct Site {
  std::string label;
  std::string element;       // element symbol as gemmi spells it ("Fe", "D")
  int z = 0;                 // atomic number (deuterium: 1)
  int charge = 0;            // formal charge of the file's type symbol
  double occ = 1;            // occupancy as the file gives it
  std::array<double, 3> x{}; // fractional coordinates
  // U-ij in the CIF convention (Angstrom^2, along the reciprocal axes):
  // exp(-2 pi^2 sum h_i h_j a*_i a*_j U_ij).
  std::array<double, 6> u{};
};

struct CrystalStructure {
  std::string file;          // the path as the user named it
  std::string kind;          // "CIF", "mmCIF" or "PDB"
  std::string block;         // data block (CIF) or entry name
  std::string name;          // a short name for the title
  std::array<double, 6> cell{};
  std::string group_text;    // the space group as the file names it
  // Every operation of the group in the file's setting (centring
  // translations included), translations wrapped into [0, 1).
  std::vector<gemmi::Op> ops;
  // true: the occupancies already include the sharing of special positions
  // (PDB and mmCIF); false: chemical occupancies (small-molecule CIF).
  bool crystallographic_occupancy = false;
  std::vector<Site> sites;
  std::vector<std::string> warnings;   // one line each, for standard error
};

// The U-ij of an isotropic U in the CIF convention of the cell:
// U11 = U22 = U33 = U, U12 = U cos(gamma*), U13 = U cos(beta*),
// U23 = U cos(alpha*).
std::array<double, 6> isotropic_u(const std::array<double, 6>& cell, double u);

}  // namespace talvo::deck
