// DIR/map.html (--html of plan and of map of a finished plan): the
// interactive page of a plan.  The map of the calculated intensity over psi
// and energy on the grey scale of map.ps (reduced to at most 600 x 300
// cells), the event-free windows shaded and listed, the primary's intensity
// over the energy in a chart that zooms; no network, no external address.
#pragma once

#include <string>

#include "planning/plan_map.h"

namespace talvo::sweep {

// The page's data as JSON: {"kind": "psi-energy map", "primary_reflection",
// "energies", "primary_intensity", "map": {"psi_from", "psi_to",
// "energy_from", "energy_to", "psi_steps", "psi_cells", "energy_cells",
// "grey", "level"}, "windows": the table of windows.csv}.  "grey" and
// "level" hold one byte a cell (base64, rows from the lowest energy up): the
// grey of map.ps and the cell's level on the scale (0: 1/10 of the primary
// or less, 255: 10 times or more, else 1 + 253 t).
std::string plan_page_data(const PlanPage& page, const std::string& windows_csv);

// The text of map.html from the page and the text of windows.csv.
std::string plan_html_text(const PlanPage& page, const std::string& windows_csv);

// Writes DIR/map.html whole (through a temporary name) from the page and
// DIR/windows.csv; 0 or the error number.
int write_plan_html(const std::string& path, const PlanPage& page, const std::string& windows_csv);

}  // namespace talvo::sweep
