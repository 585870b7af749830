/*
 * Turns the events and the scan of a run into CSV text. Events go in two stages: listed_events
 * copies the current pass's event table into self-contained rows, and events_csv later formats the
 * rows gathered in d.results.events, so these must be in place before it is called. The scan has
 * no such stage: write_scan_csv and scan_arrays read the profile arrays directly, one giving text
 * and the other numbers, with the same last point and the same test for unmeasured values.
 */
#include "simulation/results_csv.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "simulation/pass_listing.h"
#include "util/output_file.h"
#include "util/photon_energy.h"
#include "util/shortest_decimal.h"

namespace talvo {

// The 22 columns stand in the order in which append_event_csv_row writes them; a column added or
// moved here must change there too.
const char* const kEventsCsvHeader =
    "hs,ks,ls,fs,phis,hc,kc,lc,fc,phic,italvo,iaufhe,p12,abs,direction,fwhm,beta,psi,pass,lambda,"
    "triplet_phase,energy_kev";

namespace {

// The same selection and values as the rows of the pass listing: the sorted
// event table, positions within the scan range.
void append_rows(const intensity_data& d, std::vector<ListedEvent>& rows) {
  // A negative nlist gives no rows, and one beyond the table stops at its last record.
  const auto n = static_cast<std::size_t>(std::clamp(d.nlist, 0, static_cast<int>(d.evtab.size())));
  const float phip = 57.2957802f * d.phip;
  for (std::size_t m = 0; m < n; ++m) {
    const EventRecord& r = d.evtab[m];
    // Both ends of the range count. The test is negated as a whole so that an undefined psi, which
    // fails both comparisons, is skipped too.
    if (!(d.psia <= r.psi && r.psi <= d.psie)) continue;
    ListedEvent e;
    e.hs = static_cast<int>(r.hs);
    e.ks = static_cast<int>(r.ks);
    e.ls = static_cast<int>(r.ls);
    e.fs = r.fsec;
    e.phis = listed_phase(r.phis);
    e.hc = static_cast<int>(r.hc);
    e.kc = static_cast<int>(r.kc);
    e.lc = static_cast<int>(r.lc);
    e.fc = r.fcoup;
    e.phic = listed_phase(r.phic);
    e.italvo = r.iumw / r.fwhm;
    e.iaufhe = r.iauf / r.fwhm;
    e.p12 = r.p12;
    e.abs = 1 / r.absc;
    e.direction = direction_label(r.pos);
    e.fwhm = r.fwhm;
    e.beta = r.halfw;
    e.psi = r.psi;
    e.pass = d.pass + 1;
    e.lambda = d.lam;
    // NaN marks an event without a photon energy; append_event_csv_row turns it into an empty
    // field.
    e.energy_kev = d.radtype == 3 ? std::nanf("") : listed_energy_kev(d.lam);
    e.primary_phase = phip;
    rows.push_back(e);
  }
}

void append_int(std::string& line, int v) {
  char buf[16];
  line.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  line += ',';
}

// The shortest decimal of x (as shortest_decimal), then a comma.
void append_real(std::string& line, float x) {
  char buf[64];
  line.append(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
  line += ',';
}

}  // namespace

std::vector<ListedEvent> listed_events(const intensity_data& d) {
  std::vector<ListedEvent> rows;
  if (d.drumin > 0) append_rows(d, rows);
  return rows;
}

float triplet_phase(const ListedEvent& e) {
  // Summed in double, then wrapped by whole turns: 170 + 100 - (-30) = 300 becomes -60, while
  // exactly -180 becomes 180.
  double t = static_cast<double>(e.phis) + e.phic - e.primary_phase;
  while (t > 180) t -= 360;
  while (t <= -180) t += 360;
  return static_cast<float>(t);
}

void append_event_csv_row(std::string& out, const ListedEvent& e) {
  for (int v : {e.hs, e.ks, e.ls}) append_int(out, v);
  append_real(out, e.fs);
  append_real(out, e.phis);
  for (int v : {e.hc, e.kc, e.lc}) append_int(out, v);
  for (float v : {e.fc, e.phic, e.italvo, e.iaufhe, e.p12, e.abs}) append_real(out, v);
  out += e.direction;
  out += ',';
  for (float v : {e.fwhm, e.beta, e.psi}) append_real(out, v);
  append_int(out, e.pass);
  append_real(out, e.lambda);
  append_real(out, triplet_phase(e));
  // The comma after the triplet phase is already written, so adding nothing here leaves an empty
  // last field and the row keeps its column count.
  if (std::isfinite(e.energy_kev)) {   // empty for neutrons
    append_real(out, e.energy_kev);
    out.pop_back();   // the comma after the last value
  }
}

std::string events_csv(const RunOutput& d) {
  std::string out = kEventsCsvHeader;
  out += '\n';
  for (const ListedEvent& e : d.results.events) {
    append_event_csv_row(out, e);
    out += '\n';
  }
  return out;
}

void write_scan_csv(const intensity_data& d, std::FILE* f) {
  std::fputs("psi,calculated,measured\n", f);
  // An empty array makes this -1, and then the header is the only line written.
  const long last = std::min({static_cast<long>(d.nstep), static_cast<long>(d.aint.size()) - 1,
                              static_cast<long>(d.aintm.size()) - 1});
  // Record by record, as the profile file: a fine grid has millions of points.
  std::string line;
  for (long j = 0; j <= last; ++j) {
    const auto i = static_cast<std::size_t>(j);
    // The psi of the profile file's records.
    const float psi = j == 0 ? d.psia : static_cast<float>(j) * (1 / d.zsw) + d.psia;
    line = shortest_decimal(psi);
    line += ',';
    line += shortest_decimal(std::max(d.aint[i], 0.0f));
    line += ',';
    // A value of 1e20 or more marks a point without a measurement; its line then ends in the
    // comma.
    if (d.aintm[i] < 1.0e20f) line += shortest_decimal(d.aintm[i]);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), f);
  }
}

