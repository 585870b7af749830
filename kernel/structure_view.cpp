/*
 * Scans the X-ray types for a nonzero fpp; without types, the answer is false.
 */
#include "kernel/structure_view.h"

namespace talvo {

bool view_has_dispersion_imaginary(const StructureView& v) {
  for (int j = 0; j < v.xray_types; ++j) {
    if (v.types[static_cast<std::size_t>(j)].fpp != 0.0f) return true;
  }
  return false;
}

}  // namespace talvo
