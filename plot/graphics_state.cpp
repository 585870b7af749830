// Colour, dash pattern, font and origin of the drawing.
#include <cmath>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

void newpen(PsPage& page, int i) {
  static const char* const colours[] = {" 0 0 0 setrgbcolor", " 1 0 0 setrgbcolor",
                                        " 0 1 0 setrgbcolor", " 0 0 1 setrgbcolor"};
  if (i >= 0 && i <= 3) put_record(page, colours[i]);
}

void dash(PsPage& page, int i) {
  // The gap of [5 0] has no length, which makes pattern 0 a solid line.
  static const char* const patterns[] = {"[5 0] 0 setdash", "[5 3] 0 setdash",
                                         "[2 3] 0 setdash", "[6 4 2 4] 0 setdash"};
  if (i >= 0 && i <= 3) put_record(page, patterns[i]);
}

void fonts(PsPage& page, float size, std::string_view name) {
  // The point size, truncated toward zero.
  float p = std::trunc(kPointsPerCm * size);
  // The negated comparison catches NaN as well, and the bound keeps the cast below in range. A
  // size of 0.4 cm is about 11.3 points and is written as 11.
  if (!(std::fabs(p) < 1.0e9f)) p = 0.0f;
  std::string rec = "/";   // appended: see show_record
  // The blanks of the padding end the PostScript name and do not belong to it.
  rec += padded(name, 20);
  rec += " findfont";
  put_int(rec, static_cast<long long>(p), 4);
  rec += " scalefont setfont";
  put_record(page, rec);
}

// PostScript applies translate to the current coordinates, so successive calls add up.
void transl(PsPage& page, float x, float y) {
  std::string rec;
  put_real(rec, kPointsPerCm * x, 10, 2);
  put_real(rec, kPointsPerCm * y, 10, 2);
  rec += "  translate";
  put_record(page, rec);
}

}  // namespace talvo
