/*
 * Derives everything a run needs from the cell, the displacement parameters and the primary
 * indices in intensity_data, printing a listing on the way. The order is fixed by the data: the
 * reciprocal lattice feeds the displacement conversion, and both are ready before the structure
 * factor of the primary is computed. The tables are listed after those checks, so an impossible
 * cell ends the run before them. F000 sums the first entries of the scattering factor tables, and
 * absorption comes last. Results are left in the shared record, and a false from a step ends the
 * sequence.
 */
#include "driver/crystal_report.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "record/messages.h"
#include "kernel/f0.h"
#include "kernel/fcalc1.h"
#include "kernel/fcalc1_n.h"
#include "kernel/mue.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// The two factors are reciprocals and must change together. With a* = 0.1, a U11 of 0.05 becomes
// beta11 = 19.739 * 0.05 * 0.01 = 0.00987, and the other factor leads back.
constexpr float kBetaToU = 0.0506605916f;   // 1 / (2 pi^2)
constexpr float kUToBeta = 19.7392082f;     // 2 pi^2

// Returns false so that a failed check in derive_lattice prints and leaves in one statement.
bool no_unit_cell(intensity_data& d) {
  deck_message(d, "the lattice constants describe no unit cell: check the third line of the "
                  "input-file");
  return false;
}

// Direct and reciprocal lattice and the reciprocal metric.  false when the
// lattice constants describe no cell (a length not positive, or angles
// that cannot meet): every later quantity would be undefined.
bool derive_lattice(intensity_data& d) {
  const float ca = std::cos(d.alpha_cell * kDegToRadF);
  const float cb = std::cos(d.beta_cell * kDegToRadF);
  const float cg = std::cos(d.gamma_cell * kDegToRadF);
  const float sa = std::sin(d.alpha_cell * kDegToRadF);
  const float sb = std::sin(d.beta_cell * kDegToRadF);
  const float sg = std::sin(d.gamma_cell * kDegToRadF);
  // The squared volume of a cell with these angles and unit edges: 1 for three right angles, 0.5
  // for three of 60 degrees. Angles that cannot close give a negative value, such as -0.5 for 30,
  // 30, 90, and the square root below would be undefined.
  const float root = (((2 * ca) * cb) * cg + 1) - ca * ca - cb * cb - cg * cg;
  // Written as a negated conjunction so that a NaN fails as well as a value that is not positive.
  if (!(d.a_cell > 0 && d.b_cell > 0 && d.c_cell > 0 && root > 0)) {
    return no_unit_cell(d);
  }
  d.vcell = ((d.a_cell * d.b_cell) * d.c_cell) * std::sqrt(root);
  d.vrec = 1 / d.vcell;
  // A volume beyond the range of the 32-bit reals leaves no reciprocal cell.
  if (!(std::isfinite(d.vcell) && d.vcell > 0 && std::isfinite(d.vrec) && d.vrec > 0)) {
    return no_unit_cell(d);
  }
  // a* = b c sin(alpha) / V, and cyclically. A cell of 5, 10, 20 with right angles has V = 1000
  // and a* = 200 / 1000 = 0.2, that is 1 / a.
  d.astar = (d.c_cell * d.b_cell) * (sa * d.vrec);
  d.bstar = (d.a_cell * d.c_cell) * (sb * d.vrec);
  d.cstar = ((d.a_cell * d.b_cell) * sg) * d.vrec;
  d.cosalphastar = (cg * cb - ca) / (sg * sb);
  d.cosbetastar = (cg * ca - cb) / (sg * sa);
  d.cosgammastar = (cb * ca - cg) / (sb * sa);
  // A cosine a rounding beyond 1 in a cell with angles near 0 or 180.
  d.alphastar = std::acos(std::clamp(d.cosalphastar, -1.0f, 1.0f)) * kRadToDegF;
  d.betastar = std::acos(std::clamp(d.cosbetastar, -1.0f, 1.0f)) * kRadToDegF;
  d.gammastar = std::acos(std::clamp(d.cosgammastar, -1.0f, 1.0f)) * kRadToDegF;
  // Products of the reciprocal axes with each other, so that the indices applied from both sides
  // give 1 / d squared; primary_reflection relies on this. The mixed terms take the cosines as
  // computed, since the clamping above serves the angles alone.
  d.g11 = d.astar * d.astar;
  d.g22 = d.bstar * d.bstar;
  d.g33 = d.cstar * d.cstar;
  d.g12 = d.astar * d.bstar * d.cosgammastar;
  d.g13 = d.astar * d.cstar * d.cosbetastar;
  d.g23 = d.bstar * d.cstar * d.cosalphastar;
  // Edges of very different lengths can leave a reciprocal edge or the
  // metric beyond the range of the 32-bit reals.
  if (!all_finite({d.astar, d.bstar, d.cstar, d.g11, d.g22, d.g33, d.g12, d.g13, d.g23})) {
    return no_unit_cell(d);
  }
  return true;
}

