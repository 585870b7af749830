// PDF and PNG pictures of a PostScript file, made by Ghostscript (gs) run
// as a subprocess.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace talvo {

// The outcome of a conversion: message is "" on success, else one line;
// unwritten names each requested file that was not written, with the cause.
struct Conversion {
  std::string message;
  std::vector<std::pair<std::string, std::string>> unwritten;   // (path, cause)
};

// Writes the PostScript file ps_path also as PDF and/or PNG (150 dpi, its
// first page) beside it:
// the same name with ".pdf" and ".png" in place of its extension.  A page
// drawn turned by 90 degrees on A4 (the psi-scan plot) comes out landscape,
// the right way up.  Returns "" on success, else one line saying what went
// wrong (Ghostscript missing, or its first complaint).  Ghostscript writes
// under a temporary name beside the file; its exit status and the end of the
// file it wrote (the PDF's %%EOF, the PNG's IEND chunk) are checked before
// the file gets its name, so that a file cut short is never left.
std::string convert_postscript(const std::string& ps_path, bool pdf, bool png);
Conversion convert_postscript_files(const std::string& ps_path, bool pdf, bool png);

}  // namespace talvo
