#include "kernel/fcalc1.h"

#include <cmath>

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
    // Type numbers outside 1 ... ntypes are refused by the deck reader;
    // such an atom would contribute nothing here.
    const float type = d.fnr[n];
    if (!(type >= 1.0f && type < static_cast<float>(ntypes) + 1.0f)) continue;
    const int j = static_cast<int>(type) - 1;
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
  const float f = std::sqrt(a * a + b * b);
  const float p = structure_phase(a, b);
  if (!structure_factor_finite(d, h, k, l, f, p)) return;
  fbetr = f;
  d.b000 = b;
  phase = p;
}

}  // namespace talvo
