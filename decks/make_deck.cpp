#include "decks/make_deck.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>

#include "driver/engine.h"
#include "decks/scattering_types.h"
#include "decks/space_group_setting.h"
#include "util/shortest_decimal.h"

namespace talvo::deck {

namespace {

std::string format(const char* fmt, auto... v) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, v...);
  return buf;
}

// Printable ASCII only, runs of blanks as one.
std::string plain_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    const char p = (c >= 32 && c < 127) ? c : ' ';
    if (p == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(p);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(std::string name) {
  for (const char* ext : {".gz", ".cif", ".mmcif", ".pdb", ".ent", ".deck", ".inp", ".txt"}) {
    const std::string e = ext;
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
      name.resize(name.size() - e.size());
    }
  }
  return name;
}

std::string plot_name(const DeckOptions& o) {
  if (!o.plot.empty()) return o.plot;
  std::string s = plain_text(stem(base_name(o.output.empty() ? o.structure : o.output)));
  for (char& c : s) {
    if (c == ' ') c = '_';
  }
  if (s.empty()) s = "talvo";
  if (s.size() > 69) s.resize(69);
  return s + ".ps";
}

std::string radiation_text(const RadiationChoice& r) {
  switch (r.kind) {
    case RadiationChoice::Kind::Tube: return r.tube + " K-alpha";
    case RadiationChoice::Kind::Monochromated: return format("%.4g A", r.lambda);
    case RadiationChoice::Kind::Neutron: return format("neutrons %.4g A", r.lambda);
  }
  return "";
}

std::string title_of(const CrystalStructure& s, const DeckOptions& o, const DeckSymmetry& sym,
                     const std::array<int, 3>& hp) {
  std::string tail = format(" %d %d %d, %s", hp[0], hp[1], hp[2], radiation_text(o.radiation).c_str());
  if (sym.changed) tail += format(", moved to setting of group %d", sym.nsg);
  std::string name = plain_text(o.title.empty() ? s.name : o.title);
  if (!o.title.empty()) {
    name = plain_text(o.title);
    if (!sym.changed) tail.clear();
    else tail = format(" (moved to setting of group %d)", sym.nsg);
  }
  if (name.size() + tail.size() > 80) name.resize(80 > tail.size() ? 80 - tail.size() : 0);
  std::string t = name + tail;
  if (t.size() > 80) t.resize(80);
  return t;
}

// A value of the deck: the shortest decimal that reads back as the same
// 32-bit real (the program reads its deck into such reals).  A value beyond
// their range ends the run with a message naming it.
std::string real(double v, const std::string& what = "a value") {
  if (!(std::fabs(v) <= FLT_MAX)) {
    throw DeckError(what + " (" + format("%g", v) + ") is beyond the range of the program's reals");
  }
  const float f = static_cast<float>(v);
  return deck_real(f == 0 ? 0.0f : f);
}

// One line of the deck: the words with a blank between them.
std::string words(std::initializer_list<std::string> parts) {
  std::string line;
  for (const std::string& p : parts) {
    if (!line.empty()) line += ' ';
    line += p;
  }
  line += '\n';
  return line;
}

std::string op_text(const gemmi::Op& op) {
  std::string line;
  for (int j = 0; j < 3; ++j) {
    line += real(static_cast<double>(op.tran[j]) / gemmi::Op::DEN);
    for (int k = 0; k < 3; ++k) {
      // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) on the
      // insertion of " " + std::string in front of a temporary.
      line += ' ';
      line += std::to_string(op.rot[j][k] / gemmi::Op::DEN);
      line += '.';
    }
    if (j < 2) line += "  ";
  }
  return line;
}

// The event search of the deck is bounded by the program (structure-factor
// terms: reciprocal-lattice points within reach times atoms times listed
// operators).  Before the deck is written out, the smallest count the deck
// can give (at most 8 operations stand for one listed operator: inversion
// and centring) is held against that bound, so that a structure far beyond
// it makes no deck of hundreds of megabytes first.
// Fractional coordinates beyond this many cells are no position of an atom.
constexpr double kFarthestCoordinate = 1000;

