// The legend of the psi-lambda diagram, at fixed places of the page.
#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

void symbo1(PsPage& page, int shown, int total) {
  if (page.plot == nullptr) return;
  const std::string roman =
      padded("/Times-Roman findfont [14 0 0 14 0 0] makefont setfont", 80);
  put_record(page, roman);
  put_point(page, 623.621948f, 110.551163f, 6, " m");   // 22 cm, 3.9 cm
  if (shown == total) {
    put_record(page, "(All events) s");
  } else if (shown < 1) {
    put_record(page, "(No events) s");
  } else {
    put_record(page, "(Events with I(cps) >) s");
    number(page, 26.0f, 3.9f, 0.2f, page.drumin, 0.0f, 92);
  }
  put_point(page, 623.621948f, 93.5432892f, 6, " m");   // 3.3 cm
  put_record(page, "(are plotted in the) s");
  put_point(page, 623.621948f, 76.5354156f, 6, " m");   // 2.7 cm
  // In the Symbol font y and l print as psi and lambda.
  put_record(page, padded("/Symbol findfont [14 0 0 14 0 0] makefont setfont", 80));
  put_record(page, "(y-l) s");
  put_record(page, roman);
  put_record(page, "(-diagram) s");
}

}  // namespace talvo
