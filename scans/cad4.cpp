/*
 * Turns the measured data of a tube run into psi-scan points of the primary and I0 estimates from
 * reference reflections. Depending on the file name's ending, the entries come from a free list or
 * from a fixed-column file whose block headers are recognised, backed up over and read again with
 * the full layout. Both ways end in reference_reflection, which adds to d.i0sum and d.nref. Psi
 * points go through store_primary_point, and their end counts give a constant background that is
 * subtracted once the whole file is read. errflag carries a failure up through the callers, and
 * the closing step is then left out.
 */
#include "scans/cad4.h"
#include "kernel/angle_constants.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/absor1.h"
#include "kernel/fcalc1.h"
#include "scans/measured_scan.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

constexpr float kSixtieth = 1.0f / 60.0f;   // counts per minute to per second
constexpr float kCounter = 16.48f;          // counter scale of the diffractometer


// One reference reflection: integrated intensity iomega at the Bragg angle
// theta (degrees).  Lists the reflection and adds its I0 estimate when
// |F| >= 2.  Sets errflag on a structure-factor error.
void reference_reflection(intensity_data& d, int h, int k, int l, float theta, float iomega,
                          const ReferenceConstants& rc) {
  const float tbar = rc.tbar;
  const float tr = theta * kDegToRadF;
  const float lor = 1.0f / std::sin(2.0f * tr);
  const float c2 = std::cos(2.0f * tr);
  // Weights of the two polarisation components: c2 squared and monoK, over 1 + monoK. With monoK =
  // 1 and 2 theta = 60 degrees this is (0.25 + 1) / 2 = 0.625.
  const float pol = (c2 * c2 + d.monoK) / (1.0f + d.monoK);
  const float s = std::sin(tr) / d.lam1;
  float f = 0;
  float phase = 0;
  fcalc1(d, h, k, l, s, f, phase);
  if (d.errflag == 1) return;

  static const Layout unusable{"' ',3I3,F8.3,2F10.2,A"};
  // Has to come before the divisions by f below.
  if (f < rc.absent) {
    write_records(d.out, unusable, {h, k, l, theta, iomega, f, "   F = 0: no I0 estimate"});
    return;
  }
  // From mur = 31.5 on no absorption factor is computed and the listing shows 1.
  const float astar = d.mur < 31.5f ? absor1(d.mur, theta) : 1.0f;

  // The two polarisation components of the monochromated beam.
  const float e1 = 1.0f / (d.extc * f);
  float y1 = component_extinction(d, e1, theta, tbar);
  y1 = d.monoK * y1;
  // The second component's length is greater by 1 / |cos 2 theta|; its weight c2 * c2 enters after
  // the extinction is evaluated. Dividing by the sum of the weights makes y a weighted mean of the
  // two.
  const float e2 = (1.0f / std::fabs(c2)) / (d.extc * f);
  float y2 = component_extinction(d, e2, theta, tbar);
  y2 = c2 * c2 * y2;
  const float y = (y1 + y2) / (c2 * c2 + d.monoK);

  const float ext = 1.0f / (d.extc * f * std::sqrt(pol));
  const float q = block_ratio_q(d, tbar);
  // The factor 1.0E-8 takes the wavelength from Angstrom to cm, the unit of ext and tbar, so kk
  // has no dimension.
  const float kk = (d.lam1 * 1.0E-8f * lor / ext) * (tbar * y) / ext;
  const float i0q = (iomega * astar) / (q * kRadToDegF * kk * 1.5f);
  const float per_area = i0q / d.xsect;

  const float inv_a = 1.0f / astar;
  const float ext_um = ext * 1.0E4f;
  const float text = tbar * y * 1.0E4f * q;
  // Must precede the sum: a single NaN or infinity would spoil i0sum for the whole run. Theta = 0,
  // for example, makes lor infinite.
  if (!all_finite({theta, iomega, inv_a, lor, pol, ext_um, y, text, i0q, per_area})) {
    write_records(d.out, unusable, {h, k, l, theta, iomega, f, "   no finite I0 estimate"});
    return;
  }
  // A weaker reflection still gets its row below but does not count in the mean.
  if (f >= 2.0f) {
    d.i0sum += per_area;
    ++d.nref;
  }
  static const Layout row{"' ',3I3,F8.3,2F10.2,F8.4,2F8.2,F8.2,F10.4,F10.2,E10.2"};
  write_records(d.out, row, {h, k, l, theta, iomega, f, inv_a, lor, pol, ext_um, y, text, i0q});
}

