// The two tables of talvo --dynamical.
#include "driver/dynamical_tables.h"

#include <cmath>
#include <cstdio>

namespace talvo {

namespace {

// A row of comma-separated values.
class Row {
 public:
  // psi opens the line without a comma, so each cell added after it brings its own leading comma.
  explicit Row(double psi) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7f", psi);
    text_ = buf;
  }
  // A NaN or an infinity leaves an empty cell: the comma alone is written, so the cells after it
  // keep their columns.
  Row& value(double v) {
    if (!std::isfinite(v)) return word(",");
    char buf[32];
    std::snprintf(buf, sizeof buf, ",%.9g", v);
    text_ += buf;
    return *this;
  }
  Row& whole(long v) {
    text_ += ',';
    text_ += std::to_string(v);
    return *this;
  }
  // Appends the text as it stands; the caller supplies the commas.
  Row& word(const std::string& w) {
    text_ += w;
    return *this;
  }
  std::string line() const { return text_ + '\n'; }

 private:
  std::string text_;
};

std::string main_row(const DynamicalArrays& a, std::size_t i) {
  Row row(a.psi[i]);
  // Only psi and the geometry are filled here. The commas stand for the nine empty cells between
  // them and the two after, and must change with the thirteen columns of the header.
  if (a.geometry[i] == "back") return row.word(",,,,,,,,,,back,,").line();
  row.value(a.r_sigma[i]).value(a.r_pi[i]).value(a.r_beam[i]).value(a.peak_sigma[i]).value(a.peak_pi[i]);
  row.whole(a.beams[i]);
  const std::array<int, 3>& h = a.hkl[i];
  // Indices 0 0 0 stand for no reflection: three empty cells keep the geometry in its column.
  if (h != std::array<int, 3>{0, 0, 0}) {
    row.whole(h[0]).whole(h[1]).whole(h[2]);
  } else {
    row.word(",,,");
  }
  return row.word("," + a.geometry[i]).value(a.r_averaged[i]).value(a.spread[i]).line();
}

}  // namespace

std::string dynamical_csv(const DynamicalArrays& a) {
  std::string out = "psi,r_sigma,r_pi,r_beam,peak_sigma,peak_pi,beams,h,k,l,geometry,r_averaged,spread\n";
  for (std::size_t i = 0; i < a.psi.size(); ++i) out += main_row(a, i);
  return out;
}

std::string dynamical_beams_csv(const DynamicalArrays& a) {
  std::string out = "psi,h,k,l,r_sigma,r_pi,r_beam\n";
  for (const DynamicalArrays::Beam& b : a.secondary) {
    out += Row(b.psi).whole(b.hkl[0]).whole(b.hkl[1]).whole(b.hkl[2]).value(b.r_sigma).value(b.r_pi)
               .value(b.r_beam).line();
  }
  return out;
}

}  // namespace talvo
