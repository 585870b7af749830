// The one place where gemmi's file readers are compiled.
#define GEMMI_READ_CIF_IMPLEMENTATION
#define GEMMI_READ_COOR_IMPLEMENTATION
#include "decks/read_structure.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <gemmi/cif.hpp>
#include <gemmi/gz.hpp>
#include <gemmi/mmcif.hpp>
#include <gemmi/mmread.hpp>
#include <gemmi/numb.hpp>
#include <gemmi/pdb.hpp>
#include <gemmi/read_cif.hpp>
#include <gemmi/read_coor.hpp>
#include <gemmi/smcif.hpp>
#include <gemmi/symmetry.hpp>

namespace talvo::deck {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Being noreturn, it lets callers end a function with a refusal and no return value, as
// cif_symmetry does.
[[noreturn]] void fail(const std::string& file, const std::string& what) {
  throw DeckError(file + ": " + what);
}

// The first line of a reader's message, without the file name gemmi may
// have put in front.
std::string first_line(const std::string& s) {
  // Without a newline find gives npos, and substr then takes the whole message.
  std::string line = s.substr(0, s.find('\n'));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line.empty() ? "unreadable" : line;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed: tolower is undefined for negative values, which bytes
  // above 127 would give where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The file name without .gz, in lower case.
std::string plain_name(const std::string& path) {
  // Lowering comes first so that "X.PDB.GZ" loses its suffix too and becomes "x.pdb".
  std::string p = lower(path);
  if (ends_with(p, ".gz")) p.resize(p.size() - 3);
  return p;
}

// The file's name without folders and extensions, for a title.
std::string stem_of(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  // Cut at the first dot, so "a.b.cif" gives "a"; a name that begins with a dot is kept whole,
  // since the cut would leave nothing.
  const auto dot = name.find('.');
  return dot == 0 || dot == std::string::npos ? name : name.substr(0, dot);
}

bool pdb_name(const std::string& path) {
  const std::string p = plain_name(path);
  return ends_with(p, ".pdb") || ends_with(p, ".ent") || ends_with(p, ".pdb1");
}

void check_cell(const std::string& file, const std::array<double, 6>& c) {
  for (int i = 0; i < 3; ++i) {
    // Written as a negated range so that NaN, which from_small_block passes for a missing length,
    // is refused as well.
    if (!(c[i] > 0.1 && c[i] < 1.0e4)) fail(file, "no unit cell (cell lengths missing or not positive)");
  }
  for (int i = 3; i < 6; ++i) {
    if (!(c[i] > 0 && c[i] < 180)) fail(file, "no unit cell (cell angles missing or out of range)");
  }
  const double ca = std::cos(c[3] * kPi / 180), cb = std::cos(c[4] * kPi / 180),
               cg = std::cos(c[5] * kPi / 180);
  // This is the squared volume of a cell with unit edges: 1 for three right angles, and 1 - 0.75 -
  // 0.25 = 0 for three angles of 120 degrees, which lie flat. Each angle can be in range while the
  // three together close no cell; isotropic_u and the fractional coordinates need a real one.
  if (!(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 1.0e-6)) {
    fail(file, "the cell angles describe no cell");
  }
}

// All operations of a group, each wrapped, sorted; checks that the set is
// closed (a list of operators in a file may be anything).
std::vector<gemmi::Op> full_ops(const std::string& file, const gemmi::GroupOps& g) {
  std::vector<gemmi::Op> ops = g.all_ops_sorted();
  // Wrapping brings translations into one cell, so operations that differ by whole lattice
  // translations become equal. Sorting again afterwards is needed for both unique and the binary
  // search below.
  for (auto& op : ops) op.wrap();
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  // 192 is the largest number of operations per cell in a space group: 48 rotation parts times 4
  // centring vectors. The limit also bounds the pairwise test below to 192 x 192 products.
  if (ops.empty() || ops.size() > 192) fail(file, "the symmetry operators do not form a space group");
  for (const auto& a : ops) {
    // gemmi stores rotation elements as integers scaled by DEN, so a determinant of +1 or -1
    // appears as plus or minus DEN cubed.
    if (std::abs(a.det_rot()) != gemmi::Op::DEN * gemmi::Op::DEN * gemmi::Op::DEN) {
      fail(file, "the symmetry operators do not form a space group");
    }
    // A finite set that holds every product of its members also holds the identity and all
    // inverses, so closure is the only group property tested. The product is wrapped like the
    // list, or a present operation would not be found.
    for (const auto& b : ops) {
      gemmi::Op c = a.combine(b);
      c.wrap();
      if (!std::binary_search(ops.begin(), ops.end(), c)) {
        fail(file, "the symmetry operators do not form a space group");
      }
    }
  }
  return ops;
}

// Alpha and gamma let gemmi tell the hexagonal from the rhombohedral setting of an R group when
// the symbol does not say. An exception becomes nullptr, so callers report an unknown symbol in
// one way.
const gemmi::SpaceGroup* group_by_name(const std::string& name, const std::array<double, 6>& cell) {
  try {
    return gemmi::find_spacegroup_by_name(name, cell[3], cell[5]);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The first tag with a real value wins, so the order of the list is the order of preference. '?'
// and '.' count as absent, and an empty result means that no tag had a value.
std::string value_of(gemmi::cif::Block& b, std::initializer_list<const char*> tags) {
  for (const char* tag : tags) {
    if (const std::string* v = b.find_value(tag)) {
      if (!gemmi::cif::is_null(*v)) return gemmi::cif::as_string(*v);
    }
  }
  return {};
}

// The symmetry of a small-molecule block: its operator list, else the Hall
// symbol, else the Hermann-Mauguin symbol, else the number.
void cif_symmetry(const std::string& file, gemmi::cif::Block& b, CrystalStructure& s) {
  for (const char* tag : {"_space_group_symop_operation_xyz", "_symmetry_equiv_pos_as_xyz",
                          "_space_group_symop.operation_xyz"}) {
    gemmi::cif::Column col = b.find_values(tag);
    // An absent or empty column leads on to the next spelling of the tag; the first one with rows
    // decides the symmetry.
    if (!col || col.length() == 0) continue;
    std::vector<gemmi::Op> ops;
    for (const std::string& v : col) {
      try {
        ops.push_back(gemmi::parse_triplet(gemmi::cif::as_string(v)));
      } catch (const std::exception&) {
        // One bad operator refuses the file: leaving it out could still give a closed but smaller
        // group, and so a wrong structure without notice.
        fail(file, "unreadable symmetry operator '" + gemmi::cif::as_string(v) + "'");
      }
    }
    // Centring translations are split off first because GroupOps keeps them apart from the other
    // operations; full_ops multiplies them out again and tests the result.
    s.ops = full_ops(file, gemmi::split_centering_vectors(ops));
    // With operators given, the symbol serves as a label only and is not compared with them.
    s.group_text = value_of(b, {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M"});
    if (s.group_text.empty()) s.group_text = "operators of the file";
    return;
  }
  const std::string hall =
      value_of(b, {"_space_group_name_Hall", "_symmetry_space_group_name_Hall"});
  if (!hall.empty()) {
    try {
      s.ops = full_ops(file, gemmi::symops_from_hall(hall.c_str()));
      s.group_text = "Hall " + hall;
      return;
    } catch (const DeckError&) {
      // A symbol that was parsed but refused by full_ops ends the reading; a symbol that cannot be
      // parsed leads on to the other names.
      throw;
    } catch (const std::exception&) {
      // fall through to the other names
    }
  }
  const std::string hm = value_of(b, {"_space_group_name_H-M_alt", "_symmetry_space_group_name_H-M"});
  if (!hm.empty()) {
    if (const gemmi::SpaceGroup* sg = group_by_name(hm, s.cell)) {
      s.ops = full_ops(file, sg->operations());
      s.group_text = hm;
      // Some groups are tabulated with two origins. A symbol such as "F d -3 m:2" names one of
      // them, whereas "F d -3 m" leaves it open and coordinates meant for the other origin would
      // be misplaced, hence the warning.
      if ((sg->ext == '1' || sg->ext == '2') && hm.find(':') == std::string::npos) {
        s.warnings.push_back("the symbol '" + hm + "' does not name the origin choice: origin choice " +
                             std::string(1, sg->ext) + " is taken");
      }
      return;
    }
    // A symbol that is present but unknown is final: the number is not tried after it.
    fail(file, "unknown space group '" + hm + "'");
  }
  const std::string number = value_of(b, {"_space_group_IT_number", "_symmetry_Int_Tables_number"});
  if (!number.empty()) {
    // atoi gives 0 for text that is no number, and the range test then turns it away.
    const int n = std::atoi(number.c_str());
    if (const gemmi::SpaceGroup* sg = n >= 1 && n <= 230 ? gemmi::find_spacegroup_by_number(n)
                                                          : nullptr) {
      s.ops = full_ops(file, sg->operations());
      // A number names neither setting nor origin, so the text records the full symbol of the
      // entry that was taken.
      s.group_text = sg->xhm();
      return;
    }
  }
  fail(file, "no space group (no symmetry operators, Hall or Hermann-Mauguin symbol or number)");
}

bool finite3(const gemmi::Fractional& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z);
}

// gemmi takes a value that is no number ("nan", "inf", "1e999", "0.5x") in
// the displacement or occupancy columns for a missing one (U 0, occupancy
// 1): such a value is refused here ('?' and '.' stay the missing value).
void refuse_non_numbers(const std::string& file, gemmi::cif::Block& b) {
  // The label column is required and the others are optional through gemmi's leading '?'. A block
  // without the loop, or without labels in it, gives a table that is not ok and is passed over.
  const auto check = [&](const char* prefix, std::vector<std::string> tags) {
    std::vector<std::string> wanted{"label"};
    for (const auto& t : tags) wanted.push_back("?" + t);
    gemmi::cif::Table table = b.find(prefix, wanted);
    if (!table.ok()) return;
    for (auto row : table) {
      const std::string label = gemmi::cif::as_string(row[0]);
      for (std::size_t i = 0; i < tags.size(); ++i) {
        // Column 0 is the label, so tag i stands in column i + 1.
        const int col = static_cast<int>(i) + 1;
        if (!row.has(col) || gemmi::cif::is_null(row[col])) continue;
        // as_number gives NaN for text that is no number and accepts a standard uncertainty, so
        // "0.012(3)" passes.
        if (!std::isfinite(gemmi::cif::as_number(row[col]))) {
          fail(file, "atom " + label + ": " + prefix + tags[i] + " '" + row[col] +
                         "' is no finite number");
        }
      }
    }
  };
  check("_atom_site_", {"U_iso_or_equiv", "B_iso_or_equiv", "occupancy"});
  check("_atom_site_aniso_", {"U_11", "U_22", "U_33", "U_12", "U_13", "U_23", "B_11", "B_22",
                              "B_33", "B_12", "B_13", "B_23"});
}

// The anisotropic rows of labels that name more than one atom: gemmi gives
// every row of such a label to its first atom.  Here the rows of a shared
// label go to its atoms in the order of the file (with a warning); a
// label with as many atoms as rows is the only case that can be told
// apart, any other is refused.
using SharedLabelRows = std::map<std::string, std::vector<std::array<double, 6>>>;

SharedLabelRows shared_label_rows(const std::string& file, gemmi::cif::Block& b,
                                  const gemmi::SmallStructure& small, std::vector<std::string>& warnings) {
  std::map<std::string, int> atoms;
  // Every site counts here, also those of occupancy 0, because from_small_block advances through
  // the rows for these too.
  for (const auto& site : small.sites) ++atoms[site.label];
  SharedLabelRows rows;
  const char* const u[] = {"?U_11", "?U_22", "?U_33", "?U_12", "?U_13", "?U_23"};
  const char* const bij[] = {"?B_11", "?B_22", "?B_33", "?B_12", "?B_13", "?B_23"};
  std::vector<std::string> tags{"label"};
  tags.insert(tags.end(), std::begin(u), std::end(u));
  tags.insert(tags.end(), std::begin(bij), std::end(bij));
  gemmi::cif::Table table = b.find("_atom_site_aniso_", tags);
  if (!table.ok()) return rows;
  for (auto row : table) {
    const std::string label = gemmi::cif::as_string(row[0]);
    // A label with one atom stays with gemmi's own assignment. A row whose label names no site
    // gets the count 0 here and is skipped likewise.
    if (atoms[label] < 2) continue;
    std::array<double, 6> v{};
    for (int i = 0; i < 6; ++i) {
      // Columns 1 to 6 hold U and 7 to 12 hold B in the same order. The choice is made for each
      // component: U if given, else B / (8 pi^2), so that B = 0.7896 gives U = 0.01, else 0.
      const bool given_u = row.has(i + 1) && !gemmi::cif::is_null(row[i + 1]);
      const bool given_b = row.has(i + 7) && !gemmi::cif::is_null(row[i + 7]);
      v[static_cast<std::size_t>(i)] = given_u   ? gemmi::cif::as_number(row[i + 1])
                                       : given_b ? gemmi::cif::as_number(row[i + 7]) / (8 * kPi * kPi)
                                                 : 0.0;
    }
    rows[label].push_back(v);
  }
  // Only shared labels with at least one row are in the map; atoms that share a label but have no
  // rows pass without refusal or warning.
  for (const auto& [label, list] : rows) {
    const int n = atoms[label];
    // Three atoms with two rows are refused, two with two are paired in order. Equal counts also
    // keep the row index in from_small_block within the list.
    if (static_cast<int>(list.size()) != n) {
      fail(file, "the label " + label + " names " + std::to_string(n) + " atoms and has " +
                     std::to_string(list.size()) + " rows of anisotropic displacement parameters: which "
                     "atom a row belongs to cannot be told (give each atom a label of its own)");
    }
    warnings.push_back(file + ": the label " + label + " names " + std::to_string(n) +
                       " atoms: its rows of anisotropic displacement parameters are given to them in "
                       "the order of the file");
  }
  return rows;
}

CrystalStructure from_small_block(const std::string& file, gemmi::cif::Block& b) {
  // Has to look at the raw block, since the values in the SmallStructure made below no longer show
  // what the text was.
  refuse_non_numbers(file, b);
  CrystalStructure s;
  s.file = file;
  s.kind = "CIF";
  s.block = b.name;
  const gemmi::SmallStructure small = gemmi::make_small_structure_from_block(b);
  s.name = value_of(b, {"_chemical_name_systematic", "_chemical_name_common",
                        "_chemical_formula_sum", "_chemical_name_mineral"});
  // A block called "global" says nothing about the substance, so the file's name serves as the
  // title instead.
  if (s.name.empty()) s.name = b.name == "global" ? stem_of(file) : b.name;
  if (small.sites.empty()) fail(file, "no atom sites in block " + b.name);
  if (!b.find_value("_cell_length_a") || !b.find_value("_cell_length_b") ||
      !b.find_value("_cell_length_c")) {
    fail(file, "no unit cell (_cell_length_a, _b, _c) in block " + b.name);
  }
  // The default stands for an absent tag, '?' or '.'. A value that is no number becomes NaN, not
  // the default, and check_cell refuses it.
  auto num = [&](const char* tag, double dflt) {
    const std::string* v = b.find_value(tag);
    if (v == nullptr || gemmi::cif::is_null(*v)) return dflt;
    return gemmi::cif::as_number(*v);
  };
  // Lengths have no sensible default and become NaN; a missing angle is taken as 90 degrees.
  s.cell = {num("_cell_length_a", NAN), num("_cell_length_b", NAN), num("_cell_length_c", NAN),
            num("_cell_angle_alpha", 90), num("_cell_angle_beta", 90), num("_cell_angle_gamma", 90)};
  check_cell(file, s.cell);
  // The cell must be set before this call, because the lookup by symbol uses its angles.
  cif_symmetry(file, b, s);
  if (!b.find_values("_atom_site_fract_x") || !b.find_values("_atom_site_fract_y") ||
      !b.find_values("_atom_site_fract_z")) {
    fail(file, "no fractional coordinates (_atom_site_fract_x, _y, _z) in block " + b.name);
  }
  // Anisotropic B, where a file gives B-ij in place of U-ij.
  std::vector<std::pair<std::string, std::array<double, 6>>> aniso_b;
  // All these columns are required, so a loop without the full set of B values gives no rows here.
  for (auto row : b.find("_atom_site_aniso_", {"label", "B_11", "B_22", "B_33", "B_12", "B_13", "B_23"})) {
    std::array<double, 6> v{};
    // U = B / (8 pi^2); a component without a number counts as 0.
    for (int i = 0; i < 6; ++i) v[static_cast<std::size_t>(i)] = gemmi::cif::as_number(row[i + 1], 0.0) / (8 * kPi * kPi);
    aniso_b.emplace_back(row.str(0), v);
  }
  const SharedLabelRows shared = shared_label_rows(file, b, small, s.warnings);
  std::map<std::string, std::size_t> next_row;
  for (const auto& site : small.sites) {
    const auto rows = shared.find(site.label);
    // The row counter advances before atoms of occupancy 0 are skipped. If two atoms are called C1
    // and the first has occupancy 0, the second still gets the second row; counting after the skip
    // would give it the first.
    const std::size_t row = rows == shared.end() ? 0 : next_row[site.label]++;
    if (site.occ == 0) continue;
    Site a;
    a.label = site.label;
    if (site.element == gemmi::El::X) {
      fail(file, "atom " + site.label + " has no known element ('" + site.type_symbol + "')");
    }
    if (!finite3(site.fract)) fail(file, "atom " + site.label + " has no coordinates");
    if (!std::isfinite(site.occ) || site.occ < 0) fail(file, "atom " + site.label + " has no valid occupancy");
    a.element = site.element.name();
    a.z = site.element.atomic_number();
    a.charge = site.charge;
    a.occ = site.occ;
    a.x = {site.fract.x, site.fract.y, site.fract.z};
    // The order of choice for a shared label is its own row, or the isotropic value when that row
    // is all zero. Other labels take gemmi's anisotropic values, then B rows, then the isotropic
    // value. A row holding NaN differs from the zero row, so it is copied and refused by the check
    // below.
    if (rows != shared.end() && rows->second[row] != std::array<double, 6>{}) {
      a.u = rows->second[row];
    } else if (rows == shared.end() && site.aniso.nonzero()) {
      // The order 11, 22, 33, 12, 13, 23 is the one isotropic_u and the B rows use; a.u must keep
      // it in every branch.
      a.u = {site.aniso.u11, site.aniso.u22, site.aniso.u33,
             site.aniso.u12, site.aniso.u13, site.aniso.u23};
    } else if (rows != shared.end()) {
      // gemmi's anisotropic values are not used for a shared label, since they may come from
      // another atom's row.
      a.u = isotropic_u(s.cell, std::isfinite(site.u_iso) ? site.u_iso : 0.0);
    } else {
      auto it = std::find_if(aniso_b.begin(), aniso_b.end(),
                             [&](const auto& p) { return p.first == site.label; });
      // The diagonal sum decides whether the row holds anything: a row of missing values was read
      // as zeros and falls back to the isotropic value.
      if (it != aniso_b.end() && it->second[0] + it->second[1] + it->second[2] != 0) {
        a.u = it->second;
      } else {
        a.u = isotropic_u(s.cell, std::isfinite(site.u_iso) ? site.u_iso : 0.0);
      }
    }
    // Catches NaN and infinity from whichever branch supplied the values.
    for (double v : a.u) {
      if (!std::isfinite(v)) fail(file, "atom " + site.label + " has unreadable displacement parameters");
    }
    s.sites.push_back(a);
  }
  if (s.sites.empty()) fail(file, "no atoms with non-zero occupancy in block " + b.name);
  return s;
}

// Serves mmCIF and PDB alike. The optional function where adds the atom's place in the file to a
// refusal; from_document passes none, so its messages carry the label alone.
CrystalStructure from_macromolecule(const std::string& file, gemmi::Structure& st,
                                    const std::string& kind,
                                    const std::function<std::string(const gemmi::Atom&)>& where = {}) {
  CrystalStructure s;
  s.file = file;
  s.kind = kind;
  s.block = st.name;
  s.name = st.get_info("_struct.title");
  if (s.name.empty()) s.name = st.name;
  s.crystallographic_occupancy = true;
  // Structures without a crystal often carry a dummy cell of 1 x 1 x 1 Angstrom, which check_cell
  // would accept because 1 lies above its lower limit of 0.1.
  if (!st.cell.is_crystal()) fail(file, "no unit cell (CRYST1 or _cell)");
  s.cell = {st.cell.a, st.cell.b, st.cell.c, st.cell.alpha, st.cell.beta, st.cell.gamma};
  check_cell(file, s.cell);
  if (st.spacegroup_hm.empty()) fail(file, "no space group");
  const gemmi::SpaceGroup* sg = group_by_name(st.spacegroup_hm, s.cell);
  if (sg == nullptr) fail(file, "unknown space group '" + st.spacegroup_hm + "'");
  s.ops = full_ops(file, sg->operations());
  s.group_text = st.spacegroup_hm;
  if (st.models.empty()) fail(file, "no atoms");
  const gemmi::Transform& frac = st.cell.frac;
  // The reciprocal cell lengths a*, b*, c*, used to bring the displacement tensor to U-ij.
  const double ar[3] = {st.cell.ar, st.cell.br, st.cell.cr};
  // Only the first model is read; adding the others would put several copies of the structure into
  // one cell.
  for (const gemmi::Chain& ch : st.models[0].chains) {
    for (const gemmi::Residue& res : ch.residues) {
      for (const gemmi::Atom& at : res.atoms) {
        // Gives labels such as "A/SER12/OGB": chain, residue with its number, atom name and the
        // alternate location B. Without the last, the alternatives of one atom would share a
        // label.
        const std::string label = ch.name + "/" + res.name + res.seqid.str() + "/" + at.name +
                                  (at.altloc ? std::string(1, at.altloc) : std::string());
        const auto refuse = [&](const std::string& what) {
          fail(file, "atom " + label + (where ? where(at) : std::string()) + " " + what);
        };
        // Atoms of occupancy 0 are dropped before the other checks, so an unknown element or a bad
        // coordinate in one of them does not refuse the file.
        if (at.occ == 0) continue;
        if (at.element == gemmi::El::X) refuse("has no known element");
        // With 0 already skipped, this leaves negative values, NaN and infinity to refuse.
        if (!(at.occ > 0) || !std::isfinite(at.occ)) refuse("has no valid occupancy");
        Site a;
        a.label = label;
        a.element = at.element.name();
        a.z = at.element.atomic_number();
        a.charge = at.charge;
        a.occ = at.occ;
        const gemmi::Fractional f = st.cell.fractionalize(at.pos);
        if (!finite3(f)) refuse("has no coordinates");
        a.x = {f.x, f.y, f.z};
        if (at.aniso.nonzero()) {
          // U* = F U F^T with F the fractionalisation matrix; U-ij = U*_ij / (a*_i a*_j).
          const gemmi::Mat33 uc = at.aniso.as_mat33();
          const gemmi::Mat33& m = frac.mat;
          double us[3][3];
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
              double t = 0;
              for (int k = 0; k < 3; ++k) {
                for (int l = 0; l < 3; ++l) t += m[i][k] * uc[k][l] * m[j][l];
              }
              us[i][j] = t / (ar[i] * ar[j]);
            }
          }
          // The tensor is symmetric, so six of its nine elements suffice.
          a.u = {us[0][0], us[1][1], us[2][2], us[0][1], us[0][2], us[1][2]};
        } else {
          // B = 8 pi^2 U: a B of 20 gives U = 0.253.
          a.u = isotropic_u(s.cell, at.b_iso / (8 * kPi * kPi));
        }
        for (double v : a.u) {
          if (!std::isfinite(v)) refuse("has unreadable displacement parameters");
        }
        s.sites.push_back(a);
      }
    }
  }
  // Also reached when every atom of the first model has occupancy 0.
  if (s.sites.empty()) fail(file, "no atoms");
  return s;
}

CrystalStructure from_document(const std::string& file, gemmi::cif::Document& doc,
                               const std::string& block) {
  // A named block is the only one looked at: if it is missing or holds no atoms the file is
  // refused, even when another block would do.
  if (!block.empty()) {
    gemmi::cif::Block* b = doc.find_block(block);
    if (b == nullptr) fail(file, "no data block '" + block + "'");
    // The dot tells the two dialects apart: _atom_site.Cartn_x is mmCIF, _atom_site_fract_x the
    // small-molecule form. A block with both is read as a small molecule.
    if (b->find_values("_atom_site.Cartn_x") && !b->find_values("_atom_site_fract_x")) {
      // make_structure takes a document and not a block, so the chosen block is copied into a
      // document of its own; otherwise the other blocks would be in its reach.
      gemmi::cif::Document one;
      one.source = doc.source;
      one.blocks.push_back(*b);
      gemmi::Structure st = gemmi::make_structure(one);
      return from_macromolecule(file, st, "mmCIF");
    }
    return from_small_block(file, *b);
  }
  // Without a name the first block with fractional coordinates wins, ahead of any mmCIF block,
  // even one that stands earlier in the file. Blocks without atoms, such as a leading "global",
  // are passed over.
  for (gemmi::cif::Block& b : doc.blocks) {
    if (b.find_values("_atom_site_fract_x")) return from_small_block(file, b);
  }
  for (gemmi::cif::Block& b : doc.blocks) {
    if (b.find_values("_atom_site.Cartn_x")) {
      gemmi::Structure st = gemmi::make_structure(doc);
      return from_macromolecule(file, st, "mmCIF");
    }
  }
  if (doc.blocks.empty()) fail(file, "no data block");
  fail(file, "no atom sites (_atom_site_fract_x or _atom_site.Cartn_x) in any data block");
}

// The lines of a text (without their ends).
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    // A last line without a newline still counts, while a final newline adds no empty line. Empty
    // lines in between are kept, so index + 1 is the line's number in the file.
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    p = e + 1;
  }
  return lines;
}

bool atom_record(const std::string& line) {
  return line.rfind("ATOM", 0) == 0 || line.rfind("HETATM", 0) == 0;
}

// The number of the first atom record whose charge columns 79-80 hold
// what no charge is (gemmi's message names no line); 0 if there is none.
int bad_charge_line(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Column 79 is index 78, so a line of 78 characters or fewer has no charge.
    if (!atom_record(l) || l.size() <= 78) continue;
    char digit = l[78], sign = l.size() > 79 ? l[79] : ' ';
    // Both "2+" and "+2" are accepted, so the digit is moved to the front before the test. "2A" is
    // reported; "23" is too, since a digit is left in the place of the sign.
    if (sign >= '0' && sign <= '9') std::swap(digit, sign);
    if (digit >= '0' && digit <= '9' && sign != '+' && sign != '-' && sign != ' ' && sign != '\t') {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// A reader's message with the line it concerns, where gemmi names none.
std::string with_line(const std::string& message, int line) {
  // A message that already speaks of a line is left alone, and 0 means that no line is known.
  if (line == 0 || message.find("line") != std::string::npos) return message;
  return "line " + std::to_string(line) + ": " + message;
}

// A PDB file is ASCII; other bytes (an accent in a remark, a damaged file)
// become '?' before gemmi's reader sees them (it shifts signed characters
// when it compares record names).  Entries of the older layouts hold an
// identifier and a sequence number in columns 73-80, where the newer one
// has segment, element and charge: when gemmi refuses the file as it is,
// it is read once more with those columns blank (a warning names the line
// it refused); a refusal names the line.
gemmi::Structure read_pdb_text(std::string text, const std::string& name,
                               std::vector<std::string>& warnings) {
  for (char& c : text) {
    // One byte is replaced by one character, so the fixed columns of the line do not move.
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  const std::vector<std::string> lines = text_lines(text);
  const auto cut_text = [&] {
    std::string cut;
    for (const std::string& l : lines) {
      // Columns 1 to 72 are kept; a shorter line comes through whole.
      cut += l.substr(0, 72);
      cut += '\n';
    }
    return cut;
  };
  const auto older = [&](const std::string& why) {
    warnings.push_back(name + ": " + why + ": read as a file of the older layout, columns 73-80 "
                       "(identifier and sequence number) left out");
  };
  // An atom record whose columns 77-80 hold a number (no element symbol)
  // carries the older layout's sequence number.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    // Indices 76 to 79 are columns 77-80, so a shorter line cannot hold the full number.
    if (!atom_record(l) || l.size() < 80) continue;
    const std::string tail = l.substr(76, 4);
    // Digits and blanks with a digit at the end, such as "1234" or "  12", mark the older layout.
    // An element symbol, a charge sign or four blanks do not match.
    if (tail.find_first_not_of(" 0123456789") == std::string::npos && tail[3] != ' ') {
      older("line " + std::to_string(i + 1) + " holds '" + l.substr(72, 8) + "' in columns 73-80");
      // Decided before a first try because gemmi may accept such a file and take the digits for
      // something else. One matching record is enough: the columns are cut from every line, and a
      // refusal now is final.
      try {
        return gemmi::read_pdb_string(cut_text(), name);
      } catch (const std::exception& e) {
        throw DeckError(name + ": unreadable: " + first_line(e.what()));
      }
    }
  }
  try {
    return gemmi::read_pdb_string(text, name);
  } catch (const std::exception& e) {
    const std::string first = with_line(first_line(e.what()), bad_charge_line(lines));
    bool long_lines = false;
    // If no line reaches past column 72, cutting would change nothing, so the first refusal
    // stands.
    for (const std::string& l : lines) long_lines = long_lines || l.size() > 72;
    if (!long_lines) throw DeckError(name + ": unreadable: " + first);
    const std::string cut = cut_text();
    try {
      gemmi::Structure st = gemmi::read_pdb_string(cut, name);
      // Added only after the second reading succeeded; the warning carries the reason for the
      // first refusal.
      older(first);
      return st;
    } catch (const std::exception& again) {
      // The line found above belonged to the charge columns, which are cut away here, so none is
      // added to this message.
      throw DeckError(name + ": unreadable: " + with_line(first_line(again.what()), 0));
    }
  }
}

// " (line N)" for the atom record of an atom, by its serial number and name.
std::function<std::string(const gemmi::Atom&)> pdb_atom_lines(const std::string& text) {
  // The lines are held by a shared pointer, so copies of the returned function share one list. The
  // linear search costs little, since from_macromolecule calls the function only when it refuses
  // an atom.
  auto lines = std::make_shared<std::vector<std::string>>(text_lines(text));
  return [lines](const gemmi::Atom& at) {
    for (std::size_t i = 0; i < lines->size(); ++i) {
      const std::string& l = (*lines)[i];
      // The atom name ends in column 16; a shorter record cannot be compared.
      if (!atom_record(l) || l.size() < 16) continue;
      std::string atom_name = l.substr(12, 4);
      // For a name of blanks find_first_not_of gives npos and the whole string is erased, which
      // leaves the next line nothing to remove.
      atom_name.erase(0, atom_name.find_first_not_of(' '));
      atom_name.erase(atom_name.find_last_not_of(' ') + 1);
      if (atom_name != at.name) continue;
      // Name and serial number must both agree, and the first such record wins. If none does, the
      // refusal goes out without a line number.
      if (std::atoi(l.substr(6, 5).c_str()) == at.serial) return " (line " + std::to_string(i + 1) + ")";
    }
    return std::string();
  };
}

CrystalStructure from_pdb_text(const std::string& text, const std::string& name) {
  std::vector<std::string> warnings;
  gemmi::Structure st = read_pdb_text(text, name, warnings);
  // The line lookup gets the text as it came, not the cut one, so its numbers are those of the
  // user's file.
  CrystalStructure s = from_macromolecule(name, st, "PDB", pdb_atom_lines(text));
  // Warnings about the layout of the file go before those about its content.
  s.warnings.insert(s.warnings.begin(), warnings.begin(), warnings.end());
  return s;
}

// A file that cannot be opened or is a folder: refused with the reason.
void check_readable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
  // A folder needs its own test: fopen in read mode can succeed on one, and the failure would come
  // later with a less useful reason. stat succeeded here, so errno holds no error and EISDIR is
  // named directly.
  if (S_ISDIR(st.st_mode)) fail(path, std::string("cannot be read (") + std::strerror(EISDIR) + ")");
  // Opened and closed at once, only to learn whether it can be read and why not.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail(path, std::string("cannot be read (") + std::strerror(errno) + ")");
  std::fclose(f);
}

// Refusals made here already name the file and pass unchanged; any other exception, such as a
// syntax error from gemmi, becomes a DeckError with the file name and the first line of the
// message. Callers thus meet one type of error.
template <class Read>
CrystalStructure guarded(const std::string& file, Read read) {
  try {
    return read();
  } catch (const DeckError&) {
    throw;
  } catch (const std::exception& e) {
    fail(file, "unreadable: " + first_line(e.what()));
  }
}

}  // namespace

// An isotropic displacement has off-diagonal U-ij as soon as the reciprocal axes are not at right
// angles: U-ij is u times the cosine of the angle between axes i and j. The angles must be ones
// check_cell accepts, or the sines below could be 0.
std::array<double, 6> isotropic_u(const std::array<double, 6>& cell, double u) {
  const double d = kPi / 180;
  // cos 90 degrees is 0 exactly (not 6e-17): right angles give U-ij of 0.
  const auto cosd = [&](double a) { return a == 90 ? 0.0 : std::cos(a * d); };
  const double ca = cosd(cell[3]), cb = cosd(cell[4]), cg = cosd(cell[5]);
  const double sa = std::sin(cell[3] * d), sb = std::sin(cell[4] * d), sg = std::sin(cell[5] * d);
  // Cosines of the reciprocal angles. For a hexagonal cell with gamma = 120, cgs = (0 - (-0.5)) /
  // 1 = 0.5, so u = 0.05 gives U12 = 0.025, with U13 and U23 equal to 0.
  const double cas = (cb * cg - ca) / (sb * sg);
  const double cbs = (ca * cg - cb) / (sa * sg);
  const double cgs = (ca * cb - cg) / (sa * sb);
  return {u, u, u, u * cgs, u * cbs, u * cas};
}

CrystalStructure read_structure(const std::string& path, const std::string& block, FileKind kind) {
  // The name decides only under Detect; whatever is not a PDB name is read as CIF.
  if (kind == FileKind::Detect) kind = pdb_name(path) ? FileKind::Pdb : FileKind::Cif;
  // Comes before the readers so that a missing file or a folder is refused with the system's
  // reason.
  check_readable(path);
  return guarded(path, [&] {
    if (kind == FileKind::Pdb) {
      // The whole file is taken into memory because the text is needed twice: for gemmi's reader
      // and for finding the line of a refused atom. The block name has no meaning for a PDB file
      // and is not used.
      const gemmi::CharArray buf = gemmi::read_into_buffer_gz(path);
      return from_pdb_text(std::string(buf.data(), buf.size()), path);
    }
    gemmi::cif::Document doc = gemmi::read_cif_gz(path);
    return from_document(path, doc, block);
  });
}

// The same path as read_structure from memory: the name opens no file and serves only to detect
// the kind, in messages and as a title. The text goes to the readers as it is, with no step that
// unpacks gzip.
CrystalStructure read_structure_text(const std::string& text, const std::string& name,
                                     const std::string& block, FileKind kind) {
  if (kind == FileKind::Detect) kind = pdb_name(name) ? FileKind::Pdb : FileKind::Cif;
  return guarded(name, [&] {
    if (kind == FileKind::Pdb) return from_pdb_text(text, name);
    gemmi::cif::Document doc = gemmi::cif::read_memory(text.data(), text.size(), name.c_str());
    return from_document(name, doc, block);
  });
}

}  // namespace talvo::deck
