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

bool fourth_line_error(intensity_data& d) {
  deck_message(d, "read-error in the fourth line of the input-file");
  return false;
}

// A wavelength of zero or below describes no radiation; every angle and
// absorption of the run would be undefined.
bool wavelength_error(intensity_data& d) {
  deck_message(d, "the wavelengths must be positive: check the fourth line of the input-file");
  return false;
}

}  // namespace

bool decode_radiation(intensity_data& d) {
  d.anode = d.radline.substr(0, 2);
  for (const auto& t : kTubes) {
    if (d.anode == t.anode) {
      d.radtype = 0;
      d.lam1 = t.lam1;
      d.dlam1 = t.dlam1;
      d.w1 = t.w1;
      d.lam2 = t.lam2;
      d.dlam2 = t.dlam2;
      d.w2 = t.w2;
      d.attfac = t.attfac;
      d.monoK = t.monoK;
      d.i0 = t.i0;
      d.polbeam = 0;
      return true;
    }
  }
  if (d.anode == "1 " || d.anode == "2 ") {
    if (read_free_text(d.radline, {d.radtype, d.lam1, d.amono, d.hmono, d.kmono, d.lmono,
                                   d.fmono}) != kReadOk) {
      return fourth_line_error(d);
    }
    d.w1 = 1;
    d.monoK = 1;
    d.attfac = 1;
    d.i0 = d.lam1 == 1.275f ? 1.1E10f : 1.0E10f;
    // Reciprocal spacing of the monochromator reflection (sum of squares in
    // integers, wide enough for any indices that fit the record).
    long long hkl2 = 1LL * d.hmono * d.hmono + 1LL * d.kmono * d.kmono + 1LL * d.lmono * d.lmono;
    float s = std::sqrt(static_cast<float>(hkl2)) / d.amono;
    float arg = s * d.lam1 * 0.5f;
    // A monochromator that cannot reflect the line (no lattice constant, the
    // reflection 0 0 0, or beyond the Ewald sphere) leaves the Bragg angle
    // and the Darwin width undefined.
    if (!(d.amono > 0) || hkl2 == 0 || !(arg > 0) || arg > 1) {
      deck_message(d, "the monochromator reflection cannot be reached: check the fourth line of "
                      "the input-file");
      return false;
    }
    d.thmono = std::asin(arg);
    d.darwin = (d.lam1 * kElectronRadius * (1000 * d.fmono) *
                ((2 / d.amono) / (d.amono * d.amono))) /
               (d.lam1 * 1.0E8f * (s * s));
    d.polbeam = d.radtype == 1 ? 1.0f : -1.0f;
    d.anode = "dl";
    return true;
  }
  if (d.anode == "3 ") {
    if (read_free_text(d.radline, {d.radtype, d.lam1, d.dlam1}) != kReadOk) {
      return fourth_line_error(d);
    }
    if (!(d.lam1 > 0)) return wavelength_error(d);
    d.w1 = 1;
    d.monoK = 1;
    d.attfac = 1;
    d.i0 = 1.0E12f;
    d.anode = "dl";
    d.polbeam = 1;
    return true;
  }
  if (read_free_text(d.radline, {d.lam1, d.dlam1, d.w1, d.lam2, d.dlam2, d.w2}) != kReadOk) {
    return fourth_line_error(d);
  }
  if (!(d.lam1 > 0) || !(d.lam2 > 0)) return wavelength_error(d);
  if (d.lam1 > d.lam2) {
    std::swap(d.lam1, d.lam2);
    std::swap(d.dlam1, d.dlam2);
    std::swap(d.w1, d.w2);
  }
  d.monoK = 1;
  d.attfac = 1;
  d.anode = "dl";
  d.i0 = 2.0E9f;
  d.polbeam = 0;
  d.radtype = 0;
  return true;
}

float monochromator_width(const intensity_data& d) {
  if (d.radtype > 0 && d.radtype < 3) {
    float spread = d.div_par * kDegToRadF / std::tan(d.thmono);
    return std::sqrt(d.darwin * d.darwin + spread * spread);
  }
  return d.dlam1;
}

WavelengthBand wavelength_band(const intensity_data& d) {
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
