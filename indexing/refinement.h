// Refinement of the parameters that move the events: the psi offset, and
// the wavelength or the free lattice parameters of the crystal system, by
// weighted least squares of the positions of the matched features.
//
// Every pair of the offset fit (a measured feature and its calculated
// partner) gives one observation: the shift of the measured feature from
// the calculated one, with the variance of the pair.  The model of that
// shift is offset + the weighted mean (|net change|) of the moves of the
// feature's events, each event's psi recomputed by the program's own event
// geometry with the trial wavelength and cell and taken less its psi under
// the deck's values.  Gauss-Newton with central-difference derivatives;
// the events are matched again under the moved positions and the
// least squares repeated until the matches no longer change.
//
// Given a way to calculate a deck, the refinement compares like with like
// instead: the measured points around the matched features against the
// profile the program itself calculates with the trial offset, wavelength
// and cell (the deck's psi range moved by the offset, so that the
// calculated points fall on the measured ones), each group of overlapping
// features with its own level and scale.  A blend then moves as it really
// does when the events under it move apart, and no estimate of a top on a
// coarse grid stands between the two scans.
#pragma once

#include <functional>
#include <limits>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "indexing/measured_peaks.h"
#include "indexing/peak_indexing.h"
#include "record/intensity_data.h"

namespace talvo {

struct RefineRequest {
  bool wavelength = false;   // the wavelength (of a doublet both lines, their ratio held)
  bool cell = false;         // the lattice parameters free in the crystal system
};

// The lattice parameters, Angstrom and degrees.
struct CellParameters {
  double a = 0, b = 0, c = 0, alpha = 0, beta = 0, gamma = 0;
};

// The free lattice parameters of the crystal system of space group nsg
// (1 ... 230), as names among a b c alpha beta gamma: a (cubic); a, c
// (tetragonal, hexagonal, trigonal in hexagonal axes); a, alpha
// (rhombohedral axes); a, b, c (orthorhombic); and the angle not 90 degrees
// (monoclinic); all six (triclinic).  Without a space-group number, from
// the equalities of the cell.
std::vector<std::string> free_cell_parameters(int nsg, const CellParameters& cell);

// The event geometry of a run, for trial wavelengths and cells.
class EventPositions {
 public:
  // reference: the run's azimuthal reference of its own, if any.
  EventPositions(const DeckAsRead& d, const std::optional<std::array<double, 3>>& reference);
  // psi of the crossing `position` (1 or 2) of secondary hs ks ls at
  // wavelength lambda with the given cell, the psi offset of the
  // diffractometer left out (degrees); NaN where it does not cross.
  double psi(const CellParameters& cell, double lambda, int hs, int ks, int ls, int position) const;

 private:
  // What the positions need of the run besides the trial cell and
  // wavelength: the primary reflection and the psi scale.
  std::array<int, 3> hp_;
  int radtype_;
  float psia_;
  std::optional<std::array<double, 3>> reference_;
};

struct RefinedValue {
  std::string name;   // offset, wavelength, a, b, c, alpha, beta, gamma
  double value = 0, uncertainty = 0;
  // Where the least squares started: the deck's value (the offset of the
  // offset fit); NaN where not known.
  double start = std::numeric_limits<double>::quiet_NaN();
};

// A profile fit whose chi^2/(n-p) exceeds this describes the measured
// points badly: a wrong offset, features matched wrongly.
inline constexpr double kProfileMisfit = 4;

struct Refinement {
  bool done = false;           // the least squares converged
  // By the profile (the measured points against the recalculated profile)
  // or by the pairs of tops.
  bool profile = false;
  int points = 0;              // measured points in the profile fit
  std::string failure;         // why not, a plain sentence
  std::vector<RefinedValue> values;          // offset first
  std::vector<std::vector<double>> correlation;
  double chi2 = 0;
  int pairs = 0, rounds = 0;   // matched features (pairs) in the fit; rounds or steps
  std::vector<std::string> deck_lines;       // "line 3: ..." to use the refined values
};

// Refines the offset and the requested parameters from the indexing `r`
// (its pairs in `pair_shift` and `pair_variance`, per measured feature).
Refinement refine_parameters(const intensity_data& d, const PeakIndexing& r,
                             const std::vector<double>& pair_shift,
                             const std::vector<double>& pair_variance, const RefineRequest& request);

// The calculated profile of a deck given as text, as the run calculates
// it: its grid (psi0, step, in the deck's calculated psi) and values.
// false where the deck cannot be calculated.
using DeckProfile = std::function<bool(const std::string& deck, MeasuredProfile& profile)>;

// The deck of the run (d.in) with the trial values: the cell on line 3,
// the wavelength on line 4 (of a doublet both lines scaled alike) where
// they differ from the deck's, and the psi range of line 6 moved by
// -offset.  digits: the decimals of the lattice parameters and wavelengths.
std::string trial_deck(const intensity_data& d, double offset, const CellParameters& cell,
                       double lambda_scale, int digits = 9);

// The refinement by the profile: the measured points of `measured` (the
// finder that found r.peaks) around the features of r's offset fit, fitted
// by the profile that `calculate` gives for the trial decks; a fit whose
// chi^2/(n-p) exceeds kProfileMisfit starts again from the coarse offset
// and a short grid of the wavelength or lattice lengths, the lowest chi^2
// kept.  Where the
// deck cannot be calculated, or the profile fit fails, the refinement by
// the pairs above.
Refinement refine_parameters(const intensity_data& d, const PeakIndexing& r, const PeakFinder& measured,
                             const DeckProfile& calculate, const RefineRequest& request);

}  // namespace talvo
