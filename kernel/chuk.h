// Primary-extinction factor of a mosaic block.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Fills the run's extinction table d.yext from the built-in data.
void chuk1(intensity_data& d);

// y(x, theta): x is the block radius over the extinction length, theta the
// Bragg angle in degrees; bilinear in the table (x 0 ... 30, theta
// 0 ... 90).  For x >= 30 the value falls off as 1/x from the row x = 30
// (y(30, theta) 30/x), as the table's last rows do.  x < 0 counts as 0, theta
// is held in 0 ... 90, NaN gives NaN.  Fills the table first if chuk1 has not.
void chuk(intensity_data& d, float x, float theta, float& y);

}  // namespace talvo
