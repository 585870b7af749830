/*
 * Reads diffractometer data in which the primary's blocks give the psi-scan and the listed
 * reference reflections give I0 estimates. For the block file the deck first supplies the
 * reflections to evaluate and the beam constants; the constants may instead come from the file's
 * own filter block. Blocks are matched by the text of their indices, and those of the primary also
 * yield corrected end rates for a background that is reported but not subtracted. A file with the
 * ending "obs" goes through read_list and needs none of these deck records. Both ways share
 * reference_reflection and the sums in the run record, and a set errflag leaves out the closing
 * step.
 */
#include "scans/hasyl4.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "record/messages.h"
#include "kernel/absor1.h"
#include "kernel/fcalc1.h"
#include "scans/measured_scan.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// Bounds the deck lines read, so a reflection listed twice counts twice towards it.
constexpr int kMaxReferences = 100;

// Absorber factors, dead times, monitor normalisation and background scale:
// from the deck line after the reference list, or from the file's filter
// block while mon is 0.
struct Beam {
  // f1 to f3 are the filter factors that filter_factor combines; d1 corrects the counts and d2 the
  // monitor in corrected_rate. sc is replaced by the value of each primary block.
  float f1 = 0, f2 = 0, f3 = 0;
  float d1 = 0, d2 = 0, d3 = 0;
  float mon = 0, sc = 0;
};

// A reflection is recognised by its indices written as 3I4.
std::string reflection_key(int h, int k, int l) {
  // Three fields of four columns give 12 characters, the same as the start of a block header: 1 -1
  // 3 becomes "   1  -1   3".
  static const Layout lay{"3I4"};
  std::string s = format_records(lay, {h, k, l});
  // A line end left in the key would keep it from matching the 12 characters cut from a header.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The further deck records of a diffractometer file.  false after a
// message (errflag set).
bool read_deck_records(intensity_data& d, std::vector<std::string>& keys, Beam& beam) {
  bool deck_ended = false;
  for (int line = 0; line < kMaxReferences; ++line) {
    std::string_view rec;
    if (!d.in.next(rec)) {
      deck_ended = true;
      break;
    }
    // A record that begins with 999 ends the list, whatever follows it.
    int first = 0;
    if (read_free_text(rec, {first}) == kReadOk && first == 999) break;
    // The record was only looked at for the 999; it is put back so that the indices are read from
    // its start.
    d.in.backspace();
    int h = 0, k = 0, l = 0;
    const int st = read_free(d.in, {h, k, l});
    if (st < 0) {
      deck_ended = true;
      break;
    }
    if (st > 0) {
      deck_message(d, "read-error in the reference reflection lines of the input-file");
      d.errflag = 1;
      return false;
    }
    std::string key = reflection_key(h, k, l);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      static const Layout twice{"' Reference reflection',A,' is listed twice: it is evaluated once'"};
      write_records(d.out, twice, {key});
      continue;
    }
    keys.push_back(std::move(key));
  }
  // A deck that ends early is accepted: the beam constants stay 0, and with mon = 0 the file's
  // filter block supplies them.
  if (deck_ended) return true;
  const int st = read_free(d.in, {beam.f1, beam.f2, beam.f3, beam.d1, beam.d2, beam.d3,
                                  beam.mon, beam.sc});
  if (st > 0) {
    deck_message(d, "read-error in the absorber, dead-time and monitor line of the input-file");
    d.errflag = 1;
    return false;
  }
  return true;
}

// One block of the diffractometer file.
struct Block {
  int h = 0, k = 0, l = 0;
  float iint = 0, sig = 0;
  int fcode = 0;
  float p = 0, tth = 0;
  int n = 0;
  float t = 0, psi = 0, sc = 0;
  std::vector<float> counts, monitor, third;
};

