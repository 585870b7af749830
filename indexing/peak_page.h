// The page of the peak indexing: the measured psi-scan with its background
// and the calculated one moved by the fitted offset over it, on an intensity
// axis with numbers,
// every measured feature labelled by the secondary and coupling indices of
// its strongest event ("?" where no event explains it), and ticks at the
// expected places of the calculated events that no feature shows.  Its title
// names the sample (the deck's title) and the primary reflection.  A
// separate PostScript file, drawn with the plot routines of the psi-scan
// plot.
#pragma once

#include <string>
#include <vector>

#include "indexing/peak_indexing.h"
#include "indexing/refinement.h"

namespace talvo {

struct PagePoints {
  std::vector<double> psi, value, background;
  // The calculated profile on its own psi scale (empty: none drawn).
  std::vector<double> calculated_psi, calculated;
};

// What the title of the page names: the sample (the deck's own title, as
// the deck gives it) and the primary reflection.
struct PeakPageHeading {
  std::string sample;
  int hp = 0, kp = 0, lp = 0;
};

// Writes the page to path, complete under its name or not at all; returns 0
// or the error number (errno) that kept it from being written.  With a
// refinement (not null) whose values cannot be trusted, the caption says so
// in red, with the number of doubts the report gives.
// Thread safety: draws on a page of its own; threads may write pages to
// different paths at once.
int write_peaks_page(const std::string& path, const PeakPageHeading& heading,
                     const PeakIndexing& r, const PagePoints& points, const Refinement* refined = nullptr);

}  // namespace talvo
