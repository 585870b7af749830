// Machine-readable results beside the profile file (--csv): the events of
// the pass listings and the calculated and measured scan as CSV tables.
#pragma once

#include <cstdio>
#include <string>

#include "record/intensity_data.h"

namespace talvo {

// The header of BASE.events.csv.
extern const char* const kEventsCsvHeader;

// Called after the listing of a wavelength pass: appends the rows it
// listed to d.results.events and its 360-degree count to events_found.
void gather_listed_events(intensity_data& d);

// The triplet phase (degrees, in (-180, 180]) of an event: the invariant
// phi(-Hp) + phi(Hs) + phi(Hp - Hs), taken as phis + phic - phip from the
// listed phases.
float triplet_phase(const ListedEvent& e);

// Appends the record of BASE.events.csv of one listed event, without its
// line end.
void append_event_csv_row(std::string& out, const ListedEvent& e);

// The text of BASE.events.csv.
std::string events_csv(const intensity_data& d);

// Writes the records of BASE.scan.csv (psi, calculated, measured: empty
// where nothing was measured) to f.
void write_scan_csv(const intensity_data& d, std::FILE* f);

// The values of the records of BASE.scan.csv.
ScanArrays scan_arrays(const intensity_data& d);

// Writes BASE.events.csv and BASE.scan.csv (BASE from output_base) after
// the profile file; records them in d.results.files, or in
// d.results.unwritten where they cannot be written.
void write_results_csv(intensity_data& d, const std::string& base);

}  // namespace talvo