void read_list(intensity_data& d, PrimarySums& sums, const ReferenceConstants& rc) {
  ListEntry e;
  while (next_reference_entry(d, d, d, sums, e, false)) {
    reference_reflection(d, e.h, e.k, e.l, e.theta, e.value, rc);
    if (d.errflag == 1) return;
  }
}

// A psi-scan point of the primary: the first record with psi, speed code,
// backgrounds and peak, the second with theta, then 96 profile counts.
struct PsiBlock {
  float psi = 0;
  // Speed code: its magnitude divides the counts, a negative sign means that the attenuator was in
  // the beam.
  int n = 0;
  float left = 0, peak = 0, right = 0, theta = 0;
  std::array<float, 96> c{};
};

int read_psi_block(intensity_data& d, PsiBlock& b) {
  static const Layout lay{
      "32X,F7.2,I4,F6.0,F7.0,F6.0,/,10X,F8.3,/,(11X,3F4.0,1X,3F4.0,1X,3F4.0,1X,3F4.0)"};
  // The places refer to the members of b in the order of the layout. The last group of the layout
  // repeats with 12 counts a record, so the 96 counts take 8 records after the two heading ones.
  std::vector<Ref> places{b.psi, b.n, b.left, b.peak, b.right, b.theta};
  for (float& v : b.c) places.emplace_back(v);
  return read_layout(d.scan, lay, places);
}

// First and last profile counts as rates, summed over the accepted points. They are still per
// minute; read_data_file applies kSixtieth.
struct EndSums {
  float left = 0, right = 0;
};

void psi_point(intensity_data& d, PrimarySums& sums, EndSums& ends, const PsiBlock& b,
               std::size_t first_record) {
  if (!in_psi_range(d, b.psi)) return;
  // The code is a divisor in both branches below.
  if (b.n == 0) {
    scan_record_warning(d, first_record, "has the speed code 0: the point is skipped");
    return;
  }
  float s = 0;
  for (float v : b.c) s += v;
  const float c1 = b.c.front();
  const float c96 = b.c.back();
  // 48 * (c1 + c96) is 96 steps at the mean of the two end counts. With c1 = 2, c96 = 4 and s =
  // 337 the root is sqrt(288 + 337) = 25.
  const float root = std::sqrt(48.0f * (c1 + c96) + s);
  float value = 0, left = 0, right = 0, error = 0;
  if (b.n > 0) {
    const float n = static_cast<float>(b.n);
    // s = 600 at n = 4 gives 16.48 * 600 / 60 / 4 = 41.2.
    value = kCounter * s * kSixtieth / n;
    left = kCounter * c1 / n;
    right = kCounter * c96 / n;
    error = kSixtieth * kCounter * root / n;
  } else {
    // The attenuator was in the beam.
    const float m = static_cast<float>(std::abs(b.n));
    value = d.attfac * kSixtieth * (kCounter * s / m);
    left = kCounter * c1 * d.attfac / m;
    right = kCounter * c96 * d.attfac / m;
    error = (kCounter * root / m) * d.attfac * kSixtieth;
  }
  store_primary_point(d, d, sums, b.psi, value, error);
  ends.left += left;
  ends.right += right;
}

