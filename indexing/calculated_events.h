// The calculated event positions that measured peaks are matched to: the
// listed positions of every wavelength pass, with the net change of the
// intensity they cause (negative: a dip in the primary's intensity).
#pragma once

#include <vector>

#include "record/intensity_data.h"

namespace talvo {

struct CalculatedEvent {
  double psi = 0;            // degrees, on the calculated psi scale
  double italvo = 0;         // detour excitation, as listed (per degree of FWHM)
  double iaufhe = 0;         // intensity decrease, as listed
  double height = 0;         // italvo - iaufhe: the net change at the event
  double fwhm = 0;           // degrees
  int hs = 0, ks = 0, ls = 0;   // secondary reflection
  int hc = 0, kc = 0, lc = 0;   // coupling reflection
  int pass = 1;              // 1: first wavelength, 2: second (K-alpha2)
  double lambda = 0;         // Angstrom
  float energy_kev = 0;      // its photon energy, keV (NaN for neutrons)
  const char* direction = "i-o";
  int position = 1;          // 1: the first crossing (psi1, "i-o"), 2: the second
};

// The events in increasing psi (positions of equal psi in the order of the
// passes).
std::vector<CalculatedEvent> calculated_events(const std::vector<PassEvent>& listed);

}  // namespace talvo
