/*
 * Finds how a deck can state a structure's symmetry and moves the structure when its setting has
 * to change. Operations are kept as gemmi integers in 24ths, wrapped, sorted and without
 * duplicates, so that whole groups compare with == and single members are found by binary search.
 * choose_symmetry tries a table number, then typed operators, then a search for a change of
 * setting; its result is applied to cell and sites by change_setting and to reflections by
 * changed_indices. The remaining functions test lattice points and find sites on special
 * positions, measuring distances with the metric tensor of the cell.
 */
#include "decks/space_group_setting.h"

#include <algorithm>
#include <cmath>

#include "driver/engine_tables.h"

namespace talvo::deck {

namespace {

constexpr int kDen = gemmi::Op::DEN;
constexpr double kPi = 3.14159265358979323846;

// Brings a list to the form the comparisons here rely on: translations wrapped into 0 ... 23,
// sorted, duplicates removed.
std::vector<gemmi::Op> sorted_unique(std::vector<gemmi::Op> ops) {
  for (auto& op : ops) op.wrap();
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

gemmi::Op inversion() {
  gemmi::Op inv = gemmi::Op::identity();
  inv.rot = inv.negated_rot();
  return inv;
}

// ops must come from sorted_unique, because the search is binary. An inversion centre away from
// the origin has a translation and is not found.
bool has_origin_inversion(const std::vector<gemmi::Op>& ops) {
  return std::binary_search(ops.begin(), ops.end(), inversion());
}

// Deck order: the identity first, the rest as sorted.
std::vector<gemmi::Op> identity_first(std::vector<gemmi::Op> ops) {
  auto it = std::find(ops.begin(), ops.end(), gemmi::Op::identity());
  if (it != ops.end()) std::rotate(ops.begin(), it, it + 1);
  return ops;
}

// Rewrites one operation in the new setting. The inversion at the origin under a pure shift of 6
// gets the translation 6 + 0 + 6 = 12, which is an inversion centre at 6/24 = 1/4.
gemmi::Op moved(const gemmi::Op& op, const SettingChange& c) {
  // W' = r W r^-1 (r^-1 = r^T for a signed permutation), w' = r w + s - W' s.
  gemmi::Op out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      int t = 0;
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) t += c.r[i][k] * op.rot[k][l] * c.r[j][l];
      }
      out.rot[i][j] = t;
    }
  }
  for (int i = 0; i < 3; ++i) {
    int t = c.shift[i];
    for (int k = 0; k < 3; ++k) t += c.r[i][k] * op.tran[k];
    // rot and shift are both in 24ths, so their product is divided by 24 once to give 24ths again.
    for (int k = 0; k < 3; ++k) t -= out.rot[i][k] * c.shift[k] / kDen;
    out.tran[i] = t;
  }
  return out.wrap();
}

// The 24 proper signed permutation matrices.
std::vector<std::array<std::array<int, 3>, 3>> rotations() {
  std::vector<std::array<std::array<int, 3>, 3>> out;
  int p[3] = {0, 1, 2};
  do {
    for (int signs = 0; signs < 8; ++signs) {
      std::array<std::array<int, 3>, 3> r{};
      // Row i has its one nonzero element in column p[i], negative when bit i of signs is set:
      // signs = 5 negates rows 0 and 2.
      for (int i = 0; i < 3; ++i) r[i][p[i]] = (signs >> i & 1) ? -1 : 1;
      const int det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
      // Of the 6 x 8 = 48 matrices half have determinant -1; these would turn the axes
      // left-handed.
      if (det == 1) out.push_back(r);
    }
  } while (std::next_permutation(p, p + 3));
  return out;
}

// Tries the table entries in rising number, each with 24 rotations and 8 x 8 x 8 shifts in steps
// of 3/24 = 1/8 of an axis, and takes the first that fits. nsg and change are written only on
// success.
bool find_change(const std::vector<gemmi::Op>& ops, int& nsg, SettingChange& change) {
  static const auto rots = rotations();
  for (int n = 1; n <= kSpaceGroupCount; ++n) {
    const auto table = table_group_ops(n);
    // Equal size makes the one-way test below enough: distinct operations stay distinct under a
    // change of setting, so if all of them lie in the table's list the two groups are the same.
    if (table.size() != ops.size()) continue;
    for (const auto& r : rots) {
      for (int sx = 0; sx < kDen; sx += 3) {
        for (int sy = 0; sy < kDen; sy += 3) {
          for (int sz = 0; sz < kDen; sz += 3) {
            SettingChange c{r, {sx, sy, sz}};
            bool same = true;
            for (const auto& op : ops) {
              if (!std::binary_search(table.begin(), table.end(), moved(op, c))) {
                same = false;
                break;
              }
            }
            if (same) {
              nsg = n;
              change = c;
              return true;
            }
          }
        }
      }
    }
  }
  return false;
}

