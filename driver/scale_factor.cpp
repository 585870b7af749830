#include "driver/scale_factor.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "record/messages.h"
#include "scans/cad4.h"
#include "scans/hasyl4.h"
#include "scans/neutron.h"
#include "util/record_layout.h"
#include "record/zeit.h"

namespace talvo {

namespace {

// The three characters that end at the last non-blank character of the
// name; a shorter name gives a text that is never "obs".
std::string name_ending(const std::string& name) {
  const std::size_t last = name.find_last_not_of(' ');
  if (last == std::string::npos || last < 2) return "   ";
  return name.substr(last - 2, 3);
}

// A record of a free-format list: exactly `fields` numbers separated by
// blanks or commas, the first three (h k l) whole.
bool list_record(std::string_view r, int fields) {
  std::string text(r);
  for (char& c : text) {
    if (c == ',' || c == '\t' || c == '\r') c = ' ';
  }
  const char* p = text.c_str();
  int n = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p || (*end != ' ' && *end != '\0') || !std::isfinite(v)) return false;
    if (n < 3 && v != std::floor(v)) return false;
    ++n;
    p = end;
  }
  return n == fields;
}

// A file that is a free-format list by its content: every record that is
// not blank is a list record, and there is one at least.  A diffractometer
// file never is one (its headers and count lines hold other numbers of
// values).
bool looks_like_list(const RecordInput& scan, int fields) {
  bool any = false;
  for (std::size_t i = 0; i < scan.size(); ++i) {
    const std::string_view r = scan.record(i);
    if (r.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!list_record(r, fields)) return false;
    any = true;
  }
  return any;
}

}  // namespace

bool measured_data_and_scale(intensity_data& d, FileNames& names) {
  d.nref = 0;
  d.i0sum = 0;
  if (d.has_scan == 1) {
    d.scanfile = names.scanfile;
    d.scanfile.resize(72, ' ');
    std::string path = d.scanfile;
    path.erase(path.find_last_not_of(' ') + 1);
    // A relative name from the folder the caller gave (the Python module:
    // the deck file's folder), else from the current folder.
    if (!path.empty() && path[0] != '/' && !d.options.input_dir.empty()) {
      path = (std::filesystem::path(d.options.input_dir) / path).string();
    }
    d.ios = path.empty() ? 1 : d.scan.open_file(path);
    if (d.ios != 0) {
      open_failure_message(d, d.scanfile);
      return false;
    }
    d.ext = name_ending(d.scanfile);
    // A name that does not end in "obs" leaves the format to the content: a
    // free-format list is read as one whatever its name.
    if (d.ext != "obs" && (d.radtype == 0 || d.radtype == 1) &&
        looks_like_list(d.scan, d.radtype == 0 ? 6 : 7)) {
      d.ext = "obs";
    }
    static const Layout heading{
        "' Calculation of the scale factor using the reference',' reflections of the file:',/,"
        "3X,A72"};
    write_records(d.out, heading, {d.scanfile});
    d.imax_obs = 0;
    d.imin_obs = 1.0E6f;
    if (d.radtype == 1) {
      hasyl4(d);
    } else if (d.radtype == 0) {
      cad4(d);
    } else if (d.radtype == 3) {
      neutron(d);
    } else {
      // No reader for the second polarisation: the file is not read and
      // there is no measured profile to compare with.
      d.has_scan = 0;
    }
    if (d.errflag == 1) return false;
    if (d.imin_obs < 0) d.imin_obs = 0;
    if (d.nref > 0) {
      d.i0sum = d.i0sum / static_cast<float>(d.nref);
      d.i0 = d.i0sum;
      if (d.radtype == 0) {
        static const Layout lay{
            "/,' Radius of the crystal (muemeter)       :',F10.5,/,"
            "' crystal cross section (mm**2)          :',F10.5,/,"
            "' I0(K-alpha1+2; counts * mm-2 * sec-1)  :',E10.4"};
        write_records(d.out, lay, {d.rcrys * 10000.0f, d.xsect * 100.0f, d.i0 * 0.01f * 1.5f});
      } else {
        static const Layout lay{
            "/,' Radius of the crystal (muemeter)       :',F10.5,/,"
            "' crystal cross section (mm**2)          :',F10.5,/,"
            "' I0(counts * mm-2 * sec-1)              :',E10.4"};
        write_records(d.out, lay, {d.rcrys * 10000.0f, d.xsect * 100.0f, d.i0 * 0.01f});
      }
      zeit(d);
    } else {
      static const Layout none{"/,' There are no reference reflections in the file',/"};
      write_records(d.out, none, {});
    }
  }
  if (d.nref == 0) {
    static const Layout lay{
        "' Scale factor estimated from the incident intensity I0:',/,"
        "' I0 (counts * mm-2 * sec-1)        :',E10.4,/,"
        "' Volume of the sample (mm-3)       :',E10.4,5X,' (Radius of the sample (mm):',F10.4,"
        "' )'"};
    write_records(d.out, lay, {d.i0 * 0.01f, d.vsample * 1000.0f, d.rcrys * 10.0f});
    zeit(d);
  }
  return true;
}

}  // namespace talvo
