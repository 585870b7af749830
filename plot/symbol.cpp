// Text at a position, optionally turned.
#include <algorithm>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

namespace {
// The text buffer holds 90 characters with "(" and ") s".
constexpr int kMaxSymbolText = 86;
}  // namespace

void symbol(intensity_data& d, float x, float y, float /*height*/, std::string_view text,
            float angle, int n) {
  if (d.plot == nullptr) return;
  const float k = kPointsPerCm;
  std::string rec;
  put_real(rec, k * x, 8, 1);
  put_real(rec, k * y, 8, 1);
  rec += " m";
  put_record(d, rec);
  if (angle > 0) {
    rec = " ";
    put_real(rec, angle, 7, 2);
    rec += " rotate";
    put_record(d, rec);
  }
  put_record(d, "(" + ps_string_body(padded(text, std::min(n, kMaxSymbolText))) + ") s");
  if (angle > 0) {
    rec.clear();
    put_real(rec, k * x, 6, 1);
    put_real(rec, k * y, 6, 1);
    rec += " m";
    put_record(d, rec);
    rec = " ";
    put_real(rec, -angle, 7, 2);
    rec += " rotate";
    put_record(d, rec);
  }
}

}  // namespace talvo