void refuse_runaway_search(const CrystalStructure& s, const DeckSymmetry& sym,
                           const DeckOptions& o) {
  const double d = 3.14159265358979323846 / 180;
  const double ca = std::cos(s.cell[3] * d), cb = std::cos(s.cell[4] * d), cg = std::cos(s.cell[5] * d);
  const double volume = s.cell[0] * s.cell[1] * s.cell[2] *
                        std::sqrt(std::max(0.0, 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg));
  const double reach = 2.0 / o.radiation.lambda;
  const double points = 4.18879 * reach * reach * reach * volume;
  const double listed = std::max(1.0, static_cast<double>(sym.ops.size()) / 8);
  const double terms = points * static_cast<double>(s.sites.size()) * listed;
  if (terms > kMaxSearchTerms) {
    throw DeckError(format("%s: talvo would refuse the deck: the event search is too large "
                           "(%.3g structure-factor terms, at most %.3g: %zu atoms)",
                           s.file.c_str(), terms, kMaxSearchTerms, s.sites.size()));
  }
}

// A UB matrix whose reciprocal axes (its columns) differ from those of the
// cell by more than 2 % is most likely the matrix of another crystal or
// setting: said as a warning.
void check_ub_against_cell(const std::array<double, 9>& u, const std::array<double, 6>& cell,
                           const std::string& file, std::vector<std::string>& warnings) {
  const auto ar = reciprocal_lengths(cell);
  for (std::size_t j = 0; j < 3; ++j) {
    const double len = std::sqrt(u[j] * u[j] + u[3 + j] * u[3 + j] + u[6 + j] * u[6 + j]);
    if (std::fabs(len - ar[j]) > 0.02 * ar[j]) {
      warnings.push_back(format("%s: column %zu of the UB matrix has the length %.5g 1/Angstrom, "
                                "the cell's reciprocal axis %.5g",
                                file.c_str(), j + 1, len, ar[j]));
    }
  }
}

// A structure on its way into a deck: in the deck's setting, with its
// symmetry, primary, occupancy factors, scattering types and orientation.
struct DeckParts {
  CrystalStructure s;
  DeckSymmetry sym;
  std::array<int, 3> hp{};
  std::vector<double> afact;
  TypeAssignment types;
  std::optional<std::array<double, 9>> ub;
  bool neutron = false;
};

// The setting of the deck and the primary in it; the primary must be a
// point of the centred lattice.
void choose_setting(DeckParts& p, const DeckOptions& o, DeckResult& r) {
  CrystalStructure& s = p.s;
  p.sym = choose_symmetry(s);
  p.hp = o.primary;
  if (p.sym.changed) {
    change_setting(s, p.sym.change);
    p.hp = changed_indices(p.sym.change, p.hp);
    r.warnings.push_back(format("the space group %s is moved to the built-in setting of number %d "
                                "(more than 24 typed operators); the primary %d %d %d becomes %d %d %d",
                                s.group_text.c_str(), p.sym.nsg, o.primary[0], o.primary[1],
                                o.primary[2], p.hp[0], p.hp[1], p.hp[2]));
  }
  r.primary = p.hp;
  if (!lattice_point(p.sym.ops, p.hp)) {
    throw DeckError(format("%s: the primary reflection %d %d %d is absent by the lattice centring of %s",
                           s.file.c_str(), o.primary[0], o.primary[1], o.primary[2],
                           s.group_text.c_str()));
  }
}

// Atoms near a special position are placed on it (CIF: chemical
// occupancies, shared by the images on the site); the occupancy factor
// is the occupancy divided by the operations that leave the site in place.
void place_atoms(DeckParts& p, DeckResult& r) {
  CrystalStructure& s = p.s;
  p.afact.assign(s.sites.size(), 0.0);
  for (std::size_t i = 0; i < s.sites.size(); ++i) {
    Site& a = s.sites[i];
    for (double x : a.x) {
      if (!(std::fabs(x) <= kFarthestCoordinate)) {
        throw DeckError(format("%s: atom %s: the coordinate %g lies more than %g cells from the origin",
                               s.file.c_str(), a.label.c_str(), x, kFarthestCoordinate));
      }
    }
    p.afact[i] = a.occ;
    if (!s.crystallographic_occupancy) {
      const SpecialPosition sp = special_position(p.sym.ops, s.cell, a.x, kSpecialPositionTolerance);
      if (sp.moved > kSpecialPositionReport) {
        r.warnings.push_back(format("atom %s lies %.3f Angstrom from a special position of %d "
                                    "operations: placed on it",
                                    a.label.c_str(), sp.moved, sp.count));
      }
      a.x = sp.x;
      p.afact[i] = a.occ / sp.count;
    }
    for (int k = 0; k < 3; ++k) {
      if (a.u[static_cast<std::size_t>(k)] < 0) {
        throw DeckError(format("%s: atom %s has a negative displacement parameter (U%d%d = %g)",
                               s.file.c_str(), a.label.c_str(), k + 1, k + 1,
                               a.u[static_cast<std::size_t>(k)]));
      }
    }
  }
}

