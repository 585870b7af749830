/*
 * Applies command line overrides to the text of a deck and returns the edited text. The records
 * are located first, then radiation, scan and primary are edited in turn, and the title is adapted
 * last. Radiation and type lines change in place, while records that may span several lines are
 * queued as replacements, so the located line indices hold until the final join. The first edit
 * that fails sets the error and no deck results. The UB matrix that makes psi count from a chosen
 * reference is computed here too.
 */
#include "driver/deck_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "driver/deck_title.h"
#include "driver/engine.h"
#include "util/shortest_decimal.h"

namespace talvo {

namespace {

using Vec = std::array<double, 3>;

Vec cross(const Vec& x, const Vec& y) {
  return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double dot(const Vec& x, const Vec& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }
Vec scaled(const Vec& x, double s) { return {x[0] * s, x[1] * s, x[2] * s}; }

// The reciprocal axes a*, b*, c* of the cell in a Cartesian frame.
std::array<Vec, 3> reciprocal_axes(const std::array<double, 6>& cell) {
  // Puts a along x and b in the xy plane; c takes what the angles leave. For angles 90, 90, 120
  // this gives b = (-b/2, 0.866 b, 0) and c along z. No factor 2 pi enters, so the vector of a
  // reflection has the length 1 / d.
  const double rad = M_PI / 180.0;
  const double ca = std::cos(cell[3] * rad), cb = std::cos(cell[4] * rad);
  const double cg = std::cos(cell[5] * rad), sg = std::sin(cell[5] * rad);
  const Vec a{cell[0], 0, 0};
  const Vec b{cell[1] * cg, cell[1] * sg, 0};
  const double cy = (ca - cb * cg) / sg;
  // The maximum keeps a rounding below zero out of the square root.
  const Vec c{cell[2] * cb, cell[2] * cy, cell[2] * std::sqrt(std::max(0.0, 1 - cb * cb - cy * cy))};
  const double v = dot(a, cross(b, c));
  return {scaled(cross(b, c), 1 / v), scaled(cross(c, a), 1 / v), scaled(cross(a, b), 1 / v)};
}

Vec in_axes(const std::array<Vec, 3>& axes, const Vec& indices) {
  // Sums index times axis. The indices are reals because a reference direction need not have whole
  // ones.
  Vec out{};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) out[i] += indices[k] * axes[k][i];
  }
  return out;
}

// Six significant digits, for error messages; values written into the deck go through deck_real,
// which keeps the 32-bit value.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Drops the carriage return of a Windows line end. DeckText::joined ends each line with a plain
// newline, so the edited deck has uniform line ends and a closing newline even where the text had
// none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A real in a field of 10 columns with a decimal point: the shortest
// reading back as the same 32-bit value, or fewer digits where that is
// wider than the field.
std::string field10(float v) {
  std::string text = deck_real(v);
  // Takes away one digit at a time until the text fits: -0.12345678 has 11 characters, and at 7
  // digits it becomes -0.1234568, which has 10.
  for (int digits = 8; text.size() > 10 && digits >= 1; --digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    text = buf;
    // %g writes a whole number without a point, which the field must have; a text with an exponent
    // is left as it is.
    if (text.find_first_of(".e") == std::string::npos) text += '.';
  }
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}

std::string real(double v) { return deck_real(static_cast<float>(v)); }

// The deck's lines with their records replaced: a record is the physical
// lines [begin, end), replaced by one line.
struct DeckText {
  // The deck's physical lines. Edits in place must keep their number, since the indices in
  // DeckRecords refer to them.
  std::vector<std::string> lines;
  // The text brings its own newlines, as joined() adds none to it, and may hold several lines. The
  // range must not be empty: joined() goes on from end - 1, so end equal to begin would return to
  // the same line without end.
  struct Replacement {
    std::size_t begin = 0, end = 0;
    std::string text;
  };
  std::vector<Replacement> replaced;
  std::string joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto r = std::find_if(replaced.begin(), replaced.end(),
                                  [i](const Replacement& x) { return x.begin == i; });
      if (r != replaced.end()) {
        out += r->text;
        i = r->end - 1;
        continue;
      }
      out += lines[i] + "\n";
    }
    return out;
  }
};

