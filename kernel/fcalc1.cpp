#include "kernel/fcalc1.h"

#include "kernel/f0.h"
#include "kernel/structure_sums.h"

namespace talvo {

void fcalc1(intensity_data& d, int h, int k, int l, float stl, float& fbetr, float& phase) {
  if (stl > 6.0f) {
    fbetr = 0.0f;
    phase = 0.0f;
    return;
  }
  const int nat = structure_sums(d, h, k, l, SumsFor::xray);
  if (nat < 0) return;

  // f0 + f' once per type; a negative sum scatters nothing.
  const int ntypes = type_count(d);
  for (int j = 0; j < ntypes; ++j) {
    const float f = f0(d.formfa[j], stl) + d.fjs[j];
    d.sf_ff[j] = f < 0.0f ? 0.0f : f;
  }

  const float* c_sum = d.sf_c.data();
  const float* s_sum = d.sf_s.data();
  float a = 0.0f;
  float b = 0.0f;
  const bool complete = d.icent == 2;
  for (int n = 0; n < nat; ++n) {
    const int j = atom_type_index(d, n, ntypes);
    if (j < 0) continue;
    const float w = d.afact[n];
    const float ff = d.sf_ff[j];
    const float f2 = d.fj2s[j];
    if (complete) {
      a += w * (ff * c_sum[n] - f2 * s_sum[n]);
      b += w * (f2 * c_sum[n] + ff * s_sum[n]);
    } else {
      a += w * ff * c_sum[n];
      b += w * f2 * c_sum[n];
    }
  }
  store_structure_factor(d, h, k, l, a, b, fbetr, phase);
}

}  // namespace talvo
