// BASE.html (--html): the interactive page of a run.  The calculated scan
// with the measured one (zoom and pan), every listed event as a mark whose
// tooltip gives its secondary and coupling reflections, |F| and phases,
// intensities and triplet phase, the table of the peak indexing linked to
// the features of the scan, and the run's summary.
#pragma once

#include <string>

#include "record/intensity_data.h"

namespace talvo {

// The data of the page as JSON: {"kind": "psi-scan", "title", "scan":
// {"psi", "calculated", "measured"}, "events": the table of BASE.events.csv,
// "peaks": the table of BASE.peaks.csv or null, "summary": BASE.json,
// and with --dynamical "dynamical": {"psi", "r_sigma", "r_pi", "r_beam",
// "r_averaged"} (microradians, null where not computed)}.
// The numbers are the text of the CSV files.
std::string scan_page_data(const intensity_data& d);

// The page's whole text (self-contained: script and data inline).
std::string scan_page_text(const intensity_data& d);

// Writes the page to path after the run's other outputs, complete under its
// name or not at all; returns 0 or the error number (errno) that kept it
// from being written (the caller notes it among the run's files).
int write_scan_page(const intensity_data& d, const std::string& path);

}  // namespace talvo