// The metric tensor G of a cell given as a, b, c and the angles in degrees: for a difference d in
// fractions of the axes, d G d is the squared length.
std::array<std::array<double, 3>, 3> metric(const std::array<double, 6>& c) {
  const double d = kPi / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d);
  return {{{c[0] * c[0], c[0] * c[1] * cg, c[0] * c[2] * cb},
           {c[0] * c[1] * cg, c[1] * c[1], c[1] * c[2] * ca},
           {c[0] * c[2] * cb, c[1] * c[2] * ca, c[2] * c[2]}}};
}

}  // namespace

namespace {

// The operations of table entry nsg, made from the table.
std::vector<gemmi::Op> build_group_ops(int nsg) {
  const SpaceGroupEntry* g = find_space_group(nsg);
  if (g == nullptr) return {};
  std::vector<gemmi::Op> sym;
  for (const SpaceGroupOp& t : space_group_ops(*g)) {
    gemmi::Op op;
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) op.rot[j][k] = t.c[j][k] * kDen;
      // Rescales the table's translation units to 24ths; the integer quotient is exact only if the
      // table's denominator divides 24.
      op.tran[j] = t.t[j] * (kDen / kSpaceGroupTranslationDenominator);
    }
    sym.push_back(op);
    // The table holds one operator of each pair related by the inversion; the other has rotation
    // and translation negated.
    if (g->centrosymmetric) sym.push_back(inversion().combine(op));
  }
  std::vector<std::array<int, 3>> cen{{0, 0, 0}};
  const int h = kDen / 2;
  switch (g->symbol[0]) {
    case 'I': cen.push_back({h, h, h}); break;
    case 'A': cen.push_back({0, h, h}); break;
    case 'B': cen.push_back({h, 0, h}); break;
    case 'C': cen.push_back({h, h, 0}); break;
    case 'F':
      cen.push_back({h, h, 0});
      cen.push_back({h, 0, h});
      cen.push_back({0, h, h});
      break;
    default: break;
  }
  std::vector<gemmi::Op> all;
  for (const auto& s : sym) {
    for (const auto& c : cen) all.push_back(s.add_centering(c));
  }
  return sorted_unique(all);
}

}  // namespace

std::vector<gemmi::Op> table_group_ops(int nsg) {
  // Every entry made once, on first use, by whichever thread comes first
  // (the others wait); read-only afterwards, so that threads making decks
  // at the same time share it safely.
  static const std::vector<std::vector<gemmi::Op>> table = [] {
    std::vector<std::vector<gemmi::Op>> t(kSpaceGroupCount + 1);
    for (int n = 1; n <= kSpaceGroupCount; ++n) t[static_cast<std::size_t>(n)] = build_group_ops(n);
    return t;
  }();
  // Slot 0 of the table stays empty so that nsg indexes it directly. A number out of range gives
  // an empty list, and the caller receives a copy.
  if (nsg < 1 || nsg > kSpaceGroupCount) return {};
  return table[static_cast<std::size_t>(nsg)];
}

// Tries the statements from the simplest to the most intrusive; the structure itself is not
// altered here. When changed is set, the caller must still apply change to the cell, the sites and
// the reflections.
DeckSymmetry choose_symmetry(const CrystalStructure& s) {
  DeckSymmetry d;
  const std::vector<gemmi::Op> ops = sorted_unique(s.ops);
  for (int n = 1; n <= kSpaceGroupCount; ++n) {
    // Both lists are sorted and unique, so == compares the groups whatever the order in the file.
    if (table_group_ops(n) == ops) {
      d.nsg = n;
      d.ops = ops;
      return d;
    }
  }
  // With the inversion at the origin half the list is enough: 48 operations fit as 24 typed ones.
  // Centring translations count too, so 192 operations do not fit.
  if (has_origin_inversion(ops) && ops.size() / 2 <= 24) {
    d.icent = 1;
    for (const auto& op : ops) {
      // The inversion flips the sign of the determinant, so keeping the positive ones takes
      // exactly one of each pair.
      if (op.det_rot() > 0) d.typed.push_back(op);
    }
    d.typed = identity_first(d.typed);
    d.ops = ops;
    return d;
  }
  if (ops.size() <= 24) {
    d.icent = 2;
    d.typed = identity_first(ops);
    d.ops = ops;
    return d;
  }
  int n = 0;
  if (!find_change(ops, n, d.change)) {
    throw DeckError(s.file + ": the space group " + s.group_text + " needs " +
                    std::to_string(ops.size()) +
                    " typed operators (at most 24) and no change to the built-in setting was found");
  }
  d.nsg = n;
  d.changed = true;
  // These are the operations in the table's frame, not the file's; they agree with the sites only
  // after change_setting.
  d.ops = table_group_ops(n);
  return d;
}

