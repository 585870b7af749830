// Psi offset between the diffractometer's zero and the reference direction.
#pragma once

#include <array>

#include "record/intensity_data.h"

namespace talvo {

// Sets d.psid (degrees, -180 ... 180) from the reference direction
// (r1, r2, r3) in reciprocal-lattice components, the primary reflection
// d.hp, d.kp, d.lp and the orientation matrix ub (row by row).  When the
// scattering vector or the reference direction has no length (primary 0 0 0,
// singular matrix, zero direction) there is no offset: d.psid = 0.
// Thread safety: psi_offset is a pure function; upsi writes d.psid.
void upsi(intensity_data& d, float r1, float r2, float r3, const std::array<float, 9>& ub);

// The offset itself for the primary reflection hp kp lp.
float psi_offset(int hp, int kp, int lp, float r1, float r2, float r3,
                 const std::array<float, 9>& ub);

}  // namespace talvo
