// talvo --dynamical: the psi-scan of a perfect crystal from the N-beam
// dynamical theory (kernel/dynamical/), beside the mosaic model's run.
//
// At each psi of the deck's scan range (its grid, refined about every
// crossing of a reciprocal-lattice point with the Ewald sphere) the primary's
// reflectivity is integrated over the incidence angle for sigma and pi
// incidence and weighed for the deck's radiation, and every secondary beam's
// integrated flux is kept.  Written as BASE.dynamical.csv and
// BASE.dynamical_beams.csv (docs/dynamical.md gives their columns).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kernel/dynamical/psi_point.h"
#include "kernel/dynamical/psi_symmetry.h"
#include "record/intensity_data.h"
#include "record/output_paths.h"

namespace talvo {

// The crystal of the run for the dynamical theory: lattice, primary, frame
// of psi (the event search's reference direction at psi = PsiD), the
// susceptibilities from the run's structure factors at the first
// wavelength (and a tube's second, K-alpha2), surface and thickness from
// the options.
struct DynamicalRun {
  dynamical::PsiScanCrystal crystal;
  double psid = 0.0;                 // degrees: psi of the scan = psi of the crystal + psid
  double weight_sigma = 0.5;         // the beam's sigma and pi fractions
  double weight_pi = 0.5;
  // A tube's K-alpha2 line (the crystal at its wavelength) and the weights
  // of the two lines (w1 and w2 of the run, as fractions).
  std::optional<dynamical::PsiScanCrystal> alpha2;
  double weight_alpha1 = 1.0, weight_alpha2 = 0.0;
  // The beam's divergence normal to the scattering plane (degrees) and the
  // relative band of each line (full widths), for the averaged curve.
  double divergence_normal = 0.0;
  double band_alpha1 = 0.0, band_alpha2 = 0.0;
  std::vector<double> psi;           // the deck's grid, degrees, ascending
  // The first points about every crossing of a reciprocal-lattice point
  // with the Ewald sphere (degrees, ascending), refined as the scan is
  // computed until each event's profile is resolved.
  std::vector<double> event_psi;
  // Degrees: no interval of the refinement is halved below this (a
  // fraction of the narrowest event's width in psi: the secondary's own
  // width and the primary's reflection range carried along by the
  // secondary's excitation, over the rate of that excitation in psi).
  double finest = 1e-6;
  // The operations of the crystal's point group that keep the primary and
  // the surface normal, as maps of psi (the identity first): each class of
  // equivalent azimuths is computed once.
  std::vector<dynamical::PsiSymmetry> symmetries;
};

// The dynamical run of the record (after the mosaic model's simulation).
DynamicalRun dynamical_run(intensity_data& d);

// The deck's psi grid (degrees).
std::vector<double> dynamical_grid(const intensity_data& d, const DynamicalRun& run);

// Computes every point of run.psi and of the events' refined grid (threads
// of the pool), averages r_beam over the beam (driver/dynamical_average.h),
// keeps the arrays in d.results.dynamical_scan and, where the run writes
// files, writes both tables.  Returns 0 or the error number of a file that
// cannot be written (noted in d.results).
int write_dynamical_scan(intensity_data& d, const FileNames& names, const DynamicalRun& run);

}  // namespace talvo