// The wavelength of the overrides, checked against the deck's beam; 0 when
// none is given.
double new_wavelength(const DeckRecords& r, const DeckOverrides& o, std::string& error) {
  // Returns -1 with error set when the request is refused, which edit_radiation tells from the 0
  // for no request.
  const bool neutron = r.radtype == 3;
  if (o.energy_kev && neutron) {
    error = "option --energy: the deck's beam is neutrons (line 4 form 3): give --wavelength";
    return -1;
  }
  if (o.energy_kev) {
    // The limits match those for an X-ray wavelength: 12.398 / 2 = 6.2 Angstrom and 12.398 /
    // 1239.8 = 0.01. The negated test refuses a NaN too.
    if (!(*o.energy_kev >= 2 && *o.energy_kev <= 1239.8)) {
      error = "option --energy: expected a photon energy from 2 to 1239.8 keV";
      return -1;
    }
    return kPhotonHc / *o.energy_kev;
  }
  if (!o.wavelength) return 0;
  const double lam = *o.wavelength;
  const double longest = neutron ? 100 : 6.2;
  if (!(lam >= 0.01 && lam <= longest)) {
    error = "option --wavelength: expected a wavelength from 0.01 to " + number(longest) + " Angstrom" +
            (neutron ? " for neutrons" : " for X-rays");
    return -1;
  }
  return lam;
}

// Whether the deck's measured-data file is read as before when line 4 takes
// the form `form`: a tube's CAD-4 file is no four-circle file, and form 2
// has no reader (a list ending in "obs" is read by every X-ray form but 2).
bool measured_data_still_read(const DeckRecords& r, int form, std::string& error) {
  // Without a measured-data file, or with the form unchanged, there is nothing to lose.
  if (!r.scanfile_line || r.scanfile.empty() || form == r.radtype) return true;
  const bool list = r.scanfile.ends_with("obs");
  if (form == 2) {
    error = "the deck's measured-data file " + r.scanfile +
            " would not be read with the beam polarised in the scattering plane (line 4 form 2 has no reader): "
            "remove its scan-file line to run without it";
    return false;
  }
  // The form asked for is 1 here: edit_radiation asks for 1 or 2 and has dealt with neutron decks
  // before.
  if (r.radtype == 0 && !list) {
    error = "the deck's measured-data file " + r.scanfile +
            " is read as a CAD-4 file for a tube's beam, a monochromated line reads four-circle files: "
            "remove its scan-file line to run without it";
    return false;
  }
  return true;
}

