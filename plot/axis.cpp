// A horizontal axis with title, ticks and labels.
#include <algorithm>
#include <cstdlib>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

namespace {
// The title buffer holds 72 characters with "(" and ") s".
constexpr long long kMaxAxisTitle = 68;
}  // namespace

void axis(PsPage& page, float x0, float y0, std::string_view title, int n, float length,
          float /*q*/, float start, float step) {
  if (page.plot == nullptr) return;
  const float k = kPointsPerCm;
  std::string rec;
  put_real(rec, k * x0, 6, 1);
  put_real(rec, k * y0, 6, 1);
  rec += " m ";
  put_real(rec, k * (x0 + length), 6, 1);
  put_real(rec, k * y0, 6, 1);
  rec += " l st ";
  // The current point for the title, below the middle of the axis.
  put_real(rec, k * (x0 + length / 2 - 0.5f), 6, 1);
  put_real(rec, k * (y0 - 1.5f), 6, 1);
  rec += " m ";
  put_record(page, rec);

  const int chars = static_cast<int>(std::min(std::llabs(static_cast<long long>(n)), kMaxAxisTitle));
  put_record(page, show_record(ps_string_body(padded(title, chars))));
  put_record(page, padded("/Courier-Bold findfont [10 0 0 12 0 0] makefont setfont", 80));

  for (int c = 0; c <= 20; ++c) {
    const float t = start + static_cast<float>(c) * step;
    const float x = x0 + (t - start) / step;
    rec.clear();
    put_real(rec, k * x, 6, 1);
    put_real(rec, k * y0, 6, 1);
    rec += " m";
    put_record(page, rec);
    rec.clear();
    put_real(rec, k * x, 6, 1);
    put_real(rec, k * (y0 - 0.3f), 6, 1);
    rec += " l st ";
    put_record(page, rec);
    if (c % 5 == 0) {
      number(page, x0 - 0.95f + (t - start) / step, y0 - 0.8f, 0.4f, t, 0.0f, 72);
    }
  }
}

}  // namespace talvo