// Reads the block whose first record is next; the status of the read and,
// after an unreadable value, the record that holds it.
int read_block(intensity_data& d, bool primary, Block& b, std::size_t& bad) {
  // The two headings differ only in the decimals of psi, F7.3 against F7.2, which matter when the
  // field has no decimal point.
  static const Layout head_primary{
      "3I4,2F9.2,I3,2F8.3,/,20X,I3,5X,F6.2,F7.3,8X,F8.3"};
  static const Layout head_reference{
      "3I4,2F9.2,I3,2F8.3,/,20X,I3,5X,F6.2,F7.2,8X,F8.3"};
  static const Layout counts{"(10F8.0)"};
  int st = read_layout(d.scan, primary ? head_primary : head_reference,
                       {b.h, b.k, b.l, b.iint, b.sig, b.fcode, b.p, b.tth, b.n, b.t, b.psi, b.sc});
  // Taken at once after the read, since the caller reports this record for an unreadable value.
  bad = d.scan.position();
  if (st != kReadOk) return st;
  std::string_view skipped;
  // One record between the heading and the counts is stepped over.
  if (!d.scan.next(skipped)) return kReadEnd;
  // Without points the three arrays stay empty, so a caller must check n before it takes an
  // element.
  if (b.n <= 0) return kReadOk;
  // Each array starts on a new record with ten values to a record: n = 25 takes three records per
  // array. The third is read too, which leaves the file behind the whole block.
  for (std::vector<float>* arr : {&b.counts, &b.monitor, &b.third}) {
    arr->assign(static_cast<std::size_t>(b.n), 0.0f);
    std::vector<Ref> places(arr->begin(), arr->end());
    st = read_layout(d.scan, counts, places);
    bad = d.scan.position();
    if (st != kReadOk) return st;
  }
  return kReadOk;
}

// The rate of counts c over the time t, corrected for the dead time and
// normalised to the monitor m.  false when the correction is undefined.
bool corrected_rate(const Beam& beam, float t, float factor, float c, float m, float& v) {
  // Written as a negation so that a NaN time is refused as well.
  if (!(t > 0.0f)) return false;
  const float r = c / t;
  const float dr = 1.0f - beam.d1 * r;
  const float q = m / t;
  const float dq = 1.0f - beam.d2 * q;
  // A rate at or beyond the reciprocal of the dead time has no correction.
  if (!(dr > 0.0f) || !(dq > 0.0f)) return false;
  const float cj = (r * beam.mon * factor) / dr;
  const float mj = q / dq;
  // With t = 1, c = 200000 and d1 = 1.0E-6, dr is 0.8 and the rate 250000. If factor is 1, d2 is 0
  // and mon equals m, v is 250000 too. A monitor count of 0 gives no finite v and so returns
  // false.
  v = cj / mj;
  return std::isfinite(v);
}

// Chooses the row layout only; the evaluation is the same for both.
enum class RowKind { file, list };