// Deck line 4 with the new wavelength and polarization; f' and f'' of each
// type at the new energy written into the chemical symbol lines.
bool edit_radiation(const DeckRecords& r, const DeckOverrides& o, DeckText& t, std::string& error) {
  const double lam = new_wavelength(r, o, error);
  if (lam < 0) return false;
  std::string& line = t.lines[r.radiation_line];
  const bool mono = r.radtype == 1 || r.radtype == 2;
  if (r.radtype == 3) {
    if (o.polarization) {
      error = "option --polarization: the deck's beam is neutrons (line 4 form 3)";
      return false;
    }
    // A neutron deck changes its wavelength alone; dlam1 is written back as it was.
    if (lam > 0) line = neutron_line(real(lam), r.dlam1);
    return true;
  }
  if (lam == 0 && !o.polarization) return true;
  // Polarization alone cannot be applied to a tube's beam. A new energy or wavelength turns the
  // deck into a monochromated one, after which it can.
  if (lam == 0 && !mono) {
    error = "option --polarization: the deck's beam is " +
            std::string(r.anode == "dl" ? "a doublet" : "a tube's K-alpha doublet") +
            ", not a monochromated line: give --energy or --wavelength too";
    return false;
  }
  // A monochromated deck keeps its form and a tube's deck becomes form 1, unless the polarization
  // decides: pi gives 2, sigma gives 1.
  int form = mono ? r.radtype : 1;
  if (o.polarization) form = *o.polarization == DeckOverrides::Polarization::pi ? 2 : 1;
  if (!measured_data_still_read(r, form, error)) return false;
  // A tube's deck names no monochromator to carry over, so silicon 1 1 1 stands in.
  const float amono = mono ? r.amono : kSiliconMonoA;
  const int h = mono ? r.hmono : 1, k = mono ? r.kmono : 1, l = mono ? r.lmono : 1;
  const double lambda = lam > 0 ? lam : r.lam1;
  // Bragg's law for a cubic crystal reaches no wavelength above 2d. An edge of 5.431 with 1 1 1
  // gives 10.862 / 1.732 = 6.271, and the 0.99 below lowers the limit to 6.208, still above the
  // 6.2 that new_wavelength allows. A wavelength kept from the deck is not tested.
  const double two_d = 2 * amono / std::sqrt(static_cast<double>(h * h + k * k + l * l));
  if (lam > 0 && !(lambda < 0.99 * two_d)) {
    error = "the wavelength " + number(lambda) + " Angstrom is beyond the reach of the deck's monochromator "
            "(2d = " + number(two_d) + " Angstrom)";
    return false;
  }
  line = monochromated_line(form, real(lambda), amono, h, k, l, mono ? r.fmono : kSiliconMonoF);
  // The polarization does not change the energy, so f' and f'' stay as they are.
  if (lam == 0) return true;
  const DispersionSource source{o.dispersion};
  for (std::size_t i = 0; i < r.type_lines.size(); ++i) {
    const auto f = source.at(r.type_names[i], kPhotonHc / lam, error);
    // Lines already changed do no harm on failure, because edited_deck drops the whole text.
    if (!f) return false;
    std::string& type = t.lines[r.type_lines[i]];
    type = type_line_with(type, static_cast<float>(f->fp), static_cast<float>(f->fpp));
  }
  return true;
}

bool edit_scan_record(const DeckRecords& r, const DeckOverrides& o, DeckText& t, std::string& error) {
  if (!o.psi && !o.steps_per_degree) return true;
  const double from = o.psi ? (*o.psi)[0] : r.psia, to = o.psi ? (*o.psi)[1] : r.psie;
  // The step count is handled without its sign; the sign of the deck's value is put back below, so
  // -10 with 20 steps asked for becomes -20.
  const double steps = o.steps_per_degree ? *o.steps_per_degree : std::fabs(r.zsw);
  if (o.psi && !(from < to)) {
    error = "option --psi: expected FROM TO in degrees with FROM < TO";
    return false;
  }
  // A new energy or wavelength makes the beam monochromated in edit_radiation, so the narrower
  // range of a tube no longer applies.
  const bool tube = r.radtype == 0 && !o.energy_kev && !o.wavelength;
  const bool in_180 = from >= -180 && to <= 180, in_360 = from >= 0 && to <= 360;
  // Also tests the deck's own range when only the steps change.
  if (!in_180 && (tube || !in_360)) {
    error = tube ? "option --psi: the range must lie within -180 to 180 for a tube"
                 : "option --psi: the range must lie within -180 to 180 or 0 to 360";
    return false;
  }
  if (o.steps_per_degree && !(steps > 0 && steps <= 10000)) {
    error = "option --steps-per-degree: expected a number of steps per degree above 0 up to 10000";
    return false;
  }
  // The option's 10000 steps over 360 degrees make 3.6 million and pass. A larger count can come
  // from the deck itself: 50000 per degree over the same range makes 18 million and is refused.
  if ((to - from) * steps > 1.0e7) {
    error = "the psi range " + number(from) + " to " + number(to) + " at " + number(steps) +
            " steps per degree has more than ten million steps";
    return false;
  }
  const double zsw = r.zsw < 0 ? -steps : steps;
  t.replaced.push_back({r.scan_begin, r.scan_end,
                        scan_record(static_cast<float>(from), static_cast<float>(to), static_cast<float>(zsw), r.nnn,
                                    r.drumin, r.pltmax)});
  return true;
}

