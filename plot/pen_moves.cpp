// Pen moves, lines and the end of the page.
#include <cstdio>

#include "plot/primitives.h"
#include "plot/ps_record.h"
#include "util/record_layout.h"

namespace talvo {

void plot(PsPage& page, float x, float y, int ipen) {
  if (page.plot == nullptr) return;
  const float k = kPointsPerCm;
  if (ipen == 3 || ipen == 2) {
    // A line is stroked at once, so the next drawing starts with a move.
    put_point(page, k * x, k * y, 8, ipen == 3 ? " m" : " l st ");
  } else if (ipen == 999) {
    static const Layout lay{"A8"};
    write_records(page.plot, lay, {"showpage"});
    // The end of the file: nothing may follow the page.  The page's file
    // is complete now; its owner gives it its name.
    if (page.file != nullptr && page.file->file() == page.plot) {
      std::fflush(page.plot);
      page.finished = true;
    } else {
      std::fclose(page.plot);
    }
    page.plot = nullptr;
  }
}

}  // namespace talvo
