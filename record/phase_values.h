// The values of the run record (record/intensity_data.h), grouped by the
// phase of the run that makes them: the deck as read, the atom and
// scattering-type group, the crystal report, the measured scan, the event
// search and the calculated profile.  Each is filled by its phase and read
// by the later ones; the record is made of them, so that their fields are
// the record's own (d.psia, d.vcell, d.aint), and a routine that needs one
// group alone can take that group.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace talvo {

struct StructureView;   // kernel/structure_view.h

// One symmetry operator: x'(j) = t(j) + sum_k c(j,k) x(k).  Indices
// transform as h'(k) = sum_j h(j) c(j,k).
struct SymOp {
  std::array<float, 3> t{};                    // fractional translation
  std::array<std::array<float, 3>, 3> c{};     // c[j][k], values -1, 0, +1
};

// One stored position of a multiple-diffraction event: 26 consecutive
// 32-bit reals (indices and flags held as exact whole numbers).
struct EventRecord {
  float hs = 0, ks = 0, ls = 0;   // secondary reflection
  float fsec = 0;                 // |F| of the secondary reflection
  float ths = 0;                  // its Bragg angle, rad
  float hc = 0, kc = 0, lc = 0;   // coupling reflection
  float fcoup = 0;                // |F| of the coupling reflection
  float thc = 0;                  // its Bragg angle, rad
  float iumw = 0;                 // detour-excitation intensity times qfac^2
  float iauf = 0;                 // intensity decrease times qfac^2
  float p12 = 0;                  // polarization factor of the detour path
  float absc = 0;                 // sqrt(A*s A*c)
  float pos = 0;                  // 1: first position (i-o), 2: second (o-i)
  float fwhm = 0;                 // full width at half maximum in psi, degrees
  float halfw = 0;                // half the psi distance of the two positions
  float psi = 0;                  // psi of this position, degrees
  float phis = 0, phic = 0;       // phases of the two structure factors, rad
  // For the plot, first pass only:
  float beta = 0;                 // signed azimuth of Hs about Hp from R, rad
  float hs2 = 0, hp2 = 0;         // squared lengths of Hs and Hp
  float hpproj = 0;               // Hs . Hp
  float perp2 = 0;                // squared length of Hs normal to Hp
  float extflag = 0;              // 0, 2 (fsec < 0.001), 3 (fcoup < 0.001)
};
static_assert(sizeof(EventRecord) == 26 * sizeof(float));

// The deck as read (and the radiation decoded from its fourth line): the
// values the deck reader fills, in the order of the deck.  Later phases
// read them; the crystal report sets title, fprim, phideg and phip, the
// scale factor i0, and a pass its wavelength lam, dlam.
struct DeckAsRead {
  // --- deck lines 1 to 3 --------------------------------------------------
  std::string title = std::string(80, ' ');
  float a_cell = 0, b_cell = 0, c_cell = 0;
  float alpha_cell = 0, beta_cell = 0, gamma_cell = 0;

  // --- radiation (deck line 4) ---------------------------------------------
  std::string radline = std::string(72, ' ');
  std::string anode = "  ";    // "Cu", "Mo", "Ag" or "dl"
  int radtype = 0;             // 0 doublet, 1/2 monochromated line, 3 neutrons
  float lam1 = 0, dlam1 = 0, w1 = 0;
  float lam2 = 0, dlam2 = 0, w2 = 0;
  float i0 = 0, polbeam = 0, attfac = 0, monoK = 0;
  float amono = 0;
  int hmono = 0, kmono = 0, lmono = 0;
  float fmono = 0, thmono = 0, darwin = 0;
  float lam = 0, dlam = 0;     // the wavelength pass being simulated
  float hw1 = 0, hw2 = 0;      // half widths of the lines (Angstrom)
  float lammin = 0, lammax = 0;

  // --- beam and crystal (deck line 5) --------------------------------------
  float div_par = 0, div_norm = 0;
  float rcrys = 0;             // crystal radius, cm
  float rblock = 0, mosaic = 0;
  float tbar = 0;              // mean path length in a mosaic block, cm

  // --- scan range and thresholds (deck line 6) -----------------------------
  float psia = 0, psie = 0;
  float zsw_in = 0, zsw = 0;
  int nnn = 0;
  float drumin = 0, drumin001 = 0;
  float pltmax = 0;

  // --- counts (deck line 7) -------------------------------------------------
  int nsg = 0, nat = 0, ntypes = 0;
  int ncentr = 1;              // centring multiplicity of the lattice

  // --- symmetry record --------------------------------------------------------
  int icent = 0;               // 1: centrosymmetric, half of the operators held
  int ns = 0;                  // number of operators held (at most 24)
  std::array<SymOp, 24> ops{};
  std::string sgsymbol = std::string(30, ' ');

  // --- chemical-symbol lines ----------------------------------------------
  int iuij = 0;                // 0: beta-ij, else U-ij

  // --- primary reflection, orientation, scan file -----------------------------
  int hp = 0, kp = 0, lp = 0;
  float fprim = 0, phideg = 0, phip = 0;
  float psi_ip1 = 0, psi_ip2 = 0;
  std::array<float, 9> ub{};
  int hasub = 0;
  int has_scan = 0;
  int nstep = 0;
  std::string scanfile = std::string(72, ' ');  // the measured-data file as named
  std::string ext = "   ";     // its last three non-blank characters ("obs": a list)
};

