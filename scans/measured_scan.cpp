/*
 * Gathers the points of the primary from a scan file and provides the constants and formulas for
 * evaluating the file's other reflections. A reader clears the record with start_measured_scan,
 * stores points through store_primary_point, directly or by way of next_reference_entry, and
 * closes with finish_measured_scan. That order matters: nobs = 0 marks the first point, and
 * iprim_obs is a running sum until the close turns it into a mean. PrimarySums carries the divisor
 * of that mean from call to call. Failures are written to the listing and returned as a bool or in
 * ok, and errflag is left to the caller.
 */
#include "scans/measured_scan.h"
#include "kernel/angle_constants.h"

#include <cmath>
#include <exception>

#include "kernel/chuk.h"
#include "kernel/structure_factor.h"
#include "kernel/structure_factor_report.h"
#include "kernel/structure_of_record.h"
#include "record/messages.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// F(000) of the run's structure (X-ray at s = 0, or the neutron one) from
// the sums of the kernel, their reports written to the listing as fcalc1
// and fcalc1_n write them.  false when it has no value: the run ends.
bool structure_factor_000(const intensity_data& d, bool neutrons, float& f000) {
  // When the record holds no view, a temporary one is built in `built`; `view` then points into
  // this block and must not be kept beyond it.
  try {
    StructureView built;
    const StructureView* view = d.structure.get();
    if (view == nullptr) {
      build_structure_view(d, built);
      view = &built;
    }
    StructureFactorScratch scratch;
    const StructureFactorResult r = neutrons ? neutron_structure_factor(*view, 0, 0, 0, scratch)
                                             : xray_structure_factor(*view, 0, 0, 0, 0.0f, scratch);
    if (!report_structure_factor(d, neutrons ? SumsFor::neutron : SumsFor::xray, 0, 0, 0, r,
                                 scratch)) {
      return false;
    }
    float phase = 0, b000 = 0;
    hand_back_structure_factor(r, f000, phase, b000);
    return true;
  } catch (const std::exception&) {   // no memory for the view or the work storage
    atom_storage_failure(d);
    return false;
  }
}

}  // namespace

void start_measured_scan(MeasuredValues& measured) {
  measured.i0sum = 0;
  measured.nref = 0;
  measured.background = 0;
  measured.iprim_obs = 0;
  measured.sig_iprim_obs = 0;
  measured.psi_imax_obs = 0;
  measured.sig_imax_obs = 0;
  measured.psi_imin_obs = 0;
  measured.sig_imin_obs = 0;
  measured.nobs = 0;
  // The counting errors of the stored points, for the peak indexing; without
  // room for them the indexing estimates the noise from the scan itself.
  try {
    // One error per profile step, so aintm must already have its final size when the scan starts.
    measured.aintm_sig.assign(measured.aintm.size(), 0.0f);
  } catch (const std::exception&) {
    // The empty vector fails the size test in store_primary_point, so errors are dropped while the
    // intensities are still stored.
    measured.aintm_sig = {};
  }
}

// Both ends belong to the range; a NaN psi fails the comparisons and is left out.
bool in_psi_range(const DeckAsRead& d, float psi) { return d.psia <= psi && psi <= d.psie; }

void store_primary_point(MeasuredValues& measured, const DeckAsRead& deck, PrimarySums& sums,
                         float psi, float value, float error) {
  // Nearest profile step, halves away from zero.
  const long step = std::lround((psi - deck.psia) * deck.zsw);
  // zsw is the number of steps per unit of psi: with psia = 10 and zsw = 100, psi = 10.126 goes to
  // step 13. A step outside aintm is lost to the profile only; the extremes and sums below still
  // take the point.
  if (step >= 0 && static_cast<std::size_t>(step) < measured.aintm.size()) {
    measured.aintm[static_cast<std::size_t>(step)] = value;
    if (static_cast<std::size_t>(step) < measured.aintm_sig.size()) {
      measured.aintm_sig[static_cast<std::size_t>(step)] = error;
    }
  }
  if (measured.nobs == 0 || value > measured.imax_obs) {
    measured.imax_obs = value;
    measured.psi_imax_obs = psi;
    measured.sig_imax_obs = error;
  }
  if (measured.nobs == 0 || value < measured.imin_obs) {
    measured.imin_obs = value;
    measured.psi_imin_obs = psi;
    measured.sig_imin_obs = error;
  }
  // Counted after both extremes, because they recognise the first point by nobs == 0.
  ++measured.nobs;
  if (deck.psi_ip1 <= psi && psi <= deck.psi_ip2) {
    measured.iprim_obs += value;
    measured.sig_iprim_obs += error;
    // Has to grow together with the two sums above, as it is their divisor in
    // finish_measured_scan.
    ++sums.nip;
  }
}

