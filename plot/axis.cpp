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

void axis(intensity_data& d, float x0, float y0, std::string_view title, int n, float length,
          float /*q*/, float start, float step) {
  if (d.plot == nullptr) return;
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
  put_record(d, rec);

  const int chars = static_cast<int>(std::min(std::llabs(static_cast<long long>(n)), kMaxAxisTitle));
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict, a false
  // positive) on "(" + std::string + ") s".
  std::string text = "(";
  text += ps_string_body(padded(title, chars));
  text += ") s";
  put_record(d, text);
  put_record(d, padded("/Courier-Bold findfont [10 0 0 12 0 0] makefont setfont", 80));

  for (int c = 0; c <= 20; ++c) {
    const float t = start + static_cast<float>(c) * step;
    const float x = x0 + (t - start) / step;
    rec.clear();
    put_real(rec, k * x, 6, 1);
    put_real(rec, k * y0, 6, 1);
    rec += " m";
    put_record(d, rec);
    rec.clear();
    put_real(rec, k * x, 6, 1);
    put_real(rec, k * (y0 - 0.3f), 6, 1);
    rec += " l st ";
    put_record(d, rec);
    if (c % 5 == 0) {
      number(d, x0 - 0.95f + (t - start) / step, y0 - 0.8f, 0.4f, t, 0.0f, 72);
    }
  }
}

}  // namespace talvo