// The orientation matrix in the deck's setting: UB h = UB' h' with
// h' = r h, so UB' = UB r^T.
void orient(DeckParts& p, const DeckOptions& o, DeckResult& r) {
  p.ub = o.ub;
  if (p.ub && p.sym.changed) {
    std::array<double, 9> m{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          m[static_cast<std::size_t>(3 * i + j)] +=
              (*o.ub)[static_cast<std::size_t>(3 * i + k)] * p.sym.change.r[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)];
        }
      }
    }
    p.ub = m;
  }
  if (p.ub) check_ub_against_cell(*p.ub, p.s.cell, o.ub_file, r.warnings);
}

// A line of the deck followed by a short remark naming its fields: the
// reader skips whatever follows the values a free-format line needs, and
// whatever follows column 25 of a chemical-symbol line.
std::string remarked(std::string line, const std::string& remark) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  line += "   ! ";
  line += remark;
  line += '\n';
  return line;
}

std::string radiation_remark(const RadiationChoice& r) {
  switch (r.kind) {
    case RadiationChoice::Kind::Tube: return "tube, K-alpha doublet (f' and f'' from its table)";
    case RadiationChoice::Kind::Monochromated:
      return "1 = monochromated, sigma: lambda (Angstrom), monochromator a (Angstrom), h k l, F";
    case RadiationChoice::Kind::Neutron: return "3 = neutrons: lambda (Angstrom), dlambda/lambda";
  }
  return {};
}

// Deck lines 1 to 7 (with the symmetry lines of a typed group).
std::string deck_head(const DeckParts& p, const DeckOptions& o, int nsg, double drumin) {
  const CrystalStructure& s = p.s;
  std::string t;
  t += title_of(s, o, p.sym, p.hp) + "\n";
  t += plot_name(o) + "\n";
  const std::string lattice = s.file + ": a lattice constant";
  t += remarked(words({real(s.cell[0], lattice), real(s.cell[1], lattice), real(s.cell[2], lattice),
                        real(s.cell[3], lattice), real(s.cell[4], lattice), real(s.cell[5], lattice)}),
                "a b c (Angstrom), alpha beta gamma (degrees)");
  t += remarked(o.radiation.deck_line(), radiation_remark(o.radiation));
  t += remarked(words({real(*o.div_par), real(*o.div_norm), real(*o.crystal_radius), real(*o.block_radius),
                        real(*o.mosaic)}),
                "divergence parallel, normal (degrees), crystal radius, block radius (micrometre), "
                "mosaic (degrees)");
  t += remarked(words({real(o.psi_from), real(o.psi_to), real(o.steps_per_degree), std::to_string(*o.nnn),
                        real(drumin, "drumin"), "0."}),
                "psi from, to (degrees), steps per degree, interference, drumin, pltmax (counts/s)");
  t += remarked(format("%d %d %d", nsg, static_cast<int>(s.sites.size()),
                       static_cast<int>(p.types.types.size())),
                "space group, atom lines, chemical-symbol lines");
  if (p.sym.nsg == 0) {
    t += format("%d %d\n", p.sym.icent, static_cast<int>(p.sym.typed.size()));
    for (const auto& op : p.sym.typed) {
      t += op_text(op);
      t += '\n';
    }
  }
  return t;
}

