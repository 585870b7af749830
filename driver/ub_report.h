// The orientation matrix as read, with the reciprocal cell it implies.
#pragma once

#include "driver/intensity_data.h"

namespace talvo {

void ub_report(intensity_data& d);

}  // namespace talvo
