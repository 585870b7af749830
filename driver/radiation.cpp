#include "driver/radiation.h"
#include "kernel/angle_constants.h"

#include <cmath>

#include "record/messages.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

struct TubeLines {
  const char* anode;
  float lam1, dlam1, w1, lam2, dlam2, w2, attfac, monoK, i0;
};

// K-alpha1 / K-alpha2 of the laboratory tubes: wavelengths (Angstrom),
// relative line widths and weights; the attenuator factor of the
// diffractometer and the polarisation constant of its monochromator.
constexpr TubeLines kTubes[] = {
    {"Cu", 1.540598f, 0.000306f, 1.0f, 1.544426f, 0.000413f, 0.5f, 12.179f, 0.89423f, 2.0E9f},
    {"Mo", 0.7093f, 0.00041f, 1.0f, 0.71359f, 0.00045f, 0.5f, 16.68f, 0.97749f, 2.0E9f},
    {"Ag", 0.55942f, 0.00048f, 1.0f, 0.563811f, 0.00052f, 0.5f, 13.95f, 0.986f, 2.0E9f},
};

constexpr float kElectronRadius = 2.81793809f;   // femtometre

bool fourth_line_error(const Listing& listing) {
  deck_message(listing, "read-error in the fourth line of the input-file");
  return false;
}

// A wavelength of zero or below describes no radiation; every angle and
// absorption of the run would be undefined.
bool wavelength_error(const Listing& listing) {
  deck_message(listing, "the wavelengths must be positive: check the fourth line of the input-file");
  return false;
}

}  // namespace

bool decode_radiation(DeckAsRead& deck, const Listing& listing) {
  deck.anode = deck.radline.substr(0, 2);
  for (const auto& t : kTubes) {
    if (deck.anode == t.anode) {
      deck.radtype = 0;
      deck.lam1 = t.lam1;
      deck.dlam1 = t.dlam1;
      deck.w1 = t.w1;
      deck.lam2 = t.lam2;
      deck.dlam2 = t.dlam2;
      deck.w2 = t.w2;
      deck.attfac = t.attfac;
      deck.monoK = t.monoK;
      deck.i0 = t.i0;
      deck.polbeam = 0;
      return true;
    }
  }
  if (deck.anode == "1 " || deck.anode == "2 ") {
    if (read_free_text(deck.radline, {deck.radtype, deck.lam1, deck.amono, deck.hmono, deck.kmono, deck.lmono,
                                   deck.fmono}) != kReadOk) {
      return fourth_line_error(listing);
    }
    deck.w1 = 1;
    deck.monoK = 1;
    deck.attfac = 1;
    deck.i0 = deck.lam1 == 1.275f ? 1.1E10f : 1.0E10f;
    // Reciprocal spacing of the monochromator reflection (sum of squares in
    // integers, wide enough for any indices that fit the record).
    long long hkl2 = 1LL * deck.hmono * deck.hmono + 1LL * deck.kmono * deck.kmono + 1LL * deck.lmono * deck.lmono;
    float s = std::sqrt(static_cast<float>(hkl2)) / deck.amono;
    float arg = s * deck.lam1 * 0.5f;
    // A monochromator that cannot reflect the line (no lattice constant, the
    // reflection 0 0 0, or beyond the Ewald sphere) leaves the Bragg angle
    // and the Darwin width undefined.
    if (!(deck.amono > 0) || hkl2 == 0 || !(arg > 0) || arg > 1) {
      deck_message(listing, "the monochromator reflection cannot be reached: check the fourth "
                            "line of the input-file");
      return false;
    }
    deck.thmono = std::asin(arg);
    deck.darwin = (deck.lam1 * kElectronRadius * (1000 * deck.fmono) *
                ((2 / deck.amono) / (deck.amono * deck.amono))) /
               (deck.lam1 * 1.0E8f * (s * s));
    deck.polbeam = deck.radtype == 1 ? 1.0f : -1.0f;
    deck.anode = "dl";
    return true;
  }
  if (deck.anode == "3 ") {
    if (read_free_text(deck.radline, {deck.radtype, deck.lam1, deck.dlam1}) != kReadOk) {
      return fourth_line_error(listing);
    }
    if (!(deck.lam1 > 0)) return wavelength_error(listing);
    deck.w1 = 1;
    deck.monoK = 1;
    deck.attfac = 1;
    deck.i0 = 1.0E12f;
    deck.anode = "dl";
    deck.polbeam = 1;
    return true;
  }
  if (read_free_text(deck.radline, {deck.lam1, deck.dlam1, deck.w1, deck.lam2, deck.dlam2, deck.w2}) != kReadOk) {
    return fourth_line_error(listing);
  }
  if (!(deck.lam1 > 0) || !(deck.lam2 > 0)) return wavelength_error(listing);
  if (deck.lam1 > deck.lam2) {
    std::swap(deck.lam1, deck.lam2);
    std::swap(deck.dlam1, deck.dlam2);
    std::swap(deck.w1, deck.w2);
  }
  deck.monoK = 1;
  deck.attfac = 1;
  deck.anode = "dl";
  deck.i0 = 2.0E9f;
  deck.polbeam = 0;
  deck.radtype = 0;
  return true;
}

float monochromator_width(const DeckAsRead& d) {
  if (d.radtype > 0 && d.radtype < 3) {
    float spread = d.div_par * kDegToRadF / std::tan(d.thmono);
    return std::sqrt(d.darwin * d.darwin + spread * spread);
  }
  return d.dlam1;
}

WavelengthBand wavelength_band(const DeckAsRead& d) {
  WavelengthBand b;
  b.lam = d.lam1;
  b.dlam = d.dlam1;
  b.hw1 = d.lam1 * d.dlam1 * 0.5f;
  b.lammin = d.lam1 - b.hw1;
  if (d.radtype == 0) {
    b.hw2 = d.lam2 * d.dlam2 * 0.5f;
    b.lammax = d.lam2 + b.hw2;
  } else {
    b.lammax = d.lam1 + d.lam1 * d.dlam1 * 0.5f;
    b.hw1 = 0;
    b.hw2 = 0;
  }
  return b;
}

}  // namespace talvo
