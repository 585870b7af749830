// The two tables of talvo --dynamical from the scan's arrays:
// BASE.dynamical.csv (one line per psi of the refined grid) and
// BASE.dynamical_beams.csv (one line per secondary beam and psi);
// docs/dynamical.md gives their columns.
#pragma once

#include <string>

#include "record/run_results.h"

namespace talvo {

// The text of BASE.dynamical.csv, its header line first.
std::string dynamical_csv(const DynamicalArrays& a);

// The text of BASE.dynamical_beams.csv, its header line first.
std::string dynamical_beams_csv(const DynamicalArrays& a);

}  // namespace talvo
