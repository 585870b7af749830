// Text at a position, optionally turned.
#include <algorithm>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

namespace {
// The text buffer holds 90 characters with "(" and ") s".
constexpr int kMaxSymbolText = 86;

void put_rotate(intensity_data& d, float angle) {
  std::string rec = " ";
  put_real(rec, angle, 7, 2);
  rec += " rotate";
  put_record(d, rec);
}
}  // namespace

void symbol(intensity_data& d, float x, float y, float /*height*/, std::string_view text,
            float angle, int n) {
  if (d.plot == nullptr) return;
  const float k = kPointsPerCm;
  put_point(d, k * x, k * y, 8, " m");
  if (angle > 0) put_rotate(d, angle);
  put_record(d, show_record(ps_string_body(padded(text, std::min(n, kMaxSymbolText)))));
  if (angle > 0) {
    put_point(d, k * x, k * y, 6, " m");
    put_rotate(d, -angle);
  }
}

}  // namespace talvo
