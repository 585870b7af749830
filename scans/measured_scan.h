// The measured-scan record that the three scan readers fill, the rules they
// share for the points of the primary, and the pieces of the evaluation of
// a reference reflection that they have in common.
#pragma once

#include <string_view>

#include "record/intensity_data.h"

namespace talvo {

// Sums a reader keeps while it collects the points of the primary.
struct PrimarySums {
  int nip = 0;          // points inside [psi_ip1, psi_ip2]
};

// Clears the measured-scan record: background, I-prim sums, the psi and
// error of the extremes, the I0 sum and the counts.  imax_obs and imin_obs
// keep the start values the driver gave them.
void start_measured_scan(MeasuredValues& measured);

// True when psi lies in the calculated range [psia, psie].
bool in_psi_range(const DeckAsRead& d, float psi);

// Stores one point of the primary measured at psi (inside the psi range):
// the value goes to the profile step nearest to psi (a later point of the
// same step replaces an earlier one), the extremes and the I-prim sums see
// every point.  The first point sets both extremes; after it a point must be
// strictly larger (smaller) to replace the maximum (minimum).
void store_primary_point(MeasuredValues& measured, const DeckAsRead& deck, PrimarySums& sums,
                         float psi, float value, float error);

// End of a reader: without any stored point the scan-missing message (its
// first line given, as the readers word it differently) and has_scan = 0;
// then the I-prim means (the intensity sum less `background` per point).
// With subtract_background the extremes are reduced by `background` too.
void finish_measured_scan(MeasuredValues& measured, DeckAsRead& deck, const Listing& listing,
                          const PrimarySums& sums, std::string_view missing_first_line,
                          bool subtract_background);

// What the evaluation of every reference reflection of one file needs.
struct ReferenceConstants {
  float tbar = 0;     // mean path length in a mosaic block, cm
  // Below this modulus a reference reflection counts as systematically
  // absent: a structure factor that vanishes by symmetry comes out of the
  // sums as rounding noise of order 1.0E-7 F(000), which would give an
  // extinction length and an I0 estimate of no meaning.  The limit is
  // 1.0E-5 |F(000)| (X-ray F(000) at s = 0, or the neutron one).
  float absent = 0;
  // F(000) has a value; false: its report is written and the run ends
  // (the reader sets errflag).
  bool ok = true;
};

ReferenceConstants reference_constants(const intensity_data& d, bool neutrons);

// Ratio of the kinematic to the extinction-limited width of a mosaic block
// reflection, at least 1 (tbar: mean path length in a block, cm).
float block_ratio_q(const DeckAsRead& d, float tbar);

// Primary-extinction factor of one polarisation component whose
// extinction length is e (cm): y(rblock / e, theta), held below 0.9 e / tbar.
float component_extinction(const intensity_data& d, float e, float theta, float tbar);

// Warning of the listing about one record of the scan file (the run goes
// on): " Record n of the scan file <what>".
void scan_record_warning(const Listing& d, std::size_t record, std::string_view what);

// The format the scan file was read as (after a read error, or when it held
// no point of the primary): the diffractometer file of the radiation with
// the records a free-format list must have, or the list.
void scan_format_note(const DeckAsRead& deck, const Listing& listing);

// The report that ends the run when a block of the scan file cannot be
// read: the record with the unreadable value, or (end of file) the record
// where the cut-short block begins, the file's name and the format it was
// read as.  The caller sets errflag: the run ends.
void scan_read_error(const intensity_data& d, int status, std::size_t record);

// The text of a read of the scan file: false at the end of the file.  The
// record is padded with blanks to at least `width` characters.
bool next_scan_record(RecordInput& scan, std::string& record, std::size_t width);

// One record of a free-format reflection list "h k l theta psi value"
// (the four-circle list adds the polarisation p).
struct ListEntry {
  int h = 0, k = 0, l = 0;
  float theta = 0, psi = 0, value = 0, p = 0;
};

// Reads the list up to its next reference reflection: the points of the
// primary within the psi range are stored, unreadable records skipped with
// a warning.  False at the end of the list.
bool next_reference_entry(RunIo& io, MeasuredValues& measured, const DeckAsRead& deck,
                          PrimarySums& sums, ListEntry& e, bool with_polarisation);

}  // namespace talvo
