// The results of the peak indexing as text: the report BASE.peaks.txt and
// the table BASE.peaks.csv.
#pragma once

#include <string>

#include "indexing/peak_indexing.h"
#include "indexing/refinement.h"

namespace talvo {

// What the report says of the run.
struct ReportHeading {
  std::string title;        // the deck's title
  int hp = 0, kp = 0, lp = 0;
  std::string scan_file;    // the measured-data file as named
};

// The report.  Its first two lines give the fitted offset and its standard
// uncertainty (or that none was fitted, and why); then the scan and the
// features found, and three tables: the matched features with their events,
// the unmatched features, and the calculated events that no feature shows.
// With a refinement (not null), its values, uncertainties, correlations
// and the deck lines follow the quality statement.
std::string peaks_report(const PeakIndexing& r, const ReportHeading& heading,
                         const Refinement* refined = nullptr);

// The object "peak_indexing" of BASE.json: offset, offset_uncertainty,
// ambiguous, offsets (the candidates when ambiguous), chi2_per_pair,
// unexplained_strong (count and total significance), trusted (false where
// the offset fit or the refinement cannot be trusted), reason (why not, or
// null), and refined (name: [value, standard uncertainty] of the refined
// wavelength and lattice parameters).
std::string peak_indexing_json(const PeakIndexing& r, const Refinement* refined);

// The header line of the table, then one row per matched (feature, event)
// pair, per unmatched feature and per unseen event.
inline constexpr const char* kPeaksCsvHeader =
    "kind,peak,psi_measured,height,error,significance,width,dip,hs,ks,ls,hc,kc,lc,pass,lambda,"
    "direction,psi_calculated,italvo,iaufhe,residual,energy_kev";
std::string peaks_csv(const PeakIndexing& r);

}  // namespace talvo
