#include "kernel/fcalc1_n.h"

#include <algorithm>
#include <cmath>

#include "kernel/structure_sums.h"

namespace talvo {

void fcalc1_n(intensity_data& d, int h, int k, int l, float& fbetr, float& phase) {
  const int nat = structure_sums(d, h, k, l, SumsFor::neutron);
  if (nat < 0) return;

  const int ntypes = static_cast<int>(std::min<std::size_t>(
      d.fjs.size(), static_cast<std::size_t>(std::max(d.ntypes, 0))));
  const float* c_sum = d.sf_c.data();
  const float* s_sum = d.sf_s.data();
  float a = 0.0f;
  float b = 0.0f;
  const bool complete = d.icent == 2;
  for (int n = 0; n < nat; ++n) {
    // Type numbers outside 1 ... ntypes are refused by the deck reader;
    // such an atom would contribute nothing here.
    const float type = d.fnr[n];
    if (!(type >= 1.0f && type < static_cast<float>(ntypes) + 1.0f)) continue;
    const int j = static_cast<int>(type) - 1;
    const float w = d.afact[n];
    const float bj = d.fjs[j];
    a += w * bj * c_sum[n];
    if (complete) b += w * bj * s_sum[n];
  }
  const float f = std::sqrt(a * a + b * b);
  const float p = structure_phase(a, b);
  if (!structure_factor_finite(d, h, k, l, f, p)) return;
  fbetr = f;
  d.b000 = b;
  phase = p;
}

}  // namespace talvo
