// Absorption correction of a spherical crystal.
#pragma once

namespace talvo {

// A* (>= 1) for mu R = mur and the Bragg angle theta (degrees), bilinear in
// the built-in table (muR 0 ... 31.5, theta 0 ... 90).  Outside the table the
// arguments are held at its border: mur >= 31.5 gives the row muR = 31.5,
// mur < 0 the row 0, theta is held in 0 ... 90.  NaN gives NaN.
// Thread safety: a pure function over the built-in table.
float absor1(float mur, float theta);

}  // namespace talvo
