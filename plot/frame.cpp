// A rectangle.
#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

void frame(PsPage& page, int /*p*/, float x1, float x2, float y1, float y2) {
  const float k = kPointsPerCm;
  std::string rec = "newpath ";
  put_real(rec, k * x1, 6, 1);
  put_real(rec, k * y1, 6, 1);
  rec += " m  0 ";
  put_real(rec, k * (y2 - y1), 6, 1);
  rec += " rl ";
  put_real(rec, k * (x2 - x1), 6, 1);
  rec += " 0 rl 0 ";
  put_real(rec, k * (y1 - y2), 6, 1);
  rec += " rl closepath ";
  put_record(page, rec);
  // The width stays for everything drawn afterwards.
  put_record(page, "  0.5 setlinewidth st");
}

}  // namespace talvo
