/*
 * Takes the lengths of the matrix columns and the angles between them from dot products, and
 * writes to d.out only after the lengths and their products have passed the check.
 */
#include "driver/ub_report.h"
#include "kernel/angle_constants.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "record/messages.h"
#include "util/record_layout.h"

namespace talvo {

bool ub_report(const intensity_data& d) {
  const auto& u = d.ub;
  // The columns of the matrix as written are the reciprocal axes.
  float as = std::sqrt(u[0] * u[0] + u[3] * u[3] + u[6] * u[6]);
  float bs = std::sqrt(u[1] * u[1] + u[4] * u[4] + u[7] * u[7]);
  float cs = std::sqrt(u[2] * u[2] + u[5] * u[5] + u[8] * u[8]);
  // Zero and NaN fail the comparison; an element of 1e20 is refused too, as its square overflows a
  // float and makes the length infinite.
  const auto axis = [](float len) { return len > 0 && std::isfinite(len); };
  // The products are the divisors of the cosines below, so they are tested before any angle is
  // formed.
  if (!axis(as) || !axis(bs) || !axis(cs) || !axis(as * bs) || !axis(as * cs) ||
      !axis(bs * cs)) {
    deck_message(d, "a column of the ub-matrix has zero or unbounded length: check the "
                    "ub-matrix lines of the input-file");
    return false;
  }
  // Two columns (nearly) parallel can give a cosine a rounding beyond 1.
  const auto angle = [](float cosine) {
    return std::acos(std::clamp(cosine, -1.0f, 1.0f)) * kRadToDegF;
  };
  // Angle between the second and third columns; perpendicular columns give cosine 0 and so 90
  // degrees.
  float als = angle((u[2] * u[1] + u[5] * u[4] + u[8] * u[7]) / (bs * cs));
  float bes = angle((u[2] * u[0] + u[5] * u[3] + u[8] * u[6]) / (as * cs));
  float gas = angle((u[1] * u[0] + u[4] * u[3] + u[7] * u[6]) / (as * bs));
  static const Layout matrix{"/,' UB-matrix:',/,(3F12.6)"};
  // The group of three repeats, so u[0] to u[2] make the first printed row.
  write_records(d.out, matrix, {std::span<const float>(u)});
  static const Layout cell{
      "/,' Reciprocal lattice constants calculated from the ','UB-matrix',/,3F10.4,2X,3F10.2"};
  write_records(d.out, cell, {as, bs, cs, als, bes, gas});
  return true;
}

}  // namespace talvo
