// Text at a position, optionally turned.
#include <algorithm>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

namespace {
// The text buffer holds 90 characters with "(" and ") s".
constexpr int kMaxSymbolText = 86;

void put_rotate(PsPage& page, float angle) {
  std::string rec = " ";
  put_real(rec, angle, 7, 2);
  rec += " rotate";
  put_record(page, rec);
}
}  // namespace

void symbol(PsPage& page, float x, float y, float /*height*/, std::string_view text,
            float angle, int n) {
  if (page.plot == nullptr) return;
  const float k = kPointsPerCm;
  put_point(page, k * x, k * y, 8, " m");
  if (angle > 0) put_rotate(page, angle);
  put_record(page, show_record(ps_string_body(padded(text, std::min(n, kMaxSymbolText)))));
  if (angle > 0) {
    put_point(page, k * x, k * y, 6, " m");
    put_rotate(page, -angle);
  }
}

}  // namespace talvo