// The atom and scattering-type group, created after deck line 7.
struct AtomGroup {
  // Atom arrays hold 4 * nat entries: the lattice centring appends up to
  // three centred copies of every atom.
  std::vector<std::array<float, 3>> xa;    // fractional coordinates
  std::vector<std::array<float, 6>> bt;    // b11 b22 b33 b12 b13 b23
  std::vector<float> afact;                // occupancy factor
  std::vector<float> fnr;                  // scattering-type number (whole)
  std::vector<std::string> atn;            // chemical symbol, 4 characters
  std::vector<std::array<float, 14>> formfa;
  std::vector<float> fjs;                  // f' or coherent scattering length
  std::vector<float> fj2s;                 // f''
  std::vector<float> anz;                  // atoms of the type per cell
  std::vector<int> nor;                    // atomic number
  std::vector<std::array<float, 121>> ff;  // f0 at sin(theta)/lambda = 0.05 k
};

// The crystal report: lattice, metric, primary reflection, sample, and the
// structure of the run for the structure factors.
struct CrystalValues {
  float astar = 0, bstar = 0, cstar = 0;            // 1/Angstrom
  float alphastar = 0, betastar = 0, gammastar = 0; // degrees
  float cosalphastar = 0, cosbetastar = 0, cosgammastar = 0;
  float vcell = 0, vrec = 0;                        // Angstrom^3 and its inverse
  // Reciprocal metric: a*^2, b*^2, c*^2, a*b* cos(gamma*), a*c* cos(beta*),
  // b*c* cos(alpha*).
  float g11 = 0, g22 = 0, g33 = 0, g12 = 0, g13 = 0, g23 = 0;
  float dprim = 0, stlp = 0;                        // spacing and sin(theta)/lambda
  float sprim = 0, sprim2 = 0;                      // 1/d of the primary and its square
  std::array<float, 3> gh{};                        // G* h of the primary
  float extc = 0;                                   // scattering strength, 1/cm
  float xsect = 0, vsample = 0;                     // cm^2, cm^3
  int nofpp = 0;                                    // 1: some type has f'' = 0
  float f000 = 0;
  float density = 0;                                // g/cm^3
  float mulin = 0, mur = 0;                         // 1/cm, mu * radius

  // --- structure factors (kernel/fcalc1, kernel/fcalc1_n) -------------------
  float b000 = 0;              // imaginary part B of the last structure factor
  // The structure view of the run, built once by the first structure factor
  // (kernel/structure_of_record.h: run_structure_view) and read by every
  // later one; nullptr before.
  std::shared_ptr<const StructureView> structure;
};

// The measured scan and the reference reflections (scans/, the scale
// factor): the measured profile, its extremes, the I0 sum.
struct MeasuredValues {
  std::vector<float> aintm;                // measured profile, 0 ... nstep, 1.0E20 = none
  float background = 0;        // constant background of the measured profile, cps
  float imax_obs = 0, psi_imax_obs = 0, sig_imax_obs = 0;   // largest measured point
  float imin_obs = 0, psi_imin_obs = 0, sig_imin_obs = 0;   // smallest measured point
  int nobs = 0;                // measured points of the primary stored in aintm
  int nref = 0;                // reference reflections in the I0 sum
  float i0sum = 0;             // sum of their I0 estimates (cm^-2 s^-1), then the mean
  float iprim_obs = 0, sig_iprim_obs = 0;   // mean measured primary and its error
  std::vector<float> aintm_sig;            // counting error of each measured step, 0: none given
};

// The event search: the reference direction and its psi offset, the
// passes done, the index limits and the event table of the pass.
struct SearchValues {
  float psid = 0;              // psi of the reference direction on the
                               // diffractometer's psi scale, degrees

  // --- simulation: wavelength passes ------------------------------------------
  int pass = 0;                // passes done: 0 before the first
  float wfrac = 0.666666687f;  // share of the measured primary of a pass

  std::array<float, 3> ref{};  // reference direction R, normal to Hp
  std::array<float, 3> rxh{};  // index cross product ref x hp
  int hmax = 0, kmax = 0, lmax = 0;          // index limits of the pass
  int nev360 = 0;              // events of a 360-degree scan in the pass
  int nlist = 0;               // records of the event table in use
  int nrange = 0;              // positions within 5 degrees of the range
  std::vector<EventRecord> evtab;            // the event table, 600 slots

  // --- counters of the run ----------------------------------------------------
  int nev_plot = 0;            // event positions added to the profile
  float thsum = 0;             // the primary's Bragg angles of the passes summed, then their mean
};

// The calculated profile, its extremes and the comparison with the
// measured scan, and the plotted events.
struct ProfileValues {
  std::vector<float> aint;                 // calculated profile, 0 ... nstep
  // Plot-event table: per listed event position of the first pass, sorted
  // by psi: beta (rad), hs2, hp2, hpproj, perp2, line-style code.  Entry e
  // of the listing is evplot[e-1].
  std::array<std::array<float, 6>, 600> evplot{};
  int nev_list = 0;            // entries of evplot in use
  int nev_range = 0;           // event positions within 5 degrees of the range
  float imax_calc = 0, imin_calc = 0;  // extremes of the calculated profile
  float iprim_sum = 0;         // calculated primary intensity, all passes
  int ishift = 0;              // shift of the measured scan, in steps
  float psi_max_calc = 0, psi_min_calc = 0;  // psi of the extremes
  float dpsi = 0;              // deviation of the measured psi, degrees
};

}  // namespace talvo
