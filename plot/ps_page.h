// The page a drawing routine draws on: the plot file, the listing that
// hears of a label too large for its field, and the listing threshold the
// legend of the psi-scan plot prints.  The psi-scan plot of a run borrows
// its page from the run record (plot/uplot.h); the peak page and the maps
// of talvo-sweep draw on pages of their own, without a run record.
#pragma once

#include <cstdio>

#include "util/output_file.h"

namespace talvo {

struct PsPage {
  // The PostScript stream (unit 7); nullptr before the page is opened and
  // once it has ended: then nothing is written.
  std::FILE* plot = nullptr;
  // The file whose stream plot is, committed under its name by its owner
  // after the end of the page; nullptr: the stream is closed at the end.
  OutputFile* file = nullptr;
  // True once the page has been drawn to its end (plot(..., 999)) on file.
  bool finished = false;
  // Where "the number is to large" goes; nullptr: nowhere.
  std::FILE* listing = nullptr;
  // The listing threshold the legend prints (symbo1).
  float drumin = 0.0f;
};

// A page on the open file f: the page's stream is f's, and its end leaves
// the file open for f's commit.
inline PsPage page_on(OutputFile& f, std::FILE* listing = nullptr) {
  PsPage page;
  page.plot = f.file();
  page.file = &f;
  page.listing = listing;
  return page;
}

}  // namespace talvo
