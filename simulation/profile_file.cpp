#include "simulation/profile_file.h"

#include <algorithm>
#include <cstdio>

#include "record/output_paths.h"
#include "util/output_file.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\0'; }

// Left-adjusts a name in its buffer; returns its length without the
// trailing blanks.
std::size_t left_adjust(std::string& name) {
  const auto first = std::find_if_not(name.begin(), name.end(), is_blank);
  std::string adjusted(first, name.end());
  adjusted.resize(name.size(), ' ');
  std::replace(adjusted.begin(), adjusted.end(), '\0', ' ');
  name = adjusted;
  std::size_t n = name.size();
  while (n > 0 && name[n - 1] == ' ') --n;
  return n;
}

// The record of grid point j, a negative calculated value as 0.
std::string step_record(const intensity_data& d, long j) {
  static const Layout two{"F10.3,F20.4"};
  static const Layout three{"F10.3,2F20.4"};
  const auto i = static_cast<std::size_t>(j);
  // Step 0 lies at psia also on the single-point grid of zsw = 0.
  const float psi = j == 0 ? d.psia : static_cast<float>(j) * (1 / d.zsw) + d.psia;
  const float calculated = d.aint[i] < 0 ? 0.0f : d.aint[i];
  if (d.aintm[i] >= 1.0e20f) return format_records(two, {psi, calculated});
  return format_records(three, {psi, calculated, d.aintm[i]});
}

}  // namespace

void profile_file_name(FileNames& names) {
  const bool no_scan = std::all_of(names.scanfile.begin(), names.scanfile.end(), is_blank);
  std::string& source = no_scan ? names.plotfile : names.scanfile;
  const std::size_t cut = no_scan ? 3 : 4;
  const std::size_t len = left_adjust(source);
  const std::size_t keep = len >= cut ? len - cut : len;
  std::string cal = source.substr(0, keep) + ".cal";
  cal.resize(72, ' ');
  names.calfile = cal;
}

long profile_file_last_step(const intensity_data& d) {
  return std::min({static_cast<long>(d.nstep), static_cast<long>(d.aint.size()) - 1,
                   static_cast<long>(d.aintm.size()) - 1});
}

void clear_negative_values(std::span<float> aint, long last) {
  const long n = std::min(last + 1, static_cast<long>(aint.size()));
  for (long j = 0; j < n; ++j) {
    float& v = aint[static_cast<std::size_t>(j)];
    if (v < 0) v = 0;
  }
}

std::string profile_records(const intensity_data& d) {
  std::string out;
  for (long j = 0, last = profile_file_last_step(d); j <= last; ++j) out += step_record(d, j);
  return out;
}

void write_profile_file(const intensity_data& d, const FileNames& names, RunResults& results) {
  if (!d.options.write_files) return;
  const std::string name = output_path(d.options, names.calfile);
  // Under a temporary name, renamed when every record is written.
  OutputFile file(name);
  std::FILE* const f = file.open() ? file.file() : nullptr;
  // Record by record: the file of a fine grid is far larger than the
  // profile it comes from.
  for (long j = 0, last = profile_file_last_step(d); j <= last; ++j) {
    const std::string rec = step_record(d, j);
    if (f != nullptr) std::fwrite(rec.data(), 1, rec.size(), f);
  }
  if (f == nullptr) {
    static const Layout lay{"/,/,5X,A,/,' the profile file cannot be created; no profile file is written'"};
    write_records(d.out, lay, {names.calfile});
    results.unwritten.push_back({name.empty() ? std::string("(no name)") : name,
                                 error_text(file.error()), true});
    return;
  }
  if (!file.commit()) {
    results.unwritten.push_back({name, error_text(file.error())});
    return;
  }
  results.files.emplace_back("profile", name);
}

}  // namespace talvo
