// The page of the peak indexing: the measured psi-scan with its background,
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
#include "record/intensity_data.h"

namespace talvo {

struct PagePoints {
  std::vector<double> psi, value, background;
};

// Writes the page to path, complete under its name or not at all; returns 0
// or the error number (errno) that kept it from being written.  The
// record's plot unit is borrowed and given back, and the listing sees
// nothing of the drawing.  The title and the primary come from the record.
int write_peaks_page(intensity_data& d, const std::string& path, const PeakIndexing& r,
                     const PagePoints& points);

}  // namespace talvo
