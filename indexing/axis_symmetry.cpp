#include "indexing/axis_symmetry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvo {

int primary_axis_fold(const DeckAsRead& d) {
  const std::array<long, 3> h = {d.hp, d.kp, d.lp};
  if (h[0] == 0 && h[1] == 0 && h[2] == 0) return 1;
  const int held = std::clamp(d.ns, 0, static_cast<int>(d.ops.size()));
  int fold = 0;
  for (int n = 0; n < held; ++n) {
    // The rotation as whole numbers; indices transform as h'(k) = sum_j h(j) c(j,k).
    long c[3][3];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) c[j][k] = std::lround(d.ops[static_cast<std::size_t>(n)].c[j][k]);
    }
    const long det = c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                     c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                     c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
    std::array<long, 3> image{};
    for (int k = 0; k < 3; ++k) image[k] = h[0] * c[0][k] + h[1] * c[1][k] + h[2] * c[2][k];
    const bool fixed = image == h;
    const bool reversed = image[0] == -h[0] && image[1] == -h[1] && image[2] == -h[2];
    // The operator itself, or (centrosymmetric group) its negative, which
    // is proper where the operator is not and turns h into -(h c).
    if (det == 1 && fixed) ++fold;
    if (d.icent == 1 && det == -1 && reversed) ++fold;
  }
  return fold > 0 ? fold : 1;
}

}  // namespace talvo
