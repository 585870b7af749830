/*
 * Turns the listed events of the wavelength passes into the psi-ordered list that measured peaks
 * are matched to, dividing each listed intensity by its width.
 */
#include "indexing/calculated_events.h"

#include <algorithm>
#include <cmath>

#include "simulation/pass_listing.h"

namespace talvo {

std::vector<CalculatedEvent> calculated_events(const std::vector<PassEvent>& listed) {
  std::vector<CalculatedEvent> out;
  out.reserve(listed.size());
  for (const PassEvent& le : listed) {
    const EventRecord& r = le.r;
    // Written as a negation so that a NaN width is dropped as well; the divisions and the sort
    // below need a positive width and a finite psi.
    if (!std::isfinite(r.psi) || !(r.fwhm > 0)) continue;
    CalculatedEvent e;
    e.psi = r.psi;
    e.italvo = r.iumw / r.fwhm;
    e.iaufhe = r.iauf / r.fwhm;
    e.height = e.italvo - e.iaufhe;
    e.fwhm = r.fwhm;
    e.hs = static_cast<int>(r.hs);
    e.ks = static_cast<int>(r.ks);
    e.ls = static_cast<int>(r.ls);
    e.hc = static_cast<int>(r.hc);
    e.kc = static_cast<int>(r.kc);
    e.lc = static_cast<int>(r.lc);
    e.pass = le.pass;
    e.lambda = le.lambda;
    e.energy_kev = le.energy_kev;
    e.direction = direction_label(r.pos);
    e.position = r.pos <= 1 ? 1 : 2;
    out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CalculatedEvent& a, const CalculatedEvent& b) { return a.psi < b.psi; });
  return out;
}

}  // namespace talvo
