// Pen moves, lines and the end of the page.
#include <cstdio>

#include "plot/primitives.h"
#include "plot/ps_record.h"
#include "util/record_layout.h"

namespace talvo {

void plot(intensity_data& d, float x, float y, int ipen) {
  if (d.plot == nullptr) return;
  const float k = kPointsPerCm;
  if (ipen == 3 || ipen == 2) {
    // A line is stroked at once, so the next drawing starts with a move.
    put_point(d, k * x, k * y, 8, ipen == 3 ? " m" : " l st ");
  } else if (ipen == 999) {
    static const Layout lay{"A8"};
    write_records(d.plot, lay, {"showpage"});
    // The end of the file: nothing may follow the page.  The deck's plot
    // file is complete now; the driver gives it its name.
    if (d.plot_file != nullptr && d.plot_file->file() == d.plot) {
      std::fflush(d.plot);
      d.plot_finished = true;
    } else {
      std::fclose(d.plot);
    }
    d.plot = nullptr;
  }
}

}  // namespace talvo
