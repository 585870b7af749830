/*
 * Copies the atoms, scattering types and symmetry operators of the run record into a StructureView
 * and sorts the atoms into two padded blocks for the vectorised sums. build_structure_view first
 * fills the plain lists, then derives the centring and the fixed_point flag from them, and last
 * distributes the atoms, so its steps depend on their order. The blocks stay empty when a
 * coordinate or translation does not suit the fixed-point form. run_structure_view keeps the
 * finished view in d.structure and hands the same one to later callers.
 */
#include "kernel/structure_of_record.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include "kernel/bravai.h"
#include "record/messages.h"

namespace talvo {

namespace {

// The coefficients of an operator are whole numbers held as reals.
int whole(float c) { return static_cast<int>(std::lround(c)); }

// Coordinates beyond this many cells leave the phase reduction to the
// record's float arithmetic.
constexpr double kFixedPointRange = 1048576.0;

// The fraction of x in units of 2^-32: -0.25 gives 0.75 and so 3221225472. A tiny negative x such
// as -1e-12 rounds up to 2^32 itself, which 32 bits cannot hold; the way through 64 bits and the
// mask turn it into 0, the same point of the cell. x must be finite.
std::uint32_t fixed_point_fraction(float x) {
  const double f = static_cast<double>(x) - std::floor(static_cast<double>(x));
  const double scaled = std::nearbyint(f * 4294967296.0);
  return static_cast<std::uint32_t>(static_cast<unsigned long long>(scaled) & 0xFFFFFFFFull);
}

// True when R beta R^T equals beta for every rotation part (to the
// rounding of the reals): then h R beta (h R)^T = h beta h^T.
bool invariant_beta(const std::array<float, 6>& b, const std::vector<ExactOp>& ops) {
  const double m[3][3] = {{b[0], b[3], b[4]}, {b[3], b[1], b[5]}, {b[4], b[5], b[2]}};
  double scale = 0.0;
  for (float v : b) {
    if (!std::isfinite(v)) return false;
    scale = std::max(scale, std::fabs(static_cast<double>(v)));
  }
  if (scale == 0.0) return true;
  for (const ExactOp& op : ops) {
    // Indices transform with R acting from the right: h' = h R, so
    // Q(h') = h (R beta R^T) h^T.
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int p = 0; p < 3; ++p)
          for (int q = 0; q < 3; ++q) s += op.r[i][p] * m[p][q] * op.r[j][q];
        // The tolerance is relative to the largest element. For a fourfold axis along z with b11 =
        // 0.002 and b22 = 0.003 as the largest, s at i = j = 0 is 0.003, off by 0.001 against a
        // bound of 3e-9, so the atom goes to the general block.
        if (std::fabs(s - m[i][j]) > 1e-6 * scale) return false;
      }
    }
  }
  return true;
}

void clear_block(StructureView::Block& b) {
  b.count = 0;
  b.atom.clear();
  b.fx.clear();
  b.fy.clear();
  b.fz.clear();
  b.b11.clear();
  b.b22.clear();
  b.b33.clear();
  b.b12x2.clear();
  b.b13x2.clear();
  b.b23x2.clear();
  b.weight.clear();
  b.type.clear();
}

void push_atom(StructureView::Block& b, int n, const std::array<float, 3>& x,
               const std::array<float, 6>& beta, float weight, int type) {
  b.atom.push_back(n);
  b.weight.push_back(weight);
  b.type.push_back(type);
  b.fx.push_back(fixed_point_fraction(x[0]));
  b.fy.push_back(fixed_point_fraction(x[1]));
  b.fz.push_back(fixed_point_fraction(x[2]));
  b.b11.push_back(beta[0]);
  b.b22.push_back(beta[1]);
  b.b33.push_back(beta[2]);
  // The quadratic form h beta h^T meets each off-diagonal element twice; the factor 2 is put in
  // here once for all reflections.
  b.b12x2.push_back(2.0f * beta[3]);
  b.b13x2.push_back(2.0f * beta[4]);
  b.b23x2.push_back(2.0f * beta[5]);
}

// Fills up the last group of 16: 18 atoms become 32, and an empty block stays empty. Zero betas
// give Q = 0, so padding cannot trip the check for a negative Q.
void pad_block(StructureView::Block& b) {
  while (b.atom.size() % StructureView::kBlock != 0) {
    b.atom.push_back(-1);
    b.weight.push_back(0.0f);
    b.type.push_back(-1);
    b.fx.push_back(0);
    b.fy.push_back(0);
    b.fz.push_back(0);
    b.b11.push_back(0.0f);
    b.b22.push_back(0.0f);
    b.b33.push_back(0.0f);
    b.b12x2.push_back(0.0f);
    b.b13x2.push_back(0.0f);
    b.b23x2.push_back(0.0f);
  }
  b.count = static_cast<int>(b.atom.size());
}

// The centring translations of sgsymbol when the atom list holds the
// centred copies exactly as bravai appends them; otherwise none.
std::vector<std::array<int, 3>> list_centring(const intensity_data& d, const StructureView& v) {
  std::vector<std::array<int, 3>> c = centring_translations(d.sgsymbol);
  if (c.empty()) return c;
  // The list is read as m equal runs, the originals first and then one run per translation. Three
  // translations and 8 atoms give m = 4 and n0 = 2, so copy i of atom a stands at a + 2 i.
  const int m = static_cast<int>(c.size()) + 1;
  if (v.nat == 0 || v.nat % m != 0) return {};
  const int n0 = v.nat / m;
  for (int i = 1; i < m; ++i) {
    const auto& tr = c[static_cast<std::size_t>(i - 1)];
    for (int a = 0; a < n0; ++a) {
      const auto e = static_cast<std::size_t>(a + i * n0);
      const auto s = static_cast<std::size_t>(a);
      if (v.type[e] != v.type[s] || v.occupancy[e] != v.occupancy[s] || v.beta[e] != v.beta[s])
        return {};
      for (int j = 0; j < 3; ++j) {
        // Any non-zero component counts as half a cell, and the match is exact. An atom at 0.75
        // needs its copy at 1.25; one wrapped back to 0.25 makes the result empty.
        const float want = tr[j] != 0 ? v.x[s][j] + 0.5f : v.x[s][j];
        if (v.x[e][j] != want) return {};
      }
    }
  }
  return c;
}

}  // namespace

