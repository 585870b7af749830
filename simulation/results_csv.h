// Machine-readable results beside the profile file (--csv): the events of
// the pass listings and the calculated and measured scan as CSV tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "record/intensity_data.h"

namespace talvo {

// The header of BASE.events.csv.
extern const char* const kEventsCsvHeader;

// The rows the listing of the wavelength pass just ended listed (none when
// drumin is not positive), in the values it prints; the run appends them to
// d.results.events and the pass's 360-degree count nev360 to events_found.
// Pure; safe from any thread.
std::vector<ListedEvent> listed_events(const intensity_data& d);

// The triplet phase (degrees, in (-180, 180]) of an event: the invariant
// phi(-Hp) + phi(Hs) + phi(Hp - Hs), taken as phis + phic - phip from the
// listed phases.
float triplet_phase(const ListedEvent& e);

// Appends the record of BASE.events.csv of one listed event, without its
// line end.
void append_event_csv_row(std::string& out, const ListedEvent& e);

// The text of BASE.events.csv.
std::string events_csv(const RunOutput& d);

// Writes the records of BASE.scan.csv (psi, calculated, measured: empty
// where nothing was measured) to f.
void write_scan_csv(const intensity_data& d, std::FILE* f);

// The values of the records of BASE.scan.csv.
ScanArrays scan_arrays(const intensity_data& d);

// Writes BASE.events.csv and BASE.scan.csv (BASE from output_base) after
// the profile file, each complete under its name or not at all; what became
// of each, for note_output_file.
std::vector<OutputOutcome> write_results_csv(const intensity_data& d, const std::string& base);

}  // namespace talvo
