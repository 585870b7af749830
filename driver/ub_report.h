// The orientation matrix as read, with the reciprocal cell it implies.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// Prints the matrix and the reciprocal lattice constants of its columns.
// false (with a message, nothing else printed) when a column has no finite,
// non-zero length: such a matrix has no reciprocal axes.
bool ub_report(const intensity_data& d);

}  // namespace talvo