// The deck with the listing threshold drumin.
std::string compose(const DeckParts& p, const DeckOptions& o, int nsg, double drumin) {
  const CrystalStructure& s = p.s;
  std::string t = deck_head(p, o, nsg, drumin);
  // Every type carries the U-ij flag in column 25 (the atoms hold full U-ij
  // tensors), a blank apart from the field before it (f'' in columns 15 to
  // 23, or the blank columns of the neutron layout), so that the flag does
  // not read as a digit of f''.  The first line names its fields.
  for (std::size_t i = 0; i < p.types.types.size(); ++i) {
    const auto& ty = p.types.types[i];
    const std::string line = p.neutron ? format("%-4s%10.4f%10s1", ty.name.c_str(), ty.fp, "")
                                       : format("%-4s%10.4f%9.4f 1", ty.name.c_str(), ty.fp, ty.fpp);
    t += i > 0 ? line + "\n"
               : remarked(line, p.neutron ? "symbol, scattering length (fm; 0 = the table's), 1 = U-ij"
                                          : "symbol, f', f'' (electrons), 1 = U-ij");
  }
  for (std::size_t i = 0; i < s.sites.size(); ++i) {
    const Site& a = s.sites[i];
    const std::string atom = s.file + ": atom " + a.label + ": ";
    std::string line = std::to_string(p.types.site_type[i] + 1);
    line += ". ";
    line += real(p.afact[i], atom + "occupancy");
    for (double x : a.x) {
      line += ' ';
      line += real(x, atom + "coordinate");
    }
    for (double u : a.u) {
      line += ' ';
      line += real(u, atom + "displacement parameter");
    }
    t += i > 0 ? line + "\n"
               : remarked(line, "type, occupancy, x y z, U11 U22 U33 U12 U13 U23 (Angstrom^2)");
  }
  t += remarked(format("%d %d %d 0. 0. -1. 1.", p.hp[0], p.hp[1], p.hp[2]),
                "primary h k l, F (0 = computed), phase (degrees), psi range of its mean intensity");
  if (p.ub) {
    // The nine values are one record over three lines: only its last line
    // may carry a remark.
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string row = words({real((*p.ub)[3 * i]), real((*p.ub)[3 * i + 1]), real((*p.ub)[3 * i + 2])});
      t += i < 2 ? row : remarked(row, "UB matrix, rows 1 to 3 (1/Angstrom)");
    }
  }
  return t;
}

}  // namespace

// The deck with its polarization and azimuthal reference written by the
// deck edit talvo shares (the reference taken into the deck's setting as
// the primary is).
std::string with_beam_edits(const std::string& text, const DeckParts& p, const DeckOptions& o) {
  if (!o.polarization && !o.azimuthal_reference) return text;
  DeckOverrides edits;
  edits.polarization = o.polarization;
  if (o.azimuthal_reference) {
    std::array<double, 3> ref{};
    for (std::size_t j = 0; j < 3; ++j) {
      for (std::size_t i = 0; i < 3; ++i) {
        ref[j] += (*o.azimuthal_reference)[i] * (p.sym.changed ? p.sym.change.r[j][i] : (i == j ? 1 : 0));
      }
    }
    edits.azimuthal_reference = ref;
  }
  std::string error;
  const auto edited = edited_deck(text, edits, error);
  if (!edited) throw OptionValueError(error);
  return *edited;
}

DeckResult make_deck(const CrystalStructure& input, DeckOptions o) {
  finish_defaults(o);
  DeckResult r;
  DeckParts p;
  p.s = input;
  r.warnings = p.s.warnings;
  choose_setting(p, o, r);
  place_atoms(p, r);
  refuse_runaway_search(p.s, p.sym, o);
  p.types = assign_types(p.s, o.radiation);
  r.warnings.insert(r.warnings.end(), p.types.warnings.begin(), p.types.warnings.end());
  p.neutron = o.radiation.kind == RadiationChoice::Kind::Neutron;
  r.nsg = p.sym.nsg > 0 ? p.sym.nsg : 231;
  orient(p, o, r);

  // The deck is read back by the program's own deck reader (with its crystal
  // report and the bound of the event search): a deck that talvo would
  // refuse is not written.
  auto refuse = [&](const std::string& why) {
    throw DeckError(p.s.file + ": talvo would refuse the deck: " + why);
  };
  if (o.drumin) {
    r.text = with_beam_edits(compose(p, o, r.nsg, *o.drumin), p, o);
    const std::string why = threshold_refusal(r.text, *o.drumin, o.simd);
    if (!why.empty()) refuse(why);
    return r;
  }
  r.threshold = choose_listing_threshold(with_beam_edits(compose(p, o, r.nsg, 1.0), p, o), kListedPositions,
                                         ThresholdCount::quick, o.simd);
  if (!r.threshold.counted) refuse(r.threshold.note);
  r.text = with_beam_edits(compose(p, o, r.nsg, r.threshold.drumin), p, o);
  return r;
}

}  // namespace talvo::deck