// One reference reflection at the Bragg angle theta (degrees) with the
// beam polarisation p and the integrated intensity iint.
void reference_reflection(intensity_data& d, RowKind kind, int h, int k, int l, float theta,
                          float p, float iint, const ReferenceConstants& rc) {
  const float tbar = rc.tbar;
  const float tr = theta * kDegToRadF;
  const float c2 = std::cos(2.0f * tr);
  const float c2sq = c2 * c2;
  // p = 1 gives pol = 1, and p = 0 gives (1 + c2sq) / 2. For p = 0.9 and c2sq = 0.25 it is (0.025
  // + 1.9) / 2 = 0.9625.
  const float pol = (c2sq * (1.0f - p) + (1.0f + p)) * 0.5f;
  const float lor = 1.0f / std::sin(2.0f * tr);
  const float s = std::sin(tr) / d.lam1;
  float f = 0;
  float phase = 0;
  fcalc1(d, h, k, l, s, f, phase);
  if (d.errflag == 1) return;

  static const Layout unusable{"' ',3I3,F8.3,2X,F10.0,F10.2,A"};
  if (f < rc.absent) {
    write_records(d.out, unusable, {h, k, l, theta, iint, f, "   F = 0: no I0 estimate"});
    return;
  }
  const float astar = d.mur < 31.5f ? absor1(d.mur, theta) : 1.0f;
  const float e1 = 1.0f / (d.extc * f);
  float y1 = component_extinction(d, e1, theta, tbar);
  y1 = 0.5f * (1.0f + p) * y1;
  const float e2 = (1.0f / std::fabs(c2)) / (d.extc * f);
  float y2 = component_extinction(d, e2, theta, tbar);
  y2 = 0.5f * (1.0f - p) * c2sq * y2;
  // The weights put on y1 and y2 add up to pol, so this is their weighted mean.
  const float y = (y1 + y2) / pol;

  const float ext = 1.0f / (d.extc * f * std::sqrt(pol));
  const float q = block_ratio_q(d, tbar);
  const float kk = (d.lam1 * 1.0E-8f * lor / ext) * (tbar * y) / ext;
  // The wavelength in kk is taken to cm as in the extinction length. This value per unit of
  // d.xsect goes into the mean; i0q below is listed without that division.
  const float per_area = (astar * iint) / (q * kRadToDegF * kk * d.xsect);
  const float i0q = (astar * iint * kDegToRadNearestF) / (q * kk);

  const float inv_a = 1.0f / astar;
  const float ext_um = ext * 1.0E4f;
  const float text = tbar * y * 1.0E4f * q;
  // Keeps a NaN or an infinity out of i0sum, which later reflections could not repair.
  if (!all_finite({theta, iint, inv_a, lor, pol, ext_um, y, text, i0q, per_area})) {
    write_records(d.out, unusable, {h, k, l, theta, iint, f, "   no finite I0 estimate"});
    return;
  }
  // There is no lower limit on |F| here beyond rc.absent, unlike the reader in scans/cad4.cpp.
  d.i0sum += per_area;
  ++d.nref;
  // The widths belong to the two headings written in hasyl4; a change to one needs the same change
  // in the other.
  static const Layout row_file{
      "' ',3I3,F8.3,2X,F10.0,F10.2,2F7.3,F7.2,F8.1,F8.3,F8.2,E10.2"};
  static const Layout row_list{
      "' ',3I3,F8.3,2X,F10.0,F10.2,2F7.3,F7.2,F8.2,F7.3,F7.2,E10.2"};
  write_records(d.out, kind == RowKind::file ? row_file : row_list,
                {h, k, l, theta, iint, f, inv_a, lor, pol, ext_um, y, text, i0q});
}

// The filter factor of a primary block by its filter code; other codes
// keep the factor of the block before.
void filter_factor(const Beam& beam, int code, float& factor) {
  // The code is a sum of 1, 2 and 4 for the first, second and third filter: 5 = 1 + 4 gives f1 *
  // f3.
  switch (code) {
    case 0: factor = 1.0f; break;
    case 1: factor = beam.f1; break;
    case 2: factor = beam.f2; break;
    case 3: factor = beam.f1 * beam.f2; break;
    case 4: factor = beam.f3; break;
    case 5: factor = beam.f1 * beam.f3; break;
    case 6: factor = beam.f2 * beam.f3; break;
    case 7: factor = beam.f1 * beam.f2 * beam.f3; break;
    default: break;
  }
}