// The primary record and, for an azimuthal reference, the UB-matrix lines
// after it.
bool edit_primary(const DeckRecords& r, const DeckOverrides& o, DeckText& t, std::string& error) {
  const std::array<int, 3> old{r.hp, r.kp, r.lp};
  const std::array<int, 3> hkl = o.primary ? *o.primary : old;
  std::string record;
  // Naming the primary the deck already has is no change, so its record keeps its text and any
  // values given in it.
  if (hkl != old) {
    record = primary_record(hkl, r.psi_ip1, r.psi_ip2);
  } else if (o.azimuthal_reference) {
    // The record is copied unchanged because the UB lines have to follow it within the same
    // replacement.
    for (std::size_t i = r.primary_begin; i < r.primary_end; ++i) record += t.lines[i] + "\n";
  } else {
    return true;
  }
  if (o.azimuthal_reference) {
    if (r.has_ub) {
      error = "option --azimuthal-reference: the deck has a UB matrix, whose psi = 0 (the diffractometer's) "
              "the events follow; remove its UB lines to count psi from a reference";
      return false;
    }
    std::array<double, 6> cell{};
    std::copy(r.cell.begin(), r.cell.end(), cell.begin());
    // Uses the new primary where one is given, as the psi axis is the reflection that will be
    // measured.
    const auto ub = reference_ub(cell, hkl, *o.azimuthal_reference, error);
    if (!ub) return false;
    for (int row = 0; row < 3; ++row) {
      record += real((*ub)[3 * row]) + " " + real((*ub)[3 * row + 1]) + " " + real((*ub)[3 * row + 2]) + "\n";
    }
  }
  t.replaced.push_back({r.primary_begin, r.primary_end, record});
  return true;
}

// What an edit changed that a title may name.
TitleChange title_change(const DeckRecords& r, const DeckOverrides& o) {
  // A primary or psi range equal to the deck's is left out, so the title is not altered for it.
  TitleChange c;
  c.energy_kev = o.energy_kev;
  c.wavelength = o.wavelength;
  c.neutrons = r.radtype == 3;
  if (o.primary && *o.primary != std::array<int, 3>{r.hp, r.kp, r.lp}) c.primary = o.primary;
  if (o.psi && ((*o.psi)[0] != r.psia || (*o.psi)[1] != r.psie)) c.psi = o.psi;
  if (o.polarization) c.polarization = *o.polarization == DeckOverrides::Polarization::pi ? "pi" : "sigma";
  return c;
}

}  // namespace

// UB for a crystal turned so that the primary lies along the second axis and the reference in the
// plane of the first two, on the positive side of the first. The result is stored row by row.
// Returns nothing, with error set, when the reference fixes no direction around the primary.
std::optional<std::array<double, 9>> reference_ub(const std::array<double, 6>& cell,
                                                  const std::array<int, 3>& primary,
                                                  const std::array<double, 3>& reference,
                                                  std::string& error) {
  const auto axes = reciprocal_axes(cell);
  const Vec hp = in_axes(axes, {static_cast<double>(primary[0]), static_cast<double>(primary[1]),
                                static_cast<double>(primary[2])});
  const Vec u = scaled(hp, 1 / std::sqrt(dot(hp, hp)));
  const Vec ref = in_axes(axes, reference);
  // The reference less its part along the primary; what is left points to psi = 0.
  const Vec normal = [&] {
    const double along = dot(ref, u);
    return Vec{ref[0] - along * u[0], ref[1] - along * u[1], ref[2] - along * u[2]};
  }();
  const double size = std::sqrt(dot(ref, ref)), part = std::sqrt(dot(normal, normal));
  // The limit is relative to the length of the reference, so its scale does not matter. A
  // reference of 0 0 0 fails as well, since 0 > 0 is false, and the message tells the two cases
  // apart by size.
  if (!(part > 1e-6 * size)) {
    error = "option --azimuthal-reference: " + number(reference[0]) + " " + number(reference[1]) + " " +
            number(reference[2]) + (size > 0 ? " is parallel to the primary reflection" : " is no direction") +
            ": give a direction with a part normal to it";
    return std::nullopt;
  }
  // The turn that takes the reference to e1 and the primary to e2.
  const Vec r = scaled(normal, 1 / part);
  // Three perpendicular unit vectors, right-handed in this order. For a cubic cell of 5, primary 0
  // 0 1 and reference 1 0 0, the rows of UB become (0.2, 0, 0), (0, 0, 0.2) and (0, -0.2, 0).
  const std::array<Vec, 3> rows{r, u, cross(r, u)};
  std::array<double, 9> ub{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) ub[static_cast<std::size_t>(3 * i + j)] = dot(rows[i], axes[j]);
  }
  // Rounding residues of an element that is zero written as zero.
  double largest = 0;
  // The cosine of 90 degrees comes out near 6e-17, which leaves tiny elements that should be zero;
  // measuring against the largest one works for a cell of whatever size.
  for (const double x : ub) largest = std::max(largest, std::fabs(x));
  for (double& x : ub) {
    if (std::fabs(x) < 1e-12 * largest) x = 0;
  }
  return ub;
}