void read_data_file(intensity_data& d, PrimarySums& sums, const ReferenceConstants& rc) {
  EndSums ends;
  std::string rec;
  while (next_scan_record(d.scan, rec, 32)) {
    // Block headers carry the stars in columns 31 and 32; other records are passed over.
    if (rec.compare(30, 2, "**") != 0) continue;
    // Number of the header record, kept for messages because the reads below move the position.
    const std::size_t first = d.scan.position();
    int h = 0, k = 0, l = 0;
    static const Layout indices{"10X,3I5"};
    if (read_layout_text(rec, indices, {h, k, l}) != kReadOk) {
      scan_record_warning(d, first, "has unreadable indices: the block is skipped");
      continue;
    }
    if (h == d.hp && k == d.kp && l == d.lp) {
      // The header is read again as the first record of the full block layout.
      d.scan.backspace();
      PsiBlock b;
      const int st = read_psi_block(d, b);
      // A damaged block of the primary ends the run, while a damaged reference reflection further
      // down costs only a warning.
      if (st != kReadOk) {
        scan_read_error(d, st, st < 0 ? first : d.scan.position());
        d.errflag = 1;
        return;
      }
      psi_point(d, sums, ends, b, first);
      continue;
    }
    // Only blocks flagged "I" are reference reflections; standards and the
    // rest are passed over unread.
    if (rec[26] != 'I') continue;
    d.scan.backspace();
    std::string flag(1, ' ');
    int n = 0;
    float left = 0, peak = 0, right = 0, theta = 0;
    static const Layout ref{"10X,3I5,1X,A1,13X,I3,F6.0,F7.0,F6.0,/,10X,F8.3"};
    const int st = read_layout(d.scan, ref, {h, k, l, flag, n, left, peak, right, theta});
    // A file that ends inside a reference block closes the loop normally, and what was gathered so
    // far is still evaluated.
    if (st < 0) break;
    if (st > 0) {
      scan_record_warning(d, d.scan.position(), "cannot be read: the reflection is skipped");
      continue;
    }
    if (n == 0) {
      scan_record_warning(d, first, "has the speed code 0: the reflection is skipped");
      continue;
    }
    left *= kSixtieth;
    peak *= kSixtieth;
    right *= kSixtieth;
    // Readings of 6000, 300 and 300 become 100, 5 and 5 per second, so net = 100 - 2 * 10 = 80. At
    // n = 4 iomega is 80 * 16.48 / 4 = 329.6.
    const float net = peak - 2.0f * (left + right);
    const float iomega = n > 0 ? net * kCounter / static_cast<float>(n)
                               : net * (kCounter / static_cast<float>(std::abs(n))) * d.attfac;
    reference_reflection(d, h, k, l, theta, iomega, rc);
    if (d.errflag == 1) return;
  }
  // Without a stored point there is no scan, and the division by nobs below would fail.
  if (d.nobs == 0) {
    d.has_scan = 0;
    return;
  }
  // The constant background: the mean of the smaller end count over the
  // points, spread over the 96 steps of a profile.  Steps without a
  // measurement keep their mark.
  d.background = 96.0f * kSixtieth / static_cast<float>(d.nobs) * std::fmin(ends.left, ends.right);
  for (float& v : d.aintm) {
    if (v < 1.0E20f) v -= d.background;
  }
}

}  // namespace

void cad4(intensity_data& d) {
  static const Layout head{
      "/,'   h  k  l',3X,'theta',3X,'I*omega',5X,'   fc',4X,'  A*',4X,'   L',5X,'  p',1X,"
      "'ext-len',4X,'y-prim',4X,' t-ext',6X,'I0*q',/"};
  write_records(d.out, head, {});
  start_measured_scan(d);
  PrimarySums sums;
  const ReferenceConstants rc = reference_constants(d, false);
  if (!rc.ok) d.errflag = 1;
  if (d.ext == "obs") {
    read_list(d, sums, rc);
  } else {
    read_data_file(d, sums, rc);
  }
  if (d.errflag == 1) return;
  finish_measured_scan(d, d, d, sums, " The scan file is missing, or", true);
}

}  // namespace talvo
