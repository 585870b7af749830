// Warnings drawn on a page of talvo-sweep: in red above the page's title,
// in lines short enough for the plot routines' texts.
#pragma once

#include <string>
#include <vector>

#include "plot/ps_page.h"

namespace talvo::sweep {

// Text cut into lines of at most width characters at its spaces, the
// lines after the first indented.
std::vector<std::string> wrapped(const std::string& text, std::size_t width);

// Each note as "Warning: ...", the first one highest, the last line at y
// (cm) from x on; at most six lines, the last cut with "..." when more would
// follow.  Leaves pen 0 and the font Times-Bold of 0.5 cm.
void draw_page_notes(PsPage& ps, float x, float y, const std::vector<std::string>& notes);

// The lines of a warnings file (warnings.txt), nothing where there is none.
std::vector<std::string> read_notes(const std::string& path);

}  // namespace talvo::sweep
