#include "kernel/fcalc1_n.h"

#include <algorithm>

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
    const int j = atom_type_index(d, n, ntypes);
    if (j < 0) continue;
    const float w = d.afact[n];
    const float bj = d.fjs[j];
    a += w * bj * c_sum[n];
    if (complete) b += w * bj * s_sum[n];
  }
  store_structure_factor(d, h, k, l, a, b, fbetr, phase);
}

}  // namespace talvo
