// Peaks and dips of a measured psi-scan above its background.
//
// The background is a running median of the scan, taken a second time with
// the points of the first pass's features left out; a feature is a run of
// points beyond it by more than the significance limit, counted in the
// counting errors of the points (each at least the running median of the
// errors of the background around it).  Dips (events that decrease the intensity of
// a strong primary) are found as well as peaks.  Maxima closer than the
// resolution of the scan, or without a clear valley between them, are one
// feature.
#pragma once

#include <vector>

namespace talvo {

// A measured scan on a grid: point j at psi0 + j * step; a value of 1.0E20
// or more is no measurement.  sigma[j] is the counting error of the point
// (0 or missing: none given, then the noise is estimated from the scan).
struct MeasuredProfile {
  double psi0 = 0;
  double step = 0;
  std::vector<float> value;
  std::vector<float> sigma;
};

struct MeasuredPeak {
  double psi = 0;           // position, degrees
  double height = 0;        // above the background, negative for a dip
  double width = 0;         // full width at half height, degrees
  double error = 0;         // counting error of the height
  double significance = 0;  // |height| / error
  double background = 0;    // the background under it
  // Second derivative of the height at the apex, from the apex and its
  // neighbours (per degree squared; 0 where they are not neighbours on the
  // grid): how sharply the position of the top is defined.
  double curvature = 0;
  bool dip = false;
  bool edge = false;        // within a width of either end of the scan
};

struct PeakSearchSettings {
  double min_significance = 4;   // features below this are noise
  double background_window = 2;  // degrees of the running median (at least 31 points)
};

// What there was to find.
enum class ScanState { usable, too_few_points, flat };

class PeakFinder {
 public:
  // The features of the scan, in increasing psi.
  const std::vector<MeasuredPeak>& find(const MeasuredProfile& scan,
                                        const PeakSearchSettings& settings = {});
  ScanState state() const { return state_; }
  // The spacing of the measured points and the resolution (two spacings).
  double spacing() const { return spacing_; }
  double resolution() const { return 2 * spacing_; }
  // The background and the error of every measured point (psi, values).
  const std::vector<double>& psi() const { return psi_; }
  const std::vector<double>& values() const { return y_; }
  const std::vector<double>& background() const { return bg_; }
  const std::vector<double>& errors() const { return err_; }

 private:
  void running_median(const std::vector<double>& y, std::vector<double>& out, std::size_t half,
                      const std::vector<char>& use);
  void background(std::size_t half);
  void collect(bool dips, double limit);
  void merge(std::vector<std::size_t>& apex, bool dips) const;
  MeasuredPeak describe(std::size_t i, bool dips) const;

  ScanState state_ = ScanState::usable;
  double spacing_ = 0;
  std::vector<double> psi_, y_, bg_, err_, bg_err_, resid_;
  std::vector<double> window_;
  std::vector<char> feature_;
  std::vector<MeasuredPeak> peaks_;
};

}  // namespace talvo