void finish_measured_scan(MeasuredValues& measured, DeckAsRead& deck, const Listing& listing,
                          const PrimarySums& sums, std::string_view missing_first_line,
                          bool subtract_background) {
  if (measured.nobs == 0) {
    static const Layout lay{
        "/,/,A,/,' the indices or the psi-range input by the user',/,"
        "' do not correspond to the measured primary reflection',/,"
        "' of the scan file, please check your input'"};
    write_records(listing.out, lay, {missing_first_line});
    scan_format_note(deck, listing);
    deck.has_scan = 0;
  }
  // With no point inside the I-prim range the sums stay 0 and the division is skipped.
  if (sums.nip > 0) {
    const float n = static_cast<float>(sums.nip);
    const float bg = subtract_background ? measured.background : 0.0f;
    // Each summed point contains the background once: 110, 120 and 130 with a background of 20
    // give (360 - 60) / 3 = 100.
    measured.iprim_obs = (measured.iprim_obs - n * bg) / n;
    // The plain mean of the single errors, not the smaller error of a mean.
    measured.sig_iprim_obs = measured.sig_iprim_obs / n;
  }
  if (subtract_background) {
    measured.imin_obs -= measured.background;
    measured.imax_obs -= measured.background;
  }
}

ReferenceConstants reference_constants(const intensity_data& d, bool neutrons) {
  ReferenceConstants rc;
  // The factor 1.0E-4 brings rblock to cm: rblock = 3 gives 4.0E-4 cm.
  rc.tbar = d.rblock * 1.0E-4f * 1.33333337f;
  float f000 = 0;
  rc.ok = structure_factor_000(d, neutrons, f000);
  rc.absent = 1.0E-5f * f000;
  return rc;
}

// lt is an angle in radians, the wavelength in cm over the block path. With lam1 = 1.5, rblock =
// 3, tbar = 4.0E-4, rcrys = 0.01 and mosaic = 0.01 degrees, lt is 3.75E-5 and q about 3.9. tbar
// and rblock must not be zero.
float block_ratio_q(const DeckAsRead& d, float tbar) {
  const float lt = d.lam1 * 1.0E-8f / tbar;
  float q = (lt * ((d.rcrys * 2.0f / 3.0f) / (d.rblock * 1.0E-4f))) /
            (d.mosaic * kDegToRadF + lt);
  // A wide mosaic spread pushes the quotient below 1: the same numbers with 0.1 degrees give 0.47,
  // which is raised to 1.
  if (q < 1.0f) q = 1.0f;
  return q;
}

float component_extinction(const intensity_data& d, float e, float theta, float tbar) {
  float y = 0;
  chuk(d, d.rblock * 1.0E-4f / e, theta, y);
  // Keeps the effective path tbar * y within 0.9 extinction lengths: e = 2.0E-4 and tbar = 4.0E-4
  // allow y up to 0.45.
  const float limit = 0.9f * e / tbar;
  if (y > limit) y = limit;
  return y;
}

void scan_record_warning(const Listing& d, std::size_t record, std::string_view what) {
  static const Layout lay{"' Record',I7,' of the scan file ',A"};
  write_records(d.out, lay, {static_cast<int>(record), what});
}

void scan_read_error(const intensity_data& d, int status, std::size_t record) {
  // Same sign convention as the status in next_reference_entry: negative for the end of the file,
  // otherwise an unreadable value.
  if (status < 0) {
    static const Layout lay{
        "/,/,' end of the scan file inside the block beginning in record',I7,/,5X,A"};
    write_records(d.out, lay, {static_cast<int>(record), d.scanfile});
  } else {
    static const Layout lay{"/,/,' read-error in record',I7,' of the scan file',/,5X,A"};
    write_records(d.out, lay, {static_cast<int>(record), d.scanfile});
  }
  scan_format_note(d, d);
}

void scan_format_note(const DeckAsRead& deck, const Listing& listing) {
  const bool mono = deck.radtype == 1;
  const char* records = mono ? "h k l theta psi I p" : "h k l theta psi I";
  if (deck.radtype == 3 || deck.ext == "obs") {
    static const Layout list{"' read as a free-format list of records ',A"};
    write_records(listing.out, list, {records});
    return;
  }
  static const Layout format{"' read as ',A,/,' (a free-format list has records ',A,')'"};
  write_records(listing.out, format,
                {mono ? "the data file of a synchrotron four-circle diffractometer"
                      : "the data file of a CAD-4 four-circle diffractometer",
                 records});
}

bool next_scan_record(RecordInput& scan, std::string& record, std::size_t width) {
  std::string_view r;
  if (!scan.next(r)) return false;
  // Reached only when a record was read, so at the end of the file the caller's string keeps its
  // former text.
  record.assign(r);
  if (record.size() < width) record.append(width - record.size(), ' ');
  return true;
}

bool next_reference_entry(RunIo& io, MeasuredValues& measured, const DeckAsRead& deck,
                          PrimarySums& sums, ListEntry& e, bool with_polarisation) {
  for (;;) {
    // Reset for every record, so that nothing of a skipped one carries over; p stays 0 in a list
    // without polarisation.
    e = ListEntry{};
    const int st = with_polarisation
                       ? read_free(io.scan, {e.h, e.k, e.l, e.theta, e.psi, e.value, e.p})
                       : read_free(io.scan, {e.h, e.k, e.l, e.theta, e.psi, e.value});
    if (st < 0) return false;
    if (st > 0) {
      scan_record_warning(io, io.scan.position(), "cannot be read and is skipped");
      continue;
    }
    if (e.h == deck.hp && e.k == deck.kp && e.l == deck.lp) {
      // The list has no error column, hence the error 0. A primary record outside the psi range is
      // dropped without a warning and is not returned as a reference reflection.
      if (in_psi_range(deck, e.psi)) store_primary_point(measured, deck, sums, e.psi, e.value, 0.0f);
      continue;
    }
    return true;
  }
}

}  // namespace talvo
