// PDF and PNG pictures of a PostScript file, made by Ghostscript (gs) run
// as a subprocess.
#pragma once

#include <string>

namespace talvo {

// Writes the PostScript file ps_path also as PDF and/or PNG (150 dpi, its
// first page) beside it:
// the same name with ".pdf" and ".png" in place of its extension.  A page
// drawn turned by 90 degrees on A4 (the psi-scan plot) comes out landscape,
// the right way up.  Returns "" on success, else one line saying what went
// wrong (Ghostscript missing, or its first complaint).
std::string convert_postscript(const std::string& ps_path, bool pdf, bool png);

}  // namespace talvo
