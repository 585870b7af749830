/*
 * Reads a neutron reflection list in one pass, storing the points of the primary and turning each
 * other record into an I0 estimate. The constants from F(000) are computed once before the loop,
 * and the single record d serves as input, measured values and deck alike. Estimates accumulate in
 * i0sum and nref, which start_measured_scan must have cleared first.
 */
#include "scans/neutron.h"
#include "kernel/angle_constants.h"

#include <cmath>

#include "kernel/fcalc1_n.h"
#include "scans/measured_scan.h"
#include "util/all_finite.h"
#include "util/record_layout.h"

namespace talvo {

namespace {


void reference_reflection(intensity_data& d, int h, int k, int l, float theta, float value,
                          const ReferenceConstants& rc) {
  const float tbar = rc.tbar;
  const float tr = theta * kDegToRadF;
  float f = 0;
  float phase = 0;
  fcalc1_n(d, h, k, l, f, phase);
  if (d.errflag == 1) return;
  static const Layout unusable{"' ',3I3,F8.3,F10.0,F10.2,A"};
  // Tested before the division by f below, which would otherwise give a meaningless extinction
  // length.
  if (f < rc.absent) {
    write_records(d.out, unusable, {h, k, l, theta, value, f, "   F = 0: no I0 estimate"});
    return;
  }
  // Listed only: the Lorentz factor does not enter the estimate.
  const float lor = 1.0f / std::sin(2.0f * tr);
  const float e = 1.0f / (d.extc * f);
  const float y = component_extinction(d, e, theta, tbar);
  const float q = block_ratio_q(d, tbar);
  // Reflectivity over the extinction-limited path tbar * y, with the wavelength brought to cm.
  const float kk = (d.lam1 * 1.0E-8f / e) * (tbar * y) / e;
  const float per_area = value / (q * kRadToDegF * kk * d.xsect);
  const float i0q = (value * kDegToRadNearestF) / (q * kk);
  const float e_um = e * 1.0E4f;
  const float text = tbar * y * 1.0E4f * q;
  // Must precede the sum, since one infinite or NaN term would spoil i0sum for good; theta = 0,
  // for example, makes lor infinite.
  if (!all_finite({theta, value, lor, e_um, y, text, i0q, per_area})) {
    write_records(d.out, unusable, {h, k, l, theta, value, f, "   no finite I0 estimate"});
    return;
  }
  d.i0sum += per_area;
  ++d.nref;
  static const Layout row{"' ',3I3,F8.3,F10.0,F10.2,2F7.3,F8.2,F8.3,F8.2,E10.2"};
  write_records(d.out, row, {h, k, l, theta, value, f, 1.0f, lor, e_um, y, text, i0q});
}

}  // namespace

void neutron(intensity_data& d) {
  start_measured_scan(d);
  static const Layout head{
      "/,'   h  k  l',3X,'theta',3X,'I*omega',8X,'fc',5X,'A*',6X,'L',1X,'ext-len',2X,"
      "'y-prim',3X,'t-ext',6X,'I0*q',/"};
  write_records(d.out, head, {});
  PrimarySums sums;
  const ReferenceConstants rc = reference_constants(d, true);
  if (!rc.ok) d.errflag = 1;
  ListEntry e;
  while (next_reference_entry(d, d, d, sums, e, false)) {
    reference_reflection(d, e.h, e.k, e.l, e.theta, e.value, rc);
    if (d.errflag == 1) return;
  }
  finish_measured_scan(d, d, d, sums, " The scan file is missing,or", false);
}

}  // namespace talvo
