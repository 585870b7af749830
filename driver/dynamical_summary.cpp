/*
 * Turns a computed psi-scan table into a PostScript page, optional PDF and PNG copies, and a JSON
 * summary kept in the run's results. The page comes first, because the files it adds to the
 * results are then copied into the table and so appear in the JSON. The page sets the scan's
 * curves beside the run's mosaic and measured scans, each scaled or fitted to a different
 * dynamical curve. Caption and JSON share the same choice of surface and the same test for a
 * finite thickness.
 */
#include "driver/dynamical_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/dynamical_page.h"
#include "plot/ps_convert.h"
#include "record/run_results.h"
#include "simulation/run_summary.h"

namespace talvo {

namespace {

// Gives up to nine significant digits without trailing zeros, so 0.25 stays "0.25". JSON has no
// NaN or infinity, hence the bare word null for these.
std::string shortest(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string indices(const std::array<int, 3>& h) {
  return std::to_string(h[0]) + " " + std::to_string(h[1]) + " " + std::to_string(h[2]);
}

// Without a given surface the indices fall back on those of d, which the caption then calls the
// symmetric Bragg case.
std::array<int, 3> surface_of(const intensity_data& d, const DynamicalTable& t) {
  return t.surface_given ? t.surface : std::array<int, 3>{d.hp, d.kp, d.lp};
}

// The crystal in words, for the page's caption.
std::string crystal_words(const intensity_data& d, const DynamicalTable& t) {
  std::string s = "entrance surface (" + indices(surface_of(d, t)) + ")" + (t.surface_given ? "" : ", symmetric Bragg case");
  if (t.thickness_um > 0) return s + "; a plate " + shortest(t.thickness_um) + " micrometres thick";
  return s + "; a semi-infinite crystal";
}

// The mosaic model's calculated scan of the run, scaled to the dynamical one.
void mosaic_curve(const intensity_data& d, DynamicalCurves& c) {
  const ScanArrays& s = d.results.scan;
  // The shorter array sets the length, so each psi kept has its value.
  const std::size_t n = std::min(s.psi.size(), s.calculated.size());
  for (std::size_t i = 0; i < n; ++i) {
    c.mosaic_psi.push_back(s.psi[i]);
    c.mosaic.push_back(s.calculated[i]);
  }
  // Reads c.psi and c.r_beam, so the caller must fill these first.
  c.mosaic_scale = mosaic_scale_to(c.psi, c.r_beam, c.mosaic_psi, c.mosaic);
}

// The measured scan of the run, fitted to the averaged curve.
void measured_curve(const intensity_data& d, DynamicalCurves& c) {
  const ScanArrays& s = d.results.scan;
  const std::size_t n = std::min(s.psi.size(), s.measured.size());
  for (std::size_t i = 0; i < n; ++i) {
    c.measured_psi.push_back(s.psi[i]);
    c.measured.push_back(s.measured[i]);
  }
  // The fit is to r_averaged, not the r_beam used for the mosaic scale; it too must already be in
  // c.
  const std::array<double, 2> fit = measured_fit(c.psi, c.r_averaged, c.measured_psi, c.measured);
  c.measured_factor = fit[0];
  c.measured_offset = fit[1];
}

// The page, and its PDF and PNG where asked; each file noted.
void write_page(intensity_data& d, const FileNames& names, const DynamicalTable& t) {
  DynamicalCurves c;
  c.sample = d.in.size() > 0 ? std::string(d.in.record(0).substr(0, 80)) : d.title;
  c.hp = d.hp, c.kp = d.kp, c.lp = d.lp;
  c.crystal = crystal_words(d, t);
  c.psi = t.psi, c.r_sigma = t.r_sigma, c.r_pi = t.r_pi, c.r_beam = t.r_beam, c.strongest = t.strongest;
  c.r_averaged = t.r_averaged;
  mosaic_curve(d, c);
  measured_curve(d, c);
  const std::string base = output_base(d.options, names);
  const std::string ps = base + ".dynamical.ps";
  const int err = write_dynamical_page(ps, c);
  note_output_file(d.results, "dynamical_page", ps, err);
  // The conversions read the PostScript file, so a failed write ends here, with the error already
  // noted.
  if (err != 0 || !(d.options.pdf || d.options.png)) return;
  const Conversion conv = convert_postscript_files(ps, d.options.pdf, d.options.png);
  if (!conv.message.empty()) std::fprintf(stderr, "talvo: %s\n", conv.message.c_str());
  for (const auto& [kind, suffix, wanted] : {std::tuple{"dynamical_pdf", ".dynamical.pdf", d.options.pdf},
                                             std::tuple{"dynamical_png", ".dynamical.png", d.options.png}}) {
    if (!wanted) continue;
    const std::string path = base + suffix;
    // A failed conversion is recognised by its path, so base + suffix must match the converter's
    // spelling exactly; a mismatch would list the file as written.
    const auto u = std::find_if(conv.unwritten.begin(), conv.unwritten.end(),
                                [&](const auto& f) { return f.first == path; });
    if (u == conv.unwritten.end()) d.results.files.emplace_back(kind, path);
    if (u != conv.unwritten.end()) d.results.unwritten.push_back({path, u->second, false, true});
  }
}

}  // namespace

std::string dynamical_json(const intensity_data& d, const DynamicalTable& t) {
  const std::array<int, 3> s = surface_of(d, t);
  long bragg = 0, laue = 0, back = 0;
  // Any letter other than 'b' or 'l' counts as back.
  for (const char g : t.geometry) (g == 'b' ? bragg : g == 'l' ? laue : back) += 1;
  // The size of r_beam stands for "none found". Non-finite values are skipped and a tie keeps the
  // earlier point: NaN, 0.2, 0.5, 0.5 gives index 2. That index is also used on psi and strongest,
  // which must be at least as long.
  std::size_t best = t.r_beam.size();
  for (std::size_t i = 0; i < t.r_beam.size(); ++i) {
    if (std::isfinite(t.r_beam[i]) && (best == t.r_beam.size() || t.r_beam[i] > t.r_beam[best])) best = i;
  }
  std::string out = "{\"surface\":[";
  out += std::to_string(s[0]) + "," + std::to_string(s[1]) + "," + std::to_string(s[2]);
  out += "],\"surface_given\":";
  out += t.surface_given ? "true" : "false";
  out += ",\"thickness_um\":" + (t.thickness_um > 0 ? shortest(t.thickness_um) : std::string("null"));
  out += ",\"geometry\":{\"bragg\":" + std::to_string(bragg) + ",\"laue\":" + std::to_string(laue) +
         ",\"back\":" + std::to_string(back) + "}";
  out += ",\"psi_points\":" + std::to_string(t.psi.size());
  if (best < t.r_beam.size()) {
    out += ",\"largest_r_beam\":{\"value\":" + shortest(t.r_beam[best]) + ",\"psi\":" + shortest(t.psi[best]) +
           ",\"secondary\":" + (t.strongest[best].empty() ? "null" : json_string(t.strongest[best])) + "}";
  } else {
    out += ",\"largest_r_beam\":null";
  }
  out += ",\"files\":{";
  for (std::size_t i = 0; i < t.files.size(); ++i) {
    if (i > 0) out += ',';
    out += json_string(t.files[i].first);
    out += ':';
    out += json_string(t.files[i].second);
  }
  return out + "}}";
}

void write_dynamical_summary(intensity_data& d, const FileNames& names, DynamicalTable table) {
  // Marks where this call's files begin: with 3 entries before and 5 after, entries 3 and 4 are
  // copied to the table. With file writing off, nothing is added.
  const std::size_t before = d.results.files.size();
  if (d.options.write_files) write_page(d, names, table);
  table.files.insert(table.files.end(), d.results.files.begin() + static_cast<std::ptrdiff_t>(before),
                     d.results.files.end());
  d.results.dynamical = dynamical_json(d, table);
}

}  // namespace talvo
