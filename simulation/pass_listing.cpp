/*
 * Puts the events of a wavelength pass in order of psi and writes the pass's listing to d.out
 * through fixed record layouts. Sorting changes evtab in place and must come first, since the row
 * printer takes the table in the order it finds it. Both steps clamp nlist to the size of evtab
 * and handle events only when drumin is above zero.
 */
#include "simulation/pass_listing.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>

#include "util/record_layout.h"

namespace talvo {

const char* direction_label(float pos) { return pos <= 1 ? "i-o" : "o-i"; }

// Takes off one turn at most: phi = 4.0 gives 229.18 and is listed as -130.82, while exactly 180
// stays positive.
float listed_phase(float phi) {
  float deg = kRadToDegF * phi;
  if (deg > 180) deg -= 360;
  return deg;
}

namespace {

void parameter_block(const intensity_data& d) {
  // Built on the first call and reused by later passes.
  static const Layout lay{R"LAY(/,/,20X,"*** Multiple diffraction events ***",/,/,"           calculated for the primary reflection:",3I3,/,/," wavelength        :",F8.5,/," deltalambda/lambda:",F8.5,/,/," divergence of the primary beam",/," parallel to the scattering plane of the primary reflection:",F6.4,/," normal   to the scattering plane of the primary reflection:",F6.4,/,/," mosaic spread (degrees)  :",F7.3,/," mosaic block radius (mue):",F7.2,/," Maximum possible h, k, l  :",3I5,/," Reference direction       :",3F5.1,3X,/," Psi=0 difference between diffractometer and ","reference direction: PsiD =",F8.2)LAY"};
  // The values are matched to the layout by position, so a change to one needs the same change in
  // the other.
  write_records(d.out, lay,
                {d.hp, d.kp, d.lp, d.lam, d.dlam, d.div_par, d.div_norm, d.mosaic, d.rblock,
                 d.hmax, d.kmax, d.lmax, d.ref[0], d.ref[1], d.ref[2], d.psid});
}

// The layout ends with the column headings of the event rows, so event_rows must follow directly;
// the headings appear even when no row does.
void primary_block(const intensity_data& d, const PassFrame& p) {
  static const Layout lay{R"LAY(/,/," theta                of the primary reflection:",F7.2,/," Interplanar spacing  of the primary reflection:",F7.4,/," fcalc                of the primary reflection:",F7.2,/," calculated intensity of the primary reflection:",F12.2,/," measured intensity   of the primary reflection:",F12.2," +/- ",F8.2,2X,"in the psi-interval:",2F10.3,/," phase                of the primary reflection:",F7.2,/," Lorentz-factor       of the primary reflection:",F7.2,/," absorption factor    of the primary reflection:",F7.2,/," FWHM (theta-scan)    of the primary reflection:",F7.3,/," Darwin-width         of the monochromator     :",F7.5,/,/,/," Multiple diffraction-events with intensity greater than",F10.4,/,/,2(3X,"H",3X,"K",3X,"L",6X,"F",5X,"phi",2X,"THETA"),6X,"Italvo",6X,"Iaufhe",3X,"p12",1X," abs*",5X,2X,"FWHM",4X,"BETA",4X," PSI",/)LAY"};
  // The two angles already include the spread added on either side by rocking_range, so nothing is
  // added here.
  const float rocking = static_cast<float>((p.ang_hi - p.ang_lo) * kRadToDeg);
  const float mono = kRadToDegF * d.darwin * std::tan(d.thmono);
  write_records(d.out, lay,
                {p.thpdeg, d.dprim, d.fprim, p.iprim, d.iprim_obs, d.sig_iprim_obs, d.psi_ip1,
                 d.psi_ip2, kRadToDegF * d.phip, p.lorp, p.absp, rocking, mono, d.drumin});
}

void event_rows(const intensity_data& d) {
  static const Layout row{"2(3I4,F8.2,F7.1,F7.2),2F12.2,2F6.2,A5,F6.3,F8.2,F9.3"};
  const auto n = static_cast<std::size_t>(std::clamp(d.nlist, 0, static_cast<int>(d.evtab.size())));
  for (std::size_t m = 0; m < n; ++m) {
    const EventRecord& r = d.evtab[m];
    // Both ends of the range count as inside; a NaN psi fails the test and is skipped.
    if (!(d.psia <= r.psi && r.psi <= d.psie)) continue;
    // Both intensities are listed per unit of fwhm, and the column headed BETA prints halfw.
    write_records(d.out, row,
                  {static_cast<int>(r.hs), static_cast<int>(r.ks), static_cast<int>(r.ls), r.fsec,
                   listed_phase(r.phis), kRadToDegF * r.ths, static_cast<int>(r.hc),
                   static_cast<int>(r.kc), static_cast<int>(r.lc), r.fcoup, listed_phase(r.phic),
                   kRadToDegF * r.thc, r.iumw / r.fwhm, r.iauf / r.fwhm, r.p12, 1 / r.absc,
                   direction_label(r.pos), r.fwhm, r.halfw, r.psi});
  }
}

// nprager follows from cell volume, wavelength and Bragg angle in primary_quantities, not from the
// events found.
void statistics(const intensity_data& d, const PassFrame& p) {
  static const Layout lay{R"LAY(/,/," Number of events in a 360 degree scan"," (extinct/non extinct)                    :",I7,/," Number of operative reflections (Prager formula)",31X,":",I7)LAY"};
  write_records(d.out, lay, {d.nev360, p.nprager});
}

}  // namespace

void sort_pass_events(SearchValues& search, ProfileValues& profile, const DeckAsRead& deck) {
  if (!(deck.drumin > 0)) return;
  const auto n = static_cast<std::size_t>(std::clamp(search.nlist, 0, static_cast<int>(search.evtab.size())));
  // Stable, so that positions of equal psi keep the order of the search.
  std::stable_sort(search.evtab.begin(), search.evtab.begin() + static_cast<std::ptrdiff_t>(n),
                   [](const EventRecord& a, const EventRecord& b) { return a.psi < b.psi; });
  // Later passes are sorted too but leave evplot as pass 0 filled it.
  if (search.pass != 0) return;
  // Runs after the sort so that entry m of evplot describes row m of evtab, and stops at the
  // shorter of the two.
  for (std::size_t m = 0; m < n && m < profile.evplot.size(); ++m) {
    const EventRecord& r = search.evtab[m];
    profile.evplot[m] = {r.beta, r.hs2, r.hp2, r.hpproj, r.perp2, r.extflag};
  }
}

void pass_listing(const intensity_data& d, const PassFrame& p) {
  parameter_block(d);
  primary_block(d, p);
  if (d.drumin > 0) event_rows(d);
  statistics(d, p);
}

}  // namespace talvo