// beta-ij for the structure factors, U-ij of every atom for the listing.
std::vector<std::array<float, 6>> convert_displacements(intensity_data& d) {
  // Needs the reciprocal edges from derive_lattice. On return d.bt holds beta-ij whichever form
  // was input, and the result holds U-ij in the same atom order. The six elements run 11, 22, 33,
  // 12, 13, 23, as the pairs of edges show.
  const float as = d.astar, bs = d.bstar, cs = d.cstar;
  std::vector<std::array<float, 6>> u(static_cast<std::size_t>(d.nat));
  for (std::size_t j = 0; j < u.size(); ++j) {
    auto& b = d.bt[j];
    auto& uj = u[j];
    if (d.iuij == 0) {
      uj[0] = kBetaToU * b[0] / (as * as);
      uj[1] = kBetaToU * b[1] / (bs * bs);
      uj[2] = kBetaToU * b[2] / (cs * cs);
      uj[3] = kBetaToU * b[3] / (as * bs);
      uj[4] = kBetaToU * b[4] / (as * cs);
      uj[5] = kBetaToU * b[5] / (bs * cs);
    } else {
      // The input is U-ij here and b is also where beta-ij goes, so it is copied out before being
      // overwritten.
      uj = b;
      b[0] = kUToBeta * uj[0] * (as * as);
      b[1] = kUToBeta * uj[1] * (bs * bs);
      b[2] = kUToBeta * uj[2] * (cs * cs);
      b[3] = kUToBeta * uj[3] * (as * bs);
      b[4] = kUToBeta * uj[4] * (as * cs);
      b[5] = kUToBeta * uj[5] * (bs * cs);
    }
  }
  return u;
}

// Displacement parameters whose conversion left the range of the 32-bit
// reals: no temperature factor can be computed from them.
bool displacements_in_range(intensity_data& d, const std::vector<std::array<float, 6>>& u) {
  // Both forms are tested because either can overflow alone. A very long cell edge can leave as *
  // as at zero although a* itself is finite; beta divided by it is then infinite, or NaN for a
  // beta of zero.
  for (std::size_t j = 0; j < u.size(); ++j) {
    for (std::size_t k = 0; k < 6; ++k) {
      if (!std::isfinite(u[j][k]) || !std::isfinite(d.bt[j][k])) {
        deck_message(d, "displacement parameters out of range in the atom parameter lines of the "
                        "input-file");
        return false;
      }
    }
  }
  return true;
}

// Besides printing the box, replaces d.title, so the user's title is gone for whatever reads it
// afterwards. The layout takes eleven texts, which the list has to match, each 76 characters wide.
void provisional_box(intensity_data& d) {
  static const std::string stars(76, '*');
  static const std::string empty = "**" + std::string(72, ' ') + "**";
  static const Layout lay{"/,/,11(A,/),/"};
  write_records(d.out, lay,
                {stars, stars, empty,
                 "**    The structure factor of the primary reflection is larger than 2!    **",
                 "**    This part of TALVO-xx is in work!                                   **",
                 "**    Only provisional results are obtained!                              **",
                 "**    Calculation without interference term, (nnn = 0) is recommended!    **",
                 empty, empty, stars, stars});
  d.title = "       P r o v i s i o n a l    output  of  TALVO-xx  for  F-prim > 2  !!!      ";
}