void read_data_file(intensity_data& d, PrimarySums& sums, const ReferenceConstants& rc) {
  std::vector<std::string> keys;
  Beam beam;
  if (!read_deck_records(d, keys, beam)) return;
  const std::string primary_key = reflection_key(d.hp, d.kp, d.lp);

  float factor = 0;        // filter factor, kept from block to block
  int n_last = 0;          // points of the last primary block read
  float left = 0, right = 0;
  int nends = 0;           // blocks whose end values entered the sums
  std::string rec;
  while (next_scan_record(d.scan, rec, 32)) {
    const std::size_t first = d.scan.position();
    // A monitor value from the deck takes precedence: the filter block is looked at only while mon
    // is 0.
    if (beam.mon == 0.0f && rec.compare(8, 14, "Filter factors") == 0) {
      d.scan.backspace();
      static const Layout filter{"24X,3F8.3,/,24X,3F8.3,/,/,24X,F8.0"};
      const int st = read_layout(d.scan, filter,
                                 {beam.f1, beam.f2, beam.f3, beam.d1, beam.d2, beam.d3, beam.mon});
      if (st != kReadOk) {
        scan_read_error(d, st, st < 0 ? first : d.scan.position());
        d.errflag = 1;
        return;
      }
      // The file states the dead times in units of 1.0E-6, so 2.000 becomes 2.0E-6. Values from
      // the deck line are used as given.
      beam.d1 *= 1.0E-6f;
      beam.d2 *= 1.0E-6f;
      beam.d3 *= 1.0E-6f;
      continue;
    }
    const std::string_view key = std::string_view(rec).substr(0, 12);
    // Tested before the list, so a primary that is also named there is still handled as the
    // primary.
    const bool primary = key == primary_key;
    if (!primary && std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    d.scan.backspace();
    Block b;
    std::size_t bad = 0;
    const int st = read_block(d, primary, b, bad);
    if (st != kReadOk) {
      scan_read_error(d, st, st < 0 ? first : bad);
      d.errflag = 1;
      return;
    }
    if (!primary) {
      // The angle may be stored with a negative sign: -30.4 gives theta = 15.2.
      const float tth = std::fabs(b.tth);
      reference_reflection(d, RowKind::file, b.h, b.k, b.l, tth / 2.0f, b.p, b.iint, rc);
      if (d.errflag == 1) return;
      continue;
    }
    // Set before the range test, so a block outside the psi range still determines the number of
    // points and the scale of the background.
    n_last = b.n;
    beam.sc = b.sc;
    if (!in_psi_range(d, b.psi)) continue;
    filter_factor(beam, b.fcode, factor);
    if (b.n >= 1) {
      const auto last = static_cast<std::size_t>(b.n - 1);
      float v1 = 0, vn = 0;
      // Both ends must be valid before either is added, because left and right share the one
      // divisor nends.
      if (corrected_rate(beam, b.t, factor, b.counts[0], b.monitor[0], v1) &&
          corrected_rate(beam, b.t, factor, b.counts[last], b.monitor[last], vn)) {
        left += v1;
        right += vn;
        ++nends;
      } else {
        scan_record_warning(d, first,
                            "has no dead-time or monitor corrected end counts: "
                            "they do not enter the background");
      }
    }
    // The point is stored even when its end counts were refused.
    store_primary_point(d, d, sums, b.psi, b.iint, b.sig);
  }
  if (d.nobs == 0) {
    d.has_scan = 0;
    return;
  }
  // Reported only: the profile keeps the file's integrated intensities.
  if (nends > 0) {
    // End sums 300 and 360 from 3 blocks, 41 points and sc = 0.5 give 300 * 41 / 3 * 0.5 = 2050.
    d.background = std::fmin(left, right) * static_cast<float>(n_last) /
                   static_cast<float>(nends) * beam.sc;
  }
  // The negated test also turns a NaN into 0.
  if (!(d.background >= 0.0f)) d.background = 0.0f;
}

void read_list(intensity_data& d, PrimarySums& sums, const ReferenceConstants& rc) {
  ListEntry e;
  while (next_reference_entry(d, d, d, sums, e, true)) {
    reference_reflection(d, RowKind::list, e.h, e.k, e.l, e.theta, e.p, e.value, rc);
    if (d.errflag == 1) return;
  }
}

}  // namespace

void hasyl4(intensity_data& d) {
  start_measured_scan(d);
  PrimarySums sums;
  const ReferenceConstants rc = reference_constants(d, false);
  if (!rc.ok) d.errflag = 1;
  if (d.ext != "obs") {
    static const Layout head{
        "/,'   h  k  l',3X,'theta',5X,'I*omega',5X,'   fc',3X,'  A*',3X,'   L',4X,'  p',1X,"
        "'ext-len',2X,'y-prim','   t-ext',6X,'I0*q',/"};
    write_records(d.out, head, {});
    read_data_file(d, sums, rc);
  } else {
    static const Layout head{
        "/,'   h  k  l',3X,'theta',5X,'I*omega',5X,'   fc',3X,'  A*',3X,'   L',4X,'  p',1X,"
        "'ext-len',1X,'y-prim',2X,'t-ext',6X,'I0*q',/"};
    write_records(d.out, head, {});
    read_list(d, sums, rc);
  }
  // After an error the message is already out, and the sums are incomplete.
  if (d.errflag == 1) return;
  finish_measured_scan(d, d, d, sums, " The scan file is missing,or", false);
}

}  // namespace talvo
