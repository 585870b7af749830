/*
 * Derives the density from the summed atomic weights and the cell volume; unlike mue, it stops at
 * the first type without a weight, because a partial sum would give too low a density.
 */
#include <algorithm>

#include "kernel/mue.h"
#include "kernel/tables/atomic_weights.h"
#include "util/record_layout.h"

namespace talvo {

void mue_n(const intensity_data& d, float v, int ntypes, float& rho) {
  static const Layout kNoWeight{"' The atomic weight is not known for the atomic number ',I3"};
  float sum = 0.0f;
  const int n = std::min({ntypes, static_cast<int>(d.nor.size()), static_cast<int>(d.anz.size())});
  for (int j = 0; j < n; ++j) {
    const int z = d.nor[j];
    if (z < 1 || z > 92) {
      write_records(d.out, kNoWeight, {z});
      rho = 0.0f;
      return;
    }
    sum += kAtomicWeights[z - 1] * d.anz[j];
  }
  rho = 10.0f * sum / (6.02257f * v);
}

}  // namespace talvo
