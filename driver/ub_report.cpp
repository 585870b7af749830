#include "driver/ub_report.h"

#include <cmath>
#include <span>

#include "util/record_layout.h"

namespace talvo {

void ub_report(intensity_data& d) {
  const auto& u = d.ub;
  // The columns of the matrix as written are the reciprocal axes.
  float as = std::sqrt(u[0] * u[0] + u[3] * u[3] + u[6] * u[6]);
  float bs = std::sqrt(u[1] * u[1] + u[4] * u[4] + u[7] * u[7]);
  float cs = std::sqrt(u[2] * u[2] + u[5] * u[5] + u[8] * u[8]);
  constexpr float kRadToDeg = 57.2957802f;
  float als = std::acos((u[2] * u[1] + u[5] * u[4] + u[8] * u[7]) / (bs * cs)) * kRadToDeg;
  float bes = std::acos((u[2] * u[0] + u[5] * u[3] + u[8] * u[6]) / (as * cs)) * kRadToDeg;
  float gas = std::acos((u[1] * u[0] + u[4] * u[3] + u[7] * u[6]) / (as * bs)) * kRadToDeg;
  static const Layout matrix{"/,' UB-matrix:',/,(3F12.6)"};
  write_records(d.out, matrix, {std::span<const float>(u)});
  static const Layout cell{
      "/,' Reciprocal lattice constants calculated from the ','UB-matrix',/,3F10.4,2X,3F10.2"};
  write_records(d.out, cell, {as, bs, cs, als, bes, gas});
}

}  // namespace talvo
