/*
 * Combines the geometry of an event, its two structure factors and the values of the primary in
 * PassFrame into widths, a profile and intensities. The steps depend on each other through
 * EventIntensity: delta must be set before widths, whose half widths feed profile_parameters and
 * whose Lorentz factor feeds the reflectivities. Reflections with a modulus of 0.001 or less are
 * treated as missing throughout.
 */
#include "simulation/event_intensity.h"

#include <algorithm>
#include <cmath>

#include "kernel/absor1.h"
#include "kernel/polfa.h"

namespace talvo {

namespace {

void polarization(const intensity_data& d, const PassFrame& p, const EventGeometry& e,
                  EventIntensity& v) {
  if (d.radtype == 3) {
    v.pol1 = v.pol2 = v.pol3 = v.p12 = v.polint = 1;
    return;
  }
  const float ths = static_cast<float>(e.ths), thc = static_cast<float>(e.thc);
  // Beams polarised normal to the primary scattering plane (a) and in it (b).
  const PolarizationBeams beams = polarization_beams(static_cast<float>(p.thp), ths, thc);
  const PolarizationFactors a = polfa(beams, 0, 0, 1);
  const PolarizationFactors b = polfa(beams, 0, 1, 0);
  // Weights of the two beams: polbeam = 1 leaves only a, -1 only b, and 0 takes half of each.
  const float wp = (1 + d.polbeam) / 2, wm = (1 - d.polbeam) / 2;
  v.pol1 = wp * a.p1 + wm * b.p1;
  v.pol2 = wp * a.p2 + wm * b.p2;
  // Factors of successive steps are multiplied within each beam before weighting; a product of the
  // weighted means would mix the two beams.
  v.pol3 = wp * a.p1 * a.p3 + wm * b.p1 * b.p3;
  v.p12 = wp * a.p2 * a.p4 + wm * b.p2 * b.p4;
  v.polint = d.radtype == 0 ? 0.5f : (d.radtype == 1 ? a.p5 : b.p5);
}

// Band of omega (degrees) over the wavelength band and the thickness of
// the reciprocal-lattice point, and from it the widths and the Lorentz
// factor of the event.
void widths(const PassFrame& p, const EventGeometry& e, EventIntensity& v) {
  const double a2 = e.a2, s = e.s, delta = v.delta;
  // Radius of the circle a sphere of radius kappa cuts from a plane at distance sqrt(a2), 0 when
  // it does not reach the plane.
  auto q = [&](double kappa) { return kappa * kappa >= a2 ? std::sqrt(kappa * kappa - a2) : 0.0; };
  auto ang = [&](double r, double qq) {
    const double num = r * r + s * s - qq * qq;
    double c = num / (2.0 * r * s);
    // When the triangle cannot close, the angle becomes 0 or 180 degrees: r = 3, s = 4, qq = 0
    // gives 25 / 24, so 0. The negated test catches NaN as well.
    if (!(std::fabs(c) <= 1.0)) c = num >= 0 ? 1.0 : -1.0;
    return std::acos(c) * kRadToDeg;
  };
  double wlo, whi;
  if (a2 > p.hp2 / 4.0) {
    wlo = ang(p.rho_lo, q(p.k_lo - delta));
    whi = ang(p.rho_hi, q(p.k_hi + delta));
  } else {
    // Here either end of the wavelength band may give the outermost angle, so both are tried.
    wlo = std::min(ang(p.rho_hi, q(p.k_hi - delta)), ang(p.rho_lo, q(p.k_lo - delta)));
    whi = std::max(ang(p.rho_lo, q(p.k_lo + delta)), ang(p.rho_hi, q(p.k_hi + delta)));
  }
  auto dist = [&](double w) {
    return std::sqrt(p.rho * p.rho + s * s - 2.0 * s * p.rho * std::cos(w * kDegToRad) + a2);
  };
  const double halfw = e.halfw, vhalf = p.vhalf;
  double hwl, hwr, fwhm, dd;
  // Exactly 0 results from the clamp in ang.
  if (wlo == 0) {
    // Both positions merge into one symmetric peak.
    hwl = 0;
    hwr = (whi - halfw) + vhalf;
    fwhm = 2.0 * (whi + vhalf);
    dd = 2.0 * std::fabs(dist(whi) - dist(0));
    if (halfw == 0) dd = dd / 2.0;
  } else {
    // Example: wlo = 0.9, whi = 1.2, halfw = 1.0 and vhalf = 0.05 give hwl = 0.15, hwr = 0.25 and
    // fwhm = 0.40.
    hwl = (halfw - wlo) + vhalf;
    hwr = (whi - halfw) + vhalf;
    fwhm = hwl + hwr;
    dd = std::fabs(dist(halfw - hwl) - dist(halfw + hwr));
  }
  v.wlo = static_cast<float>(wlo);
  v.whi = static_cast<float>(whi);
  v.hwl = static_cast<float>(hwl);
  v.hwr = static_cast<float>(hwr);
  v.fwhm = static_cast<float>(fwhm);
  // dd = 0 gives a Lorentz factor of 0, which makes qsev and qcev, and with them both intensities,
  // vanish.
  const double lev = dd > 0 ? (kDegToRad / dd) * p.k0 * fwhm : 0.0;
  v.lev = std::isfinite(lev) ? static_cast<float>(lev) : 0.0f;
}

// Split pseudo-Voigt: left and right halves with their own widths, a
// common mixing eta, continuous at the centre and of unit area.
void profile_parameters(const intensity_data& d, const PassFrame& p, const EventGeometry& e,
                        EventIntensity& v) {
  v.sigl = 0.849321783f * v.hwl;
  v.sigr = 0.849321783f * v.hwr;
  if (d.radtype == 1 && e.a2 > p.hp2 / 4.0) {
    v.eta = static_cast<float>(std::fabs(e.cosw));
  } else {
    v.eta = static_cast<float>(e.s / (2.0 * p.k0));
  }
  const bool right = v.hwr > 0, left = v.hwl > 0;
  float gr = 0, lr = 0, gl, ll;
  if (right) {
    gr = 0.469718486f / v.hwr;
    lr = 0.318309903f / v.hwr;
  }
  if (left) {
    gl = 0.469718486f / v.hwl;
    ll = 0.318309903f / v.hwl;
  } else {
    // Borrowing the right half's heights makes nl equal nr, so that both scales become 1.
    gl = gr;
    ll = lr;
  }
  const float nl = gl + v.eta * (ll - gl);
  const float nr = gr + v.eta * (lr - gr);
  if (right) {
    // Scaling each half by the other's height makes them meet at the centre, and the scales add up
    // to 2, which keeps unit area. With nl = 1 and nr = 3 they are 1.5 and 0.5, and both halves
    // reach 1.5.
    const float s2 = 2 / (nr + nl);
    v.scalel = nr * s2;
    v.scaler = nl * s2;
  } else if (left) {
    // The limit of a right half whose width goes to zero: all of the area
    // in the left half.
    v.scalel = 2;
    v.scaler = 0;
  } else {
    v.scalel = 0;
    v.scaler = 0;
  }
  v.cgl = (1 - v.eta) * gl;
  v.cll = v.eta * ll;
  v.cgr = (1 - v.eta) * gr;
  v.clr = v.eta * lr;
}

}  // namespace

void event_intensity(const intensity_data& d, const PassFrame& p, const EventGeometry& e, float fsec,
                     float phis, float fcoup, float phic, EventIntensity& v) {
  polarization(d, p, e, v);

  v.text_s = fsec > 0.001f ? 1 / (d.extc * fsec) : 0.0f;
  v.text_c = fcoup > 0.001f ? 1 / (d.extc * fcoup) : 0.0f;
  const float att = (std::max(d.extc * fsec, d.extc * fcoup) + d.mulin) * 1.0e-8f;
  const float tt = d.tbar * 1.0e8f;
  // Weak scattering leaves 1 / (2 tt), strong scattering approaches att / 2; att and tt are in 1/A
  // and A.
  v.delta = 0.5f * std::sqrt((att * tt) * (att * tt) + 1) / tt;

  widths(p, e, v);
  profile_parameters(d, p, e, v);

  float as = 1, ac = 1;
  if (d.radtype < 3 && d.mur < 31.5f) {
    as = absor1(d.mur, static_cast<float>(e.ths * kRadToDeg));
    ac = absor1(d.mur, static_cast<float>(e.thc * kRadToDeg));
  }
  v.absc = std::sqrt(ac * as);
  const float apc = std::sqrt(ac * p.absp);

  v.qsev = fsec > 0.001f ? d.lam * 1.0e-8f * v.lev / (v.text_s * v.text_s) : 0.0f;
  if (fcoup > 0.001f) {
    v.qc = d.lam * 1.0e-8f * p.lorp / (v.text_c * v.text_c);
    v.qcev = d.lam * 1.0e-8f * v.lev / (v.text_c * v.text_c);
    // Tends to 0.9 tbar for a weak reflection and to 0.9 text_c for a strong one: tbar = 3.0E-3
    // and text_c = 4.0E-3 give 2.16E-3.
    v.yc = 0.9f * d.tbar / std::sqrt((d.tbar / v.text_c) * (d.tbar / v.text_c) + 1);
  } else {
    v.qc = v.qcev = v.yc = 0;
  }

  if (d.fprim > 0.001f && fsec > 0.001f) {
    // Equals tbar * sqrt(1 / text_s^2 + 1 / text_p^2), so primary and secondary reflection shorten
    // the path together.
    const float r = d.tbar * std::sqrt(p.text_p * p.text_p + v.text_s * v.text_s) /
                    (v.text_s * p.text_p);
    v.ysec = 0.9f * d.tbar / std::sqrt(r * r + 1);
    v.ypath = v.ysec;
  } else if (d.fprim > 0.001f) {
    v.ypath = p.yprim;
    v.ysec = 0;
  } else {
    v.ysec = fsec > 0.001f
                 ? 0.9f * d.tbar / std::sqrt((d.tbar / v.text_s) * (d.tbar / v.text_s) + 1)
                 : 0.0f;
    v.ypath = 0;
  }
  // Where two reflections act in succession, the shorter of their paths limits the intensity.
  const float m1 = std::min(v.yc, v.ysec);
  const float m2 = std::min(v.yc, v.ypath);
  const float m3 = std::min(v.ypath, v.ysec);

  v.idec = p.i0fac * (m3 * m3 * p.qp * v.pol1 * v.qsev * v.pol2 / p.absp +
                      p.qp * v.qcev * v.pol3 * m2 * m2 / apc);
  v.idet = p.i0fac * v.qsev * v.qc * v.p12 * m1 * m1 / v.absc;
  if (v.fwhm > 0) {
    // The larger of the two effects sets the peak, not their sum or difference.
    v.ipk = p.qfac * p.qfac * std::max(v.idet, v.idec) / v.fwhm;
  } else {
    v.idet = v.idec = v.ipk = 0;
  }
  v.ipq = p.iprim / p.qfac;
  // The sum is not folded back into one turn.
  v.phitr = (phis + phic) - d.phip;
}

}  // namespace talvo
