// Primary-extinction factor of a mosaic block.
#pragma once

#include <array>

#include "kernel/tables/extinction.h"
#include "record/intensity_data.h"

namespace talvo {

// Thread safety: chuk1, extinction_factor and chuk read only the built-in
// table and may be called from any number of threads.

// The extinction table, ready at the start of the run: the built-in data
// (constant, read-only), row i at x = i/10 in ascending x.
const std::array<ExtinctionRow, 301>& chuk1();

// y(x, theta): x is the block radius over the extinction length, theta the
// Bragg angle in degrees; bilinear in the built-in table (x 0 ... 30, theta
// 0 ... 90).  For x >= 30 the value falls off as 1/x from the row x = 30
// (y(30, theta) 30/x), as the table's last rows do.  x < 0 counts as 0, theta
// is held in 0 ... 90, NaN gives NaN.
float extinction_factor(float x, float theta);

// The same into y; d is not touched.
void chuk(const intensity_data& d, float x, float theta, float& y);

}  // namespace talvo