void build_structure_view(const intensity_data& d, StructureView& v) {
  v.simd = d.options.simd;
  // Atoms and types beyond the arrays of the record are never touched.
  const std::size_t nat = std::min({static_cast<std::size_t>(std::max(d.nat, 0)), d.xa.size(),
                                    d.bt.size(), d.afact.size(), d.fnr.size()});
  const std::size_t ntypes_all =
      std::min(d.fjs.size(), static_cast<std::size_t>(std::max(d.ntypes, 0)));
  const std::size_t ntypes_x = std::min({ntypes_all, d.formfa.size(), d.fj2s.size()});

  v.types.assign(ntypes_all, ScatteringType{});
  for (std::size_t j = 0; j < ntypes_all; ++j) {
    if (j < d.formfa.size()) v.types[j].formfa = d.formfa[j];
    v.types[j].fp = d.fjs[j];
    if (j < d.fj2s.size()) v.types[j].fpp = d.fj2s[j];
  }
  v.xray_types = static_cast<int>(ntypes_x);

  v.nat = static_cast<int>(nat);
  v.x.assign(d.xa.begin(), d.xa.begin() + static_cast<std::ptrdiff_t>(nat));
  v.beta.assign(d.bt.begin(), d.bt.begin() + static_cast<std::ptrdiff_t>(nat));
  v.occupancy.assign(d.afact.begin(), d.afact.begin() + static_cast<std::ptrdiff_t>(nat));
  v.type.resize(nat);
  for (std::size_t n = 0; n < nat; ++n) {
    const float t = d.fnr[n];
    // The range is tested on the float before the cast, so a NaN or a huge number gives -1. With
    // three types 3.0 becomes 2 and 4.0 becomes -1.
    v.type[n] = (t >= 1.0f && t < static_cast<float>(ntypes_all) + 1.0f) ? static_cast<int>(t) - 1
                                                                          : -1;
  }

  const int ns = std::clamp(d.ns, 0, static_cast<int>(d.ops.size()));
  v.ops.resize(static_cast<std::size_t>(ns));
  for (int i = 0; i < ns; ++i) {
    const SymOp& op = d.ops[static_cast<std::size_t>(i)];
    ExactOp& e = v.ops[static_cast<std::size_t>(i)];
    e.exact = true;
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) e.r[j][k] = whole(op.c[j][k]);
      e.t[j] = op.t[j];
      const double twelfths = 12.0 * static_cast<double>(op.t[j]);
      if (std::isfinite(twelfths) && std::fabs(twelfths) < 1e6 &&
          std::fabs(twelfths - std::nearbyint(twelfths)) <= 1e-4) {
        // The remainder is shifted to be non-negative: -0.25 is -3 twelfths and becomes 9.
        // 0.3333333 passes as 4, while 0.3333 (3.9996 twelfths) is too far off and marks the whole
        // operator as not exact.
        const long long w = std::llround(twelfths);
        e.t12[j] = static_cast<int>(((w % 12) + 12) % 12);
      } else {
        e.t12[j] = 0;
        e.exact = false;
      }
    }
  }
  v.icent = d.icent;
  // Compares the atom lists filled above, so it has to come after them.
  v.centring = list_centring(d, v);

  // Coordinates and translations beyond the range (or without a value)
  // keep the record's arithmetic and its verdict on them.
  v.fixed_point = true;
  for (const auto& x : v.x) {
    for (float c : x) {
      // The comparison is negated so that a NaN clears the flag too.
      if (!(std::fabs(static_cast<double>(c)) < kFixedPointRange)) v.fixed_point = false;
    }
  }
  for (const ExactOp& op : v.ops) {
    for (float c : op.t) {
      if (!(std::fabs(static_cast<double>(c)) < kFixedPointRange)) v.fixed_point = false;
    }
  }

  clear_block(v.invariant);
  clear_block(v.general);
  if (v.fixed_point) {
    // With icent = 1 the inversion images are not among the operators, so each atom counts double:
    // occupancy 0.5 gives weight 1.0.
    const float twice = v.icent == 1 ? 2.0f : 1.0f;
    for (std::size_t n = 0; n < nat; ++n) {
      StructureView::Block& b = invariant_beta(v.beta[n], v.ops) ? v.invariant : v.general;
      push_atom(b, static_cast<int>(n), v.x[n], v.beta[n], v.occupancy[n] * twice, v.type[n]);
    }
  }
  pad_block(v.invariant);
  pad_block(v.general);
}

const StructureView* run_structure_view(intensity_data& d) {
  if (d.structure) return d.structure.get();
  try {
    // Assigned only once the view is complete: after an exception d.structure is still null, and a
    // later call tries again.
    d.structure = std::make_shared<const StructureView>(make_structure_view(d));
  } catch (const std::exception&) {   // bad_alloc or length_error
    atom_storage_failure(d);
    d.errflag = 1;
    return nullptr;
  }
  return d.structure.get();
}

}  // namespace talvo