// Uses a* = b c sin(alpha) / V and its cyclic forms: a cubic cell of 5 Angstrom gives 0.2 for
// each. The angles must enclose a volume, since V is the divisor.
std::array<double, 3> reciprocal_lengths(const std::array<double, 6>& c) {
  const double d = kPi / 180;
  const double ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d);
  const double v = c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {c[1] * c[2] * std::sin(c[3] * d) / v, c[0] * c[2] * std::sin(c[4] * d) / v,
          c[0] * c[1] * std::sin(c[5] * d) / v};
}

// The old metric and reciprocal lengths are taken first and the new cell is stored last, as the
// sites need both. s.ops stays in the old frame.
void change_setting(CrystalStructure& s, const SettingChange& c) {
  const auto g = metric(s.cell);
  const auto ar = reciprocal_lengths(s.cell);
  // G' = r G r^T (r^-1 = r^T).
  double gn[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double t = 0;
      for (int k = 0; k < 3; ++k) {
        for (int l = 0; l < 3; ++l) t += c.r[i][k] * g[k][l] * c.r[j][l];
      }
      gn[i][j] = t;
    }
  }
  std::array<double, 6> cell{};
  // The diagonal of G' holds the squared new lengths; they are needed before the angles, whose
  // cosines are the other elements divided by two lengths.
  for (int i = 0; i < 3; ++i) cell[i] = std::sqrt(gn[i][i]);
  cell[3] = std::acos(gn[1][2] / (cell[1] * cell[2])) * 180 / kPi;
  cell[4] = std::acos(gn[0][2] / (cell[0] * cell[2])) * 180 / kPi;
  cell[5] = std::acos(gn[0][1] / (cell[0] * cell[1])) * 180 / kPi;
  const auto arn = reciprocal_lengths(cell);
  for (Site& site : s.sites) {
    std::array<double, 3> x{};
    for (int i = 0; i < 3; ++i) {
      // A shift of 6 adds 0.25. The new coordinate is not brought back into 0 ... 1.
      x[i] = static_cast<double>(c.shift[i]) / kDen;
      for (int k = 0; k < 3; ++k) x[i] += c.r[i][k] * site.x[k];
    }
    site.x = x;
    const auto& u = site.u;
    // U-ij refers to axes scaled by the reciprocal lengths. Multiplied by a*i a*j it transforms
    // with r like a plain tensor; the new lengths are divided out afterwards. The order of u is
    // 11, 22, 33, 12, 13, 23.
    const double us[3][3] = {{u[0] * ar[0] * ar[0], u[3] * ar[0] * ar[1], u[4] * ar[0] * ar[2]},
                             {u[3] * ar[0] * ar[1], u[1] * ar[1] * ar[1], u[5] * ar[1] * ar[2]},
                             {u[4] * ar[0] * ar[2], u[5] * ar[1] * ar[2], u[2] * ar[2] * ar[2]}};
    double un[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double t = 0;
        for (int k = 0; k < 3; ++k) {
          for (int l = 0; l < 3; ++l) t += c.r[i][k] * us[k][l] * c.r[j][l];
        }
        un[i][j] = t / (arn[i] * arn[j]);
      }
    }
    site.u = {un[0][0], un[1][1], un[2][2], un[0][1], un[0][2], un[1][2]};
  }
  s.cell = cell;
}

// The origin shift changes phases, not indices, so r alone counts. With rows 0 1 0, 0 0 1, 1 0 0
// the reflection 1 2 3 becomes 2 3 1.
std::array<int, 3> changed_indices(const SettingChange& c, const std::array<int, 3>& h) {
  std::array<int, 3> out{};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) out[j] += h[i] * c.r[j][i];
  }
  return out;
}

bool lattice_point(const std::vector<gemmi::Op>& ops, const std::array<int, 3>& h) {
  for (const auto& op : ops) {
    // Only pure translations decide here; h.t must be a whole number for each. With 12 12 12 the
    // reflection 1 0 0 gives 12 and fails, 1 1 0 gives 24 and passes.
    if (op.rot != gemmi::Op::identity().rot) continue;
    const long t = static_cast<long>(h[0]) * op.tran[0] + static_cast<long>(h[1]) * op.tran[1] +
                   static_cast<long>(h[2]) * op.tran[2];
    if (t % kDen != 0) return false;
  }
  return true;
}