ScanArrays scan_arrays(const intensity_data& d) {
  ScanArrays s;
  const long last = std::min({static_cast<long>(d.nstep), static_cast<long>(d.aint.size()) - 1,
                              static_cast<long>(d.aintm.size()) - 1});
  const auto n = static_cast<std::size_t>(std::max(last + 1, 0L));
  s.psi.reserve(n);
  s.calculated.reserve(n);
  if (d.has_scan == 1) s.measured.reserve(n);
  for (long j = 0; j <= last; ++j) {
    const auto i = static_cast<std::size_t>(j);
    s.psi.push_back(j == 0 ? d.psia : static_cast<float>(j) * (1 / d.zsw) + d.psia);
    s.calculated.push_back(std::max(d.aint[i], 0.0f));
    // NaN holds the place of an unmeasured point, so measured[i] still belongs to psi[i]; unless
    // has_scan is 1 the array stays empty.
    if (d.has_scan == 1) s.measured.push_back(d.aintm[i] < 1.0e20f ? d.aintm[i] : std::nanf(""));
  }
  return s;
}

std::vector<OutputOutcome> write_results_csv(const intensity_data& d, const std::string& base) {
  // Each file under a temporary name, renamed when complete.
  std::vector<OutputOutcome> done;
  const std::string events_path = base + ".events.csv";
  done.push_back({"events_csv", events_path, write_whole_file(events_path, events_csv(d))});
  const std::string scan_path = base + ".scan.csv";
  OutputFile f(scan_path);
  if (f.open()) {
    write_scan_csv(d, f.file());
    f.commit();
  }
  // Only a committed file gives 0. EIO stands in where the failure left no code of its own, so
  // that it cannot pass for success.
  const int scan_err = f.committed() ? 0 : (f.error() != 0 ? f.error() : EIO);
  done.push_back({"scan_csv", scan_path, scan_err});
  return done;
}

}  // namespace talvo