// Returns the message, or nothing when the reference can be used. It is tested against the primary
// in the text passed in, so an edited primary must already be there.
std::optional<std::string> reference_problem(const std::string& text, const std::array<double, 3>& reference) {
  const DeckRecords r = locate_deck_records(text);
  if (!r.ok) return "cannot edit the deck, its " + r.record + " stops the reader: " + r.message;
  std::array<double, 6> cell{};
  std::copy(r.cell.begin(), r.cell.end(), cell.begin());
  std::string error;
  if (!reference_ub(cell, {r.hp, r.kp, r.lp}, reference, error)) return error;
  return std::nullopt;
}

// Has no newline at its end because it takes the place of an entry of DeckText::lines; the same
// holds for neutron_line.
std::string monochromated_line(int form, const std::string& wavelength, float amono, int h, int k, int l,
                               float fmono) {
  return std::to_string(form) + " " + wavelength + " " + deck_real(amono) + " " + std::to_string(h) + " " +
         std::to_string(k) + " " + std::to_string(l) + " " + deck_real(fmono);
}

std::string neutron_line(const std::string& wavelength, float dlam) {
  return "3 " + wavelength + " " + deck_real(dlam);
}

// Ends with a newline, as does primary_record, because it goes in as a replacement, which joined()
// writes unchanged.
std::string scan_record(float psia, float psie, float zsw, int nnn, float drumin, float pltmax) {
  return deck_real(psia) + " " + deck_real(psie) + " " + deck_real(zsw) + " " + std::to_string(nnn) + " " +
         deck_real(drumin) + " " + deck_real(pltmax) + "\n";
}

// The two zeros after the indices are not carried over from the deck, where those fields went with
// the old reflection; the two psi values are.
std::string primary_record(const std::array<int, 3>& hkl, float psi_ip1, float psi_ip2) {
  return std::to_string(hkl[0]) + " " + std::to_string(hkl[1]) + " " + std::to_string(hkl[2]) + " 0. 0. " +
         deck_real(psi_ip1) + " " + deck_real(psi_ip2) + "\n";
}

// Works by columns: 1 to 4 the name, 5 to 14 f', 15 to 24 f'', and whatever follows is kept. A
// shorter name is padded so that the numbers do not shift.
std::string type_line_with(const std::string& line, float fp, float fpp) {
  std::string name = line.substr(0, std::min<std::size_t>(4, line.size()));
  name.resize(4, ' ');
  return name + field10(fp) + field10(fpp) + (line.size() > 24 ? line.substr(24) : std::string());
}

std::optional<std::string> edited_deck(const std::string& text, const DeckOverrides& o, std::string& error) {
  const DeckRecords r = locate_deck_records(text);
  if (!r.ok) {
    error = "cannot edit the deck, its " + r.record + " stops the reader: " + r.message;
    return std::nullopt;
  }
  // Checked before the edits, since new_wavelength would otherwise take the energy and ignore the
  // wavelength.
  if (o.energy_kev && o.wavelength) {
    error = "options --energy and --wavelength exclude each other";
    return std::nullopt;
  }
  DeckText t{split_lines(text), {}};
  if (!edit_radiation(r, o, t, error) || !edit_scan_record(r, o, t, error) || !edit_primary(r, o, t, error)) {
    return std::nullopt;
  }
  if (!t.lines.empty()) t.lines[0] = edited_title(t.lines[0], title_change(r, o));
  return t.joined();
}

}  // namespace talvo
