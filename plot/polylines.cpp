// Polylines: a profile on the step grid, a profile with gaps and a shift,
// and a curve that may wrap from one side of its panel to the other.
#include <algorithm>
#include <cmath>
#include <vector>

#include "plot/primitives.h"
#include "plot/ps_record.h"

namespace talvo {

namespace {

struct Point {
  float x, y;   // points
};

// One write of line-to's, per_record to a record, each as 2Fw.1," l".
// Without points the write is one empty record.
void put_lineto_records(PsPage& page, const std::vector<Point>& pts, int per_record,
                        int w) {
  if (pts.empty()) {
    put_record(page, "");
    return;
  }
  std::string rec;
  int in_rec = 0;
  for (const Point& p : pts) {
    put_real(rec, p.x, w, 1);
    put_real(rec, p.y, w, 1);
    rec += " l";
    if (++in_rec == per_record) {
      put_record(page, rec);
      rec.clear();
      in_rec = 0;
    }
  }
  if (in_rec > 0) put_record(page, rec);
}

int clamp_count(int n, std::size_t size) {
  return std::max(0, std::min(n, static_cast<int>(size)));
}

}  // namespace

void line(PsPage& page, float dx, std::span<const float> y, int n) {
  if (page.plot == nullptr) return;
  n = clamp_count(n, y.size());
  if (n < 1) return;
  const float k = kPointsPerCm;
  put_point(page, k * 1.0f, k * y[0], 8, " m");
  std::vector<Point> pts;
  float c = 1.0f;   // the multiple of dx, counted up point by point
  for (int i = 1; i < n; ++i) {
    pts.push_back({(dx * c + 1.0f) * k, k * y[static_cast<std::size_t>(i)]});
    c += 1.0f;
  }
  put_lineto_records(page, pts, 4, 8);
  put_record(page, "st");
}

void line2(PsPage& page, float dx, std::span<const float> y, int shift, int n) {
  if (page.plot == nullptr) return;
  n = clamp_count(n, y.size());
  const float k = kPointsPerCm;
  // Grid point j is drawn at step c of the calculated profile with the
  // ordinate y(first + j) (0-based).
  const int count = shift < 0 ? n + shift : n - shift;
  const int first = shift < 0 ? -shift : 0;
  const int c0 = shift < 0 ? 0 : shift;
  bool moved = false;
  for (int j = 0; j < count; ++j) {
    const float v = y[static_cast<std::size_t>(first + j)];
    if (v >= 1.0e20f) continue;
    const float c = static_cast<float>(c0 + j);
    put_point(page, (dx * c + 1.0f) * k, k * v, 8, moved ? " l" : " m");
    moved = true;
  }
  put_record(page, "st");
}

void line1(PsPage& page, std::span<const float> x, std::span<const float> y, float w,
           int n) {
  if (page.plot == nullptr) return;
  n = clamp_count(n, std::min(x.size(), y.size()));
  if (n < 1) return;
  const float k = kPointsPerCm;
  const float t = 0.8f * w;
  // The last jump in x (0-based index of the point after it); 0: none.
  int j = 0;
  for (int i = 1; i < n; ++i) {
    if (std::fabs(x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i - 1)]) > t) j = i;
  }
  auto polyline = [&](int from, int to) {   // points from .. to-1
    put_point(page, k * x[static_cast<std::size_t>(from)], k * y[static_cast<std::size_t>(from)], 6,
              " m");
    std::vector<Point> pts;
    for (int i = from; i < to; ++i) {
      pts.push_back({k * x[static_cast<std::size_t>(i)], k * y[static_cast<std::size_t>(i)]});
    }
    put_lineto_records(page, pts, 5, 6);
    put_record(page, "st");
  };
  if (j == 0) {
    polyline(0, n);
  } else {
    polyline(0, j);
    polyline(j, n);
  }
}

}  // namespace talvo
