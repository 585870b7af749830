// The legend of the psi-lambda diagram, at fixed places of the page.
#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

void symbo1(intensity_data& d, int shown, int total) {
  if (d.plot == nullptr) return;
  const std::string roman =
      padded("/Times-Roman findfont [14 0 0 14 0 0] makefont setfont", 80);
  put_record(d, roman);
  put_point(d, 623.621948f, 110.551163f, 6, " m");   // 22 cm, 3.9 cm
  if (shown == total) {
    put_record(d, "(All events) s");
  } else if (shown < 1) {
    put_record(d, "(No events) s");
  } else {
    put_record(d, "(Events with I(cps) >) s");
    number(d, 26.0f, 3.9f, 0.2f, d.drumin, 0.0f, 92);
  }
  put_point(d, 623.621948f, 93.5432892f, 6, " m");   // 3.3 cm
  put_record(d, "(are plotted in the) s");
  put_point(d, 623.621948f, 76.5354156f, 6, " m");   // 2.7 cm
  // In the Symbol font y and l print as psi and lambda.
  put_record(d, padded("/Symbol findfont [14 0 0 14 0 0] makefont setfont", 80));
  put_record(d, "(y-l) s");
  put_record(d, roman);
  put_record(d, "(-diagram) s");
}

}  // namespace talvo
