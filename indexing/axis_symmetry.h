// The symmetry of the psi rotation: a primary reflection on an n-fold axis
// of the crystal sees the same events every 360 / n degrees of psi, so that
// a scan alone cannot tell offsets apart that differ by that period.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// n: the number of proper rotations of the crystal's point group (the
// operators of the space group held, and their negatives for a
// centrosymmetric group) that leave the primary's indices unchanged, by
// the exact whole-number rotation matrices.  1 without operators.
int primary_axis_fold(const DeckAsRead& d);

}  // namespace talvo
