// The page of the dynamical psi-scan (talvo --dynamical): the primary's
// integrated reflectivity over psi for sigma and pi incidence and for the
// deck's radiation, the mosaic model's calculated scan scaled to it, the
// indices of the strongest secondary beam at the strongest points and,
// with a measured scan, the curve averaged over the beam with the measured
// scan fitted to it.  A
// PostScript file of its own, drawn with the plot routines of the psi-scan
// plot.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace talvo {

struct DynamicalCurves {
  std::string sample;                 // the deck's title
  int hp = 0, kp = 0, lp = 0;         // the primary reflection
  std::string crystal;                // the surface and thickness, in words
  // The refined psi grid (degrees, ascending) and the integrated
  // reflectivities (microradians); a point whose incident beam enters
  // through the back face holds NaN and breaks the curves.
  std::vector<double> psi, r_sigma, r_pi, r_beam;
  // The secondary beam of largest integrated reflectivity at each point
  // ("" where there is none), e.g. "3 1 1".
  std::vector<std::string> strongest;
  // The mosaic model's calculated scan (its own grid) and the factor it
  // has been multiplied by to stand beside r_beam (0: not drawn).
  std::vector<double> mosaic_psi, mosaic;
  double mosaic_scale = 0.0;
  // r_beam averaged over the deck's divergence and band, and the measured
  // scan (counts, its own grid; empty: none) drawn over it as
  // (measured - measured_offset) / measured_factor (measured_factor 0: not
  // drawn, nor the averaged curve).
  std::vector<double> r_averaged;
  std::vector<double> measured_psi, measured;
  double measured_factor = 0.0, measured_offset = 0.0;
};

// The measured scan against the averaged curve: the factor a and the
// offset b that bring the median and the highest point of the measured
// points within the dynamical scan's range onto the median and the highest
// point of the averaged curve at the same points (on the straight lines
// between its own), measured = a * averaged + b; {0, 0} where fewer than
// three measured points or either curve is flat there.  (A fit by least
// squares would follow the measured scan's background and any offset of
// its psi scale rather than its events.)
std::array<double, 2> measured_fit(const std::vector<double>& psi, const std::vector<double>& averaged,
                                   const std::vector<double>& measured_psi, const std::vector<double>& measured);

// The factor that brings the mosaic model's scan to the dynamical one: the
// largest r_beam over the largest value of the mosaic model's scan within
// the same psi range (its own grid), so that the highest points of the two
// curves stand level and every event of both shows, however much narrower
// the dynamical ones are; 0 where either largest value is not positive.
double mosaic_scale_to(const std::vector<double>& psi, const std::vector<double>& r_beam,
                       const std::vector<double>& mosaic_psi, const std::vector<double>& mosaic);

// The points (indices into c.psi) whose secondary beams are labelled: the
// local extremes of r_beam inside the range (not its ends) that depart most
// from its median, by at least a twentieth of the largest departure,
// strongest first, at most `most` of them and no two closer than min_gap
// degrees.
std::vector<std::size_t> labelled_points(const DynamicalCurves& c, std::size_t most, double min_gap);

// Writes the page to path, complete under its name or not at all; returns
// 0 or the error number that kept it from being written.
// Thread safety: draws on a page of its own.
int write_dynamical_page(const std::string& path, const DynamicalCurves& c);

}  // namespace talvo
