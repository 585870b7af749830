/*
 * Builds the text of a deck from a crystal structure and the options. make_deck works on copies of
 * both: it settles the symmetry, moves the structure and the primary reflection together if the
 * setting changes, assigns the scattering types, then writes the records through one lambda.
 * Without a drumin in the options that lambda runs twice, first for a trial count of events and
 * then with the value chosen.
 */
#include "programs/talvo_deck/make_deck.h"

#include <cmath>
#include <cstdio>

#include "programs/talvo_deck/scattering_types.h"
#include "programs/talvo_deck/space_group_setting.h"

namespace talvo::deck {

namespace {

// The result is cut at 255 characters, the buffer less its closing zero. Strings go in as c_str(),
// because the values are handed straight to snprintf.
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
    // A blank is kept only after a visible character, so leading blanks vanish and a run leaves
    // one. Line breaks count as blanks too, which keeps a title on one line.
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
  // One pass in this order: "a.cif.gz" loses ".gz", then ".cif", and gives "a", while "a.cif.txt"
  // loses only ".txt", as ".cif" was tried before it. A name that is nothing but an extension
  // stays whole.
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
  // The name gives way to the tail: a tail of 30 characters leaves it 50. A tail over 80 leaves it
  // none and is itself cut below.
  if (name.size() + tail.size() > 80) name.resize(80 > tail.size() ? 80 - tail.size() : 0);
  std::string t = name + tail;
  if (t.size() > 80) t.resize(80);
  return t;
}

// The text shows a point or an exponent: 12 gives "12.", 0.25 stays "0.25" and 1e-7 gives "1e-07".
std::string real(double v) {
  if (v == 0) return "0.";
  std::string s = format("%.6g", v);
  if (s.find_first_of(".e") == std::string::npos) s += ".";
  return s;
}

std::string fixed(double v, int decimals) {
  std::string s = format("%.*f", decimals, v);
  // A tiny negative value rounds to "-0.000000"; the sign is dropped when only zeros are left.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s = s.substr(1);
  return s;
}

// gemmi holds both parts as integers in units of 1/DEN: a translation of DEN/2 prints as
// "0.50000000", a rotation entry of -DEN as "-1.". The integer division is exact only for rotation
// entries that are multiples of DEN.
std::string op_text(const gemmi::Op& op) {
  std::string line;
  for (int j = 0; j < 3; ++j) {
    line += fixed(static_cast<double>(op.tran[j]) / gemmi::Op::DEN, 8);
    for (int k = 0; k < 3; ++k) line += " " + std::to_string(op.rot[j][k] / gemmi::Op::DEN) + ".";
    if (j < 2) line += "  ";
  }
  return line;
}

}  // namespace

DeckResult make_deck(const CrystalStructure& input, DeckOptions o) {
  // Must come first: compose dereferences div_par, mosaic, nnn and the other optional values
  // without a test.
  finish_defaults(o);
  DeckResult r;
  CrystalStructure s = input;
  r.warnings = s.warnings;
  const DeckSymmetry sym = choose_symmetry(s);
  std::array<int, 3> hp = o.primary;
  if (sym.changed) {
    change_setting(s, sym.change);
    hp = changed_indices(sym.change, hp);
    r.warnings.push_back(format("the space group %s is moved to the built-in setting of number %d "
                                "(more than 24 typed operators); the primary %d %d %d becomes %d %d %d",
                                s.group_text.c_str(), sym.nsg, o.primary[0], o.primary[1],
                                o.primary[2], hp[0], hp[1], hp[2]));
  }
  r.primary = hp;
  // Tested with the operators and indices after any move, while the message gives the indices as
  // they were asked for.
  if (!lattice_point(sym.ops, hp)) {
    throw DeckError(format("%s: the primary reflection %d %d %d is absent by the lattice centring of %s",
                           s.file.c_str(), o.primary[0], o.primary[1], o.primary[2],
                           s.group_text.c_str()));
  }
  const TypeAssignment types = assign_types(s, o.radiation);
  r.warnings.insert(r.warnings.end(), types.warnings.begin(), types.warnings.end());
  const double order = static_cast<double>(sym.ops.size());
  const bool neutron = o.radiation.kind == RadiationChoice::Kind::Neutron;
  // 231 lies past the last space group number, 230, and goes with the operators typed out below
  // when sym.nsg is 0.
  r.nsg = sym.nsg > 0 ? sym.nsg : 231;

  auto compose = [&](double drumin) {
    std::string t;
    t += title_of(s, o, sym, hp) + "\n";
    t += plot_name(o) + "\n";
    t += format("%.6f %.6f %.6f %.5f %.5f %.5f\n", s.cell[0], s.cell[1], s.cell[2], s.cell[3],
                s.cell[4], s.cell[5]);
    t += o.radiation.deck_line() + "\n";
    t += real(*o.div_par) + " " + real(*o.div_norm) + " " + real(*o.crystal_radius) + " " +
         real(*o.block_radius) + " " + real(*o.mosaic) + "\n";
    t += real(o.psi_from) + " " + real(o.psi_to) + " " + real(o.steps_per_degree) + " " +
         std::to_string(*o.nnn) + " " + real(drumin) + " 0.\n";
    t += format("%d %d %d\n", r.nsg, static_cast<int>(s.sites.size()),
                static_cast<int>(types.types.size()));
    if (sym.nsg == 0) {
      t += format("%d %d\n", sym.icent, static_cast<int>(sym.typed.size()));
      for (const auto& op : sym.typed) t += op_text(op) + "\n";
    }
    // Every type carries the U-ij flag (column 25, right after f'' or the
    // blank columns of the neutron layout): the atoms hold full U-ij tensors.
    for (const auto& ty : types.types) {
      if (neutron) {
        // The widths 4 + 10 + 10 put the flag in column 25; a name longer than 4 characters would
        // push it right.
        t += format("%-4s%10.4f%10s1\n", ty.name.c_str(), ty.fp, "");
      } else {
        t += format("%-4s%10.4f%10.4f1\n", ty.name.c_str(), ty.fp, ty.fpp);
      }
    }
    for (std::size_t i = 0; i < s.sites.size(); ++i) {
      const Site& a = s.sites[i];
      // Occupancy factor: occupancy x site multiplicity / group order.  A
      // PDB or mmCIF occupancy already holds the sharing of a special position.
      double afact = a.occ;
      if (!s.crystallographic_occupancy) {
        // Multiplicity over group order equals one over the number of operators that leave the
        // site in place: a full atom with a count of 4 gets 0.25.
        afact = a.occ / site_symmetry_count(sym.ops, s.cell, a.x, kSpecialPositionTolerance);
      }
      (void)order;
      t += std::to_string(types.site_type[i] + 1) + ". " + fixed(afact, 8);
      for (double x : a.x) t += " " + fixed(x, 6);
      for (double u : a.u) t += " " + fixed(u, 6);
      t += "\n";
    }
    t += format("%d %d %d 0. 0. -1. 1.\n", hp[0], hp[1], hp[2]);
    return t;
  };

  if (o.drumin) {
    r.text = compose(*o.drumin);
    return r;
  }
  // The trial deck differs from the final one in drumin alone, so its count holds for the same
  // crystal and scan.
  r.threshold = choose_listing_threshold(compose(1.0));
  if (!r.threshold.counted) {
    r.warnings.push_back("the quick count of the events did not run (" + r.threshold.note +
                         "): drumin 1 is written");
  }
  r.text = compose(r.threshold.drumin);
  return r;
}

}  // namespace talvo::deck