// Spacing, Ewald-sphere test and structure factor of the primary.
bool primary_reflection(intensity_data& d) {
  const float h = static_cast<float>(d.hp), k = static_cast<float>(d.kp),
              l = static_cast<float>(d.lp);
  // The metric times the indices, kept in d.gh. Its product with the indices is 1 / d squared: for
  // a cubic cell of 5 and 1 1 1 that is 3 * 0.04 = 0.12, so sprim = 0.346, dprim = 2.89 and stlp =
  // 0.173.
  d.gh = {d.g11 * h + d.g12 * k + d.g13 * l, d.g12 * h + d.g22 * k + d.g23 * l,
          d.g13 * h + d.g33 * l + d.g23 * k};
  d.sprim2 = h * d.gh[0] + k * d.gh[1] + l * d.gh[2];
  if (!(d.sprim2 > 0)) {
    // 0 0 0 is no reflection: it has no spacing and no psi axis.
    deck_message(d, "the primary reflection 0 0 0 is not a reflection: check the primary "
                    "reflection line of the input-file");
    return false;
  }
  d.sprim = std::sqrt(d.sprim2);
  d.stlp = d.sprim * 0.5f;
  d.dprim = 1 / d.sprim;
  // stlp is sin(theta) / lambda, so the product is sin(theta) and cannot exceed 1. With stlp =
  // 0.173 the longest usable wavelength is about 5.77.
  if (d.stlp * d.lam1 > 1) {
    static const Layout lay{
        "/,/,/,' The wavelength is to large',/,' the primary reflection is outside of the "
        "Ewald-sphere !!'"};
    write_records(d.out, lay, {});
    return false;
  }
  // A structure factor other than zero is taken as given, together with its phase; zero asks for
  // the calculation, which differs between X-rays (radtype below 3) and neutrons.
  if (d.fprim == 0) {
    if (d.radtype < 3) {
      fcalc1(d, d.hp, d.kp, d.lp, d.stlp, d.fprim, d.phip);
    } else {
      fcalc1_n(d, d.hp, d.kp, d.lp, d.fprim, d.phip);
    }
    if (d.errflag == 1) return false;
  }
  // The phase of a vanishing amplitude is rounding noise, so it is set to zero.
  if (d.fprim < 0.001f) {
    d.phip = 0;
    d.phideg = 0;
  } else {
    d.phideg = d.phip * kRadToDegF;
  }
  if (d.fprim > 2) provisional_box(d);
  return true;
}

// The values follow the layout: six direct constants and the volume, then the six reciprocal ones
// and theirs.
void lattice_report(intensity_data& d) {
  static const Layout lay{
      "/,/,' Lattice constants input by the user:',/,3F10.4,2X,3F10.2,/,' Volume:',F12.4,/,/,"
      "' Reciprocal lattice constants:',/,3F10.4,2X,3F10.2,/,' Reciprocal volume:',F12.6"};
  write_records(d.out, lay,
                {d.a_cell, d.b_cell, d.c_cell, d.alpha_cell, d.beta_cell, d.gamma_cell, d.vcell,
                 d.astar, d.bstar, d.cstar, d.alphastar, d.betastar, d.gammastar, d.vrec});
}

