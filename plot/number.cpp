// A number at a position.
#include <cmath>
#include <cstdlib>

#include "plot/primitives.h"
#include "plot/ps_record.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

void too_large(PsPage& page) {
  static const Layout lay{"'the number is to large'"};
  if (page.listing != nullptr) write_records(page.listing, lay, {});
}

}  // namespace

void number(PsPage& page, float x, float y, float /*height*/, float value,
            float /*angle*/, int code) {
  if (page.plot == nullptr) return;
  const float k = kPointsPerCm;
  put_point(page, k * x, k * y, 6, " m");

  if (code > 0) {
    const int w = code / 10;
    const int dec = code % 10;
    float limit = 1.0f;
    for (int e = 0; e < w - dec; ++e) limit *= 10.0f;
    for (int e = 0; e > w - dec; --e) limit /= 10.0f;
    if (value > limit) {
      too_large(page);
      return;
    }
    // Inside the string a field of asterisks is harmless text.
    put_record(page, show_record(format_f(value, w, dec)));
    return;
  }
  // The nearest integer, halves away from zero; a value beyond the integers
  // is treated like a real that is too large.
  if (!std::isfinite(value) || std::fabs(value) >= 2147483648.0f) {
    too_large(page);
    return;
  }
  const long long j = std::llround(value);
  int digits = 1;
  for (long long a = std::llabs(j); a >= 10; a /= 10) ++digits;
  put_record(page, show_record(format_i(j, digits + 1)));
}

}  // namespace talvo