int site_symmetry_count(const std::vector<gemmi::Op>& ops, const std::array<double, 6>& cell,
                        const std::array<double, 3>& x, double tol) {
  const auto g = metric(cell);
  int n = 0;
  for (const auto& op : ops) {
    std::array<double, 3> d{};
    for (int i = 0; i < 3; ++i) {
      double y = static_cast<double>(op.tran[i]) / kDen;
      for (int k = 0; k < 3; ++k) y += static_cast<double>(op.rot[i][k]) / kDen * x[k];
      d[i] = y - x[i];
      // Takes the nearest lattice-equivalent image: a difference of 0.9 becomes -0.1.
      d[i] -= std::round(d[i]);
    }
    double d2 = 0;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) d2 += d[i] * g[i][k] * d[k];
    }
    if (d2 < tol * tol) ++n;
  }
  // With tol = 0 not even the identity passes the strict comparison, so the count is held at 1.
  return std::max(n, 1);
}

namespace {

// The image of x under op, in fractions of the axes.
std::array<double, 3> image(const gemmi::Op& op, const std::array<double, 3>& x) {
  std::array<double, 3> y{};
  for (int i = 0; i < 3; ++i) {
    y[i] = static_cast<double>(op.tran[i]) / kDen;
    for (int k = 0; k < 3; ++k) y[i] += static_cast<double>(op.rot[i][k]) / kDen * x[k];
  }
  return y;
}

double distance2(const std::array<std::array<double, 3>, 3>& g, const std::array<double, 3>& d) {
  double d2 = 0;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) d2 += d[i] * g[i][k] * d[k];
  }
  return d2;
}

// The operations that bring x within tol of itself, each translated by the
// whole cell edges that bring its image next to x.
std::vector<gemmi::Op> near_ops(const std::vector<gemmi::Op>& ops,
                                const std::array<std::array<double, 3>, 3>& g,
                                const std::array<double, 3>& x, double tol) {
  std::vector<gemmi::Op> near;
  for (gemmi::Op op : ops) {
    const std::array<double, 3> y = image(op, x);
    std::array<double, 3> d{};
    for (int i = 0; i < 3; ++i) {
      const double t = std::round(y[i] - x[i]);
      d[i] = y[i] - x[i] - t;
      // Moves the operation itself by the same whole cells: a difference of 0.96 rounds to 1,
      // leaves -0.04 and takes 24 from the translation. The result is deliberately not wrapped, as
      // special_position averages the images.
      op.tran[i] -= static_cast<int>(t) * kDen;
    }
    if (distance2(g, d) < tol * tol) near.push_back(op);
  }
  return near;
}

}  // namespace

SpecialPosition special_position(const std::vector<gemmi::Op>& ops,
                                 const std::array<double, 6>& cell,
                                 const std::array<double, 3>& x, double tol) {
  const auto g = metric(cell);
  SpecialPosition p;
  p.x = x;
  // A tolerance of zero, below zero or NaN leaves the site as given, with count 1.
  if (!(tol > 0)) return p;
  // The group generated by the near operations (the translations kept as
  // they are: its members all leave one point in place).
  std::vector<gemmi::Op> group = near_ops(ops, g, x, tol);
  // Closes the list under combination while it grows, which is why it is walked by index. j up to
  // i with both orders of the product covers each pair. Operations without a common fixed point
  // generate translations without end; 192, the largest number of operations in a conventional
  // cell, stops that.
  for (std::size_t i = 0; i < group.size() && group.size() <= 192; ++i) {
    for (std::size_t j = 0; j <= i && group.size() <= 192; ++j) {
      for (const gemmi::Op& c : {group[i].combine(group[j]), group[j].combine(group[i])}) {
        if (std::find(group.begin(), group.end(), c) == group.end()) group.push_back(c);
      }
    }
  }
  if (group.size() > 192) return p;   // no common point: taken as general
  std::array<double, 3> mean{};
  for (const auto& op : group) {
    const std::array<double, 3> y = image(op, x);
    // Averaging over a complete group gives a point each member maps to itself: x = 0.01 with the
    // inversion at the origin has images 0.01 and -0.01 and moves to 0.
    for (int i = 0; i < 3; ++i) mean[i] += y[i] / static_cast<double>(group.size());
  }
  std::array<double, 3> d{};
  for (int i = 0; i < 3; ++i) d[i] = mean[i] - x[i];
  p.x = mean;
  p.moved = std::sqrt(distance2(g, d));
  // Counted afresh over all of ops at the new site, with a small tolerance that has to cover
  // rounding only, not the distance the site was moved.
  p.count = std::max(1, static_cast<int>(near_ops(ops, g, mean, 1.0e-4).size()));
  return p;
}

}  // namespace talvo::deck