// f0 of a type on the 0.05 grid of the listing.  The grid point is the
// 32-bit step 0.05 summed in double precision, so the points nominally at
// 1.5 and 2.0 lie just above them and take the high-angle form of the types
// whose limit is there.
float f0_on_grid(const std::array<float, 14>& c, double sigma) {
  const float s = static_cast<float>(sigma);
  // f0 decides alone at or below the limit, and again where the 32-bit value is above it too. What
  // remains is a sigma just above the limit that rounds onto it: thirty steps of 0.05f sum to
  // about 1.50000002, which becomes exactly 1.5 as a float.
  if (sigma <= c[13] || s > c[13]) return f0(c, s);
  // The high-angle form is the exponential of a cubic in s; the quadratic and cubic coefficients
  // are stored 10 and 100 times larger than they are applied.
  return std::exp(c[9] + c[10] * s + 0.1f * c[11] * s * s + 0.01f * c[12] * s * s * s);
}

void scattering_factor_report(intensity_data& d) {
  if (d.radtype < 3) {
    static const Layout head{
        "/,/,' Scattering factor tables: Int.',' Tables for Crystallography, Vol. C, 219 - 222, "
        "500 - 503'"};
    write_records(d.out, head, {});
    d.nofpp = 0;
    const double step = static_cast<double>(0.05f);
    for (int i = 0; i < d.ntypes; ++i) {
      const auto t = static_cast<std::size_t>(i);
      auto& ff = d.ff[t];
      double sigma = 0;
      // Fills all 120 entries, the last at 119 * 0.05 = 5.95.
      for (std::size_t k = 0; k < 120 && sigma <= 6.0; ++k) {
        ff[k] = f0_on_grid(d.formfa[t], sigma);
        sigma += step;
      }
      // One type without f'' is enough to set the flag, and absorption_report then leaves out the
      // coefficient with dispersion correction.
      if (d.fj2s[t] == 0) d.nofpp = 1;
      std::array<float, 60> every_other{};
      // Steps of 0.1 for the listing: k = 59 reads ff[118], the value at 5.9.
      for (std::size_t k = 0; k < 60; ++k) every_other[k] = ff[2 * k];
      static const Layout lay{
          "/,1X,A4,':',I3,' atoms with atomic number',I3,/,/,' f'':',F8.4,5X,'f'''':',F8.4,/,/,"
          "' f : (sin(theta)/lambda = 0., 0.1, 0.2, ... 5.9)',/,/,(10F7.3)"};
      write_records(d.out, lay,
                    {d.atn[t], static_cast<int>(std::round(d.anz[t])), d.nor[t], d.fjs[t],
                     d.fj2s[t], std::span<const float>(every_other)});
    }
  } else {
    for (int i = 0; i < d.ntypes; ++i) {
      const auto t = static_cast<std::size_t>(i);
      // A scattering length does not depend on the angle; it goes into the first entry because
      // atom_report reads F000 from there.
      d.ff[t][0] = d.fjs[t];
      static const Layout lay{
          "/,1X,A4,':',F5.2,' atoms with atomic number',I3,', coherent scattering length:',F8.4"};
      write_records(d.out, lay, {d.atn[t], d.anz[t], d.nor[t], d.fjs[t]});
    }
  }
}

void atom_report(intensity_data& d, const std::vector<std::array<float, 6>>& u) {
  d.f000 = 0;
  for (int i = 0; i < d.ntypes; ++i) {
    // Needs the tables of scattering_factor_report, whose entry 0 is the value at zero angle. Four
    // atoms of 11 and four of 17 give 112.
    d.f000 += d.anz[static_cast<std::size_t>(i)] * d.ff[static_cast<std::size_t>(i)][0];
  }
  static const Layout f000{"/,' F000:',F8.2"};
  write_records(d.out, f000, {d.f000});
  static const Layout beta{
      "/,' Atomic position and temperature parameters (beta-ij are input by the user):'"};
  static const Layout uij{
      "/,' Atomic position and temperature parameters (u-ij are input by the user):'"};
  write_records(d.out, d.iuij == 0 ? beta : uij, {});
  static const Layout atom{"/,1X,A4,F9.6,2X,3F10.6,/,' beta:',6F10.6,/,' u   :',6F10.6"};
  for (std::size_t j = 0; j < u.size(); ++j) {
    // Type numbers are stored as reals and count from 1, so 2.0 selects index 1.
    const auto t = static_cast<std::size_t>(static_cast<int>(d.fnr[j]) - 1);
    const auto& x = d.xa[j];
    const auto& b = d.bt[j];
    const auto& uj = u[j];
    write_records(d.out, atom,
                  {d.atn[t], d.afact[j], x[0], x[1], x[2], b[0], b[1], b[2], b[3], b[4], b[5],
                   uj[0], uj[1], uj[2], uj[3], uj[4], uj[5]});
  }
}

// A density or an absorption coefficient beyond the range of the 32-bit
// reals (a minute cell, a minute wavelength, huge occupancies).
bool beyond_range(intensity_data& d) {
  deck_message(d, "density or absorption coefficient out of range: check the lattice constants, "
                  "the wavelengths and the occupancy factors of the input-file");
  return false;
}

bool absorption_report(intensity_data& d) {
  if (d.radtype < 3) {
    mue(d, d.lam, d.vcell, d.mulin, d.ntypes, d.density);
    if (d.errflag == 1) return false;
    if (!std::isfinite(d.density) || !std::isfinite(d.mulin)) return beyond_range(d);
    d.mur = d.rcrys * d.mulin;
    static const Layout lay{
        "/,/,' Density                                               :',F10.3,' g/cm -3',/,"
        "' Linear absorption coefficient (I.T., 1962, III, 157ff):',F10.3,' cm -1'"};
    write_records(d.out, lay, {d.density, d.mulin});
    if (d.mur > 31.5f) {
      static const Layout big{
          "/,/,' mue*radius is greater than 31.5,',/,' the absorption factor cannot be "
          "calculated',/,' the absorption factor is set to 1.',/,/"};
      write_records(d.out, big, {});
    }
    // With f'' known for every type, the coefficient is computed again from the 0 0 0 structure
    // factor and replaces the one from mue, as does the radius product. The amplitude and phase
    // returned are dropped; d.b000 is what the formula reads.
    if (d.nofpp == 0) {
      float f = 0, phase = 0;
      fcalc1(d, 0, 0, 0, 0.0f, f, phase);
      if (d.errflag == 1) return false;
      // Uses d.extc, which crystal_report sets beforehand. With a wavelength of 1.5, a volume of
      // 100 and b000 = 2, extc is 42.27 and the coefficient 169.1 per cm.
      d.mulin = (d.extc + d.extc) * d.b000;
      if (!std::isfinite(d.mulin)) return beyond_range(d);
      d.mur = d.rcrys * d.mulin;
      static const Layout corr{
          "' Linear absorption coefficient (dispersion correction) :',F10.3,' cm -1',/,/"};
      write_records(d.out, corr, {d.mulin});
    }
  } else {
    mue_n(d, d.vcell, d.ntypes, d.density);
    if (d.errflag == 1) return false;
    if (!std::isfinite(d.density)) return beyond_range(d);
    d.mulin = 0;
    static const Layout lay{"/,/,' Density   :',F10.3,' g/cm -3',/"};
    write_records(d.out, lay, {d.density});
  }
  return true;
}

}  // namespace

bool crystal_report(intensity_data& d) {
  if (!derive_lattice(d)) return false;
  // Kept apart from the record because d.bt holds beta-ij from here on, while atom_report lists
  // both forms.
  const auto u = convert_displacements(d);
  if (!displacements_in_range(d, u)) return false;
  if (!primary_reflection(d)) return false;
  d.extc = (d.vrec * 1000) * (d.lam * 2.81793809f);
  // The crystal counts as a sphere of radius rcrys: its cross-section here, its volume (4/3 pi
  // times the cube) below.
  d.xsect = (d.rcrys * d.rcrys) * kPiF;
  d.vsample = (d.rcrys * d.rcrys * d.rcrys) * 4.18879032f;
  lattice_report(d);
  scattering_factor_report(d);
  atom_report(d, u);
  return absorption_report(d);
}

}  // namespace talvo
