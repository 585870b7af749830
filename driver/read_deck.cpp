#include "driver/read_deck.h"
#include "kernel/angle_constants.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <exception>
#include <string>

#include "record/messages.h"
#include "record/output_paths.h"
#include "driver/deck_traps.h"
#include "driver/radiation.h"
#include "driver/ub_report.h"
#include "driver/work_bound.h"
#include "kernel/bravai.h"
#include "kernel/raumgr.h"
#include "kernel/upform.h"
#include "kernel/upform_n.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// Notes that the reader begins `record` at the input position of d.
void begin_record(const RunInput& d, DeckMarks* marks, const char* record,
                  std::size_t DeckMarks::*at = nullptr) {
  if (marks == nullptr) return;
  marks->record = record;
  if (at != nullptr) marks->*at = d.in.position();
}

void release_atom_group(AtomGroup& atoms) { atoms = AtomGroup{}; }

// Assigning a new vector gives its storage back (assigning {} would only
// empty it and keep the storage).
void release_profile_group(intensity_data& d) {
  d.aint = std::vector<float>();
  d.aintm = std::vector<float>();
  d.aintm_sig = std::vector<float>();
}

// Storage the system will not provide: more than three quarters of the
// machine's memory, or more than nine tenths of what is available now (the
// machine is shared, and the run needs some memory besides its arrays), is
// refused before anything is touched, so that an absurd deck gets the
// allocation message instead of the kernel's out-of-memory end.  `held` is
// what the run's arrays hold already; the caller's own limit covers both.
bool fits_in_memory(const intensity_data& d, double bytes, double held) {
  return bytes <= storage_limit(d, held);
}

double atom_group_bytes(double atoms, double types) {
  return atoms * (3 + 6 + 1 + 1) * sizeof(float) +
         types * (sizeof(std::string) + 4 + (14 + 1 + 1 + 1 + 121) * sizeof(float) + sizeof(int));
}

bool create_atom_group(intensity_data& d) {
  const double atoms = 4.0 * d.nat;
  if (!fits_in_memory(d, atom_group_bytes(atoms, d.ntypes), 0)) return false;
  try {
    const auto na = static_cast<std::size_t>(atoms);
    const auto nt = static_cast<std::size_t>(d.ntypes);
    d.xa.assign(na, {});
    d.bt.assign(na, {});
    d.afact.assign(na, 0.0f);
    d.fnr.assign(na, 0.0f);
    d.atn.assign(nt, std::string(4, ' '));
    d.formfa.assign(nt, {});
    d.fjs.assign(nt, 0.0f);
    d.fj2s.assign(nt, 0.0f);
    d.anz.assign(nt, 0.0f);
    d.nor.assign(nt, 0);
    d.ff.assign(nt, {});
  } catch (const std::exception&) {   // bad_alloc or length_error
    release_atom_group(d);
    return false;
  }
  return true;
}

bool create_profile_group(intensity_data& d) {
  const double n = d.nstep < 0 ? 0.0 : d.nstep + 1.0;
  const double held =
      atom_group_bytes(static_cast<double>(d.xa.size()), static_cast<double>(d.atn.size()));
  if (!fits_in_memory(d, 2.0 * n * sizeof(float), held)) return false;
  try {
    d.aint.assign(static_cast<std::size_t>(n), 0.0f);
    d.aintm.assign(static_cast<std::size_t>(n), 1.0E20f);
  } catch (const std::exception&) {   // bad_alloc or length_error
    release_profile_group(d);
    return false;
  }
  return true;
}

bool psi_range_allowed(const DeckAsRead& deck, const Listing& listing) {
  if (deck.radtype == 0) {
    if (deck.psia < -180 || deck.psie > 180) {
      static const Layout lay{"/,' Psi-range is out of -180. to 180.'"};
      write_records(listing.out, lay, {});
      return false;
    }
    return true;
  }
  if ((deck.psia >= -180 && deck.psie <= 180) || (deck.psia >= 0 && deck.psie <= 360)) return true;
  static const Layout lay{
      "/,' Psi-range is out of 0. to 360.',/,/,'                        or',/,/,"
      "'                  -180. to 180.'"};
  write_records(listing.out, lay, {});
  return false;
}

// The typed symmetry operators of a space group outside the built-in table.
bool read_symmetry_lines(intensity_data& d, DeckMarks* marks) {
  begin_record(d, marks, "symmetry information lines");
  d.sgsymbol[0] = 'P';
  FreeRead rd(d.in);
  d.ios = rd.read({d.icent, d.ns});
  if (d.ios != kReadOk) {
    deck_message(d, "read-error in the symmetry information lines of the input-file");
    return false;
  }
  if (d.ns > 24) {
    static const Layout lay{"' The number of symmetry lines is to large',/,' ( ns <= 24)'"};
    write_records(d.out, lay, {});
    return false;
  }
  // The operator list must hold at least the identity, and icent is a
  // divisor of the atom count per cell: other values cannot describe a group.
  if (d.ns < 1 || (d.icent != 1 && d.icent != 2)) {
    deck_message(d, "icent must be 1 or 2 and ns at least 1 in the symmetry information lines "
                    "of the input-file");
    return false;
  }
  std::vector<Ref> places;
  places.reserve(static_cast<std::size_t>(12 * d.ns));
  for (int i = 0; i < d.ns; ++i) {
    SymOp& op = d.ops[static_cast<std::size_t>(i)];
    for (int j = 0; j < 3; ++j) {
      places.emplace_back(op.t[static_cast<std::size_t>(j)]);
      for (int k = 0; k < 3; ++k) places.emplace_back(op.c[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)]);
    }
  }
  d.ios = rd.read(places);
  if (d.ios != kReadOk) {
    deck_message(d, "read-error in the symmetry information lines of the input-file");
    return false;
  }
  // The rotation part of a symmetry operator maps the lattice onto itself:
  // its coefficients are -1, 0 or 1 (written as whole numbers).
  for (int i = 0; i < d.ns; ++i) {
    for (const auto& row : d.ops[static_cast<std::size_t>(i)].c) {
      for (float c : row) {
        if (!(std::fabs(c) < 1.5f)) {
          deck_message(d, "coefficients other than -1, 0 or 1 in the symmetry information lines "
                          "of the input-file");
          return false;
        }
      }
    }
  }
  std::vector<Val> vals;
  vals.reserve(places.size() + 1);
  vals.emplace_back(d.ns);
  for (const Ref& r : places) vals.emplace_back(*r.real_ptr());
  static const Layout lay{
      "I4,' symmetry lines:',/,(3X,F6.3,3F4.0,3X,F6.3,3F4.0,3X,F6.3,3F4.0)"};
  write_records(d.out, lay, vals);
  return true;
}

bool read_chemical_symbols(intensity_data& d, DeckMarks* marks) {
  static const Layout xray{"A4,2F10.4,I1"};
  static const Layout neutron{"A4,F10.4,10X,I1"};
  begin_record(d, marks, "chemical symbol lines");
  for (int i = 0; i < d.ntypes; ++i) {
    const auto t = static_cast<std::size_t>(i);
    if (marks != nullptr) marks->type_lines.push_back(d.in.position());
    const std::size_t record = d.in.position();
    if (d.radtype < 3) {
      d.ios = read_layout(d.in, xray, {d.atn[t], d.fjs[t], d.fj2s[t], d.iuij});
    } else {
      d.ios = read_layout(d.in, neutron, {d.atn[t], d.fjs[t], d.iuij});
    }
    if (d.ios != kReadOk) {
      deck_message(d, "read-error in the chemical symbol lines of the input-file");
      return false;
    }
    // f'' is the absorption term: below zero it would make the crystal
    // give energy to the beam (a negative absorption coefficient).
    if (d.radtype < 3 && d.fj2s[t] < 0) {
      deck_message(d, "f'' below 0 in the chemical symbol lines of the input-file: f'' is the absorption "
                      "term and is never negative");
      return false;
    }
    const TypedSymbolLine typed{i + 1, d.in.record(record), d.atn[t], d.radtype < 3, d.fjs[t],
                                d.radtype < 3 ? d.fj2s[t] : 0.0f};
    const bool tube = d.radtype < 3 && (d.anode == "Cu" || d.anode == "Mo" || d.anode == "Ag");
    if (const auto w = undotted_number_warning(typed, tube)) deck_warning(d, *w);
    d.anz[t] = 0;
    if (d.radtype < 3) {
      upform(d, d.atn[t], i, d.nor[t]);
    } else {
      upform_n(d, d.atn[t], d.nor[t], d.fjs[t]);
    }
    if (d.errflag == 1) return false;
    if (tube) {
      if (const auto w = replaced_dispersion_warning(typed, d.anode, d.fjs[t], d.fj2s[t])) deck_warning(d, *w);
    }
  }
  return true;
}

bool read_atoms(intensity_data& d, DeckMarks* marks) {
  begin_record(d, marks, "atom parameter lines");
  const float per_atom = static_cast<float>(d.ncentr) / static_cast<float>(d.icent);
  for (int j = 0; j < d.nat; ++j) {
    const auto a = static_cast<std::size_t>(j);
    auto& x = d.xa[a];
    auto& b = d.bt[a];
    d.ios = read_free(d.in, {d.fnr[a], d.afact[a], x[0], x[1], x[2], b[0], b[1], b[2], b[3],
                             b[4], b[5]});
    if (d.ios != kReadOk) {
      deck_message(d, "read-error in the atom parameter lines of the input-file");
      return false;
    }
    // The type number indexes the scattering-type tables: after dropping
    // its fraction it must name one of the types.
    const float f = d.fnr[a];
    if (!(f >= 1.0f) || !(f < static_cast<float>(d.ntypes) + 1.0f)) {
      deck_message(d, "scattering-type number out of range in the atom parameter lines of the "
                      "input-file");
      return false;
    }
    // Only a whole type number counts the atom into its type's content.
    if (f == std::floor(f)) {
      float& anz = d.anz[static_cast<std::size_t>(f) - 1];
      anz += 2.0f * d.afact[a] * static_cast<float>(d.ns) * per_atom;
      // The atoms of a type per cell are listed as an integer.
      if (!(std::fabs(anz) < 2.0e9f)) {
        deck_message(d, "occupancy factor out of range in the atom parameter lines of the "
                        "input-file");
        return false;
      }
    }
  }
  return true;
}

// A primary reflection that the centring translations extinguish (h k l
// mixed for F, h + k + l odd for I, ...): the sum of exp(2 pi i h.t) over
// the translations, each +1 or -1 for the half translations, is zero.  The
// coupling reflection of every secondary is extinguished with it.
bool absent_by_centring(const intensity_data& d) {
  const std::vector<std::array<int, 3>> shifts = centring_translations(d.sgsymbol);
  if (shifts.empty()) return false;
  long sum = 1;
  for (const auto& t : shifts) {
    const long twelfths = static_cast<long>(d.hp) * t[0] + static_cast<long>(d.kp) * t[1] +
                          static_cast<long>(d.lp) * t[2];
    sum += (twelfths % 12 == 0) ? 1 : -1;
  }
  return sum == 0;
}

}  // namespace

bool psi_range_ordered(const intensity_data& d) {
  if (d.nstep >= 0) return true;
  deck_message(d, "psie is below psia: the psi range of the scan is empty, check the sixth line "
                  "of the input-file");
  return false;
}

void release_array_groups(intensity_data& d) {
  release_profile_group(d);
  release_atom_group(d);
}

bool read_title(DeckAsRead& deck, RunIo& io) {
  static const Layout a80{"A80"};
  io.ios = read_layout(io.in, a80, {deck.title});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the first line of the input-file");
    return false;
  }
  static const Layout echo{"/,/,' ',A80,/"};
  write_records(io.out, echo, {deck.title});
  io.results.title = deck.title;
  return true;
}

bool read_plot_name(RunIo& d, FileNames& names) {
  static const Layout a72{"A72"};
  std::string name(72, ' ');
  d.ios = read_layout(d.in, a72, {name});
  if (d.ios != kReadOk) {
    deck_message(d, "read-error in the second line of the input-file");
    return false;
  }
  // A name of blanks and NULs names no file; a NUL inside a name would cut
  // it where the system reads it.
  const std::string named = trimmed_name(name);
  if (named.empty()) {
    deck_message(d, "no plot file is named in the second line of the input-file");
    return false;
  }
  if (named.find('\0') != std::string::npos) {
    deck_message(d, "the plot file name in the second line of the input-file holds a NUL character");
    return false;
  }
  names.plotfile = name;
  return true;
}

bool open_plot_file(RunIo& d, const FileNames& names) {
  const std::string path = output_path(d.options, names.plotfile);
  // Written under a temporary name; the run names it when the page is done.
  auto file = d.options.write_files ? std::make_shared<OutputFile>(path)
                                    : std::make_shared<OutputFile>(path, OutputFile::Nowhere{});
  if (!file->open()) {
    d.ios = 1;
    static const Layout lay{"/,/,5X,A,/,' the plot file cannot be created: ',A"};
    write_records(d.out, lay, {names.plotfile, error_text(file->error())});
    d.results.unwritten.push_back({path.empty() ? std::string("(no name)") : path,
                                   error_text(file->error()), true});
    return false;
  }
  d.plot_file = std::move(file);
  d.plot_finished = false;
  d.plot = d.plot_file->file();
  d.ios = 0;
  if (!d.plot_file->nowhere()) d.results.files.emplace_back("plot", path);
  return true;
}

bool read_lines_3_to_7(DeckAsRead& deck, RunIo& io, DeckMarks* marks) {
  static const Layout a72{"A72"};
  begin_record(io, marks, "third line");
  io.ios = read_free(io.in, {deck.a_cell, deck.b_cell, deck.c_cell, deck.alpha_cell, deck.beta_cell, deck.gamma_cell});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the third line of the input-file");
    return false;
  }
  begin_record(io, marks, "fourth line", &DeckMarks::line4);
  io.ios = read_layout(io.in, a72, {deck.radline});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the fourth line of the input-file");
    return false;
  }
  if (!decode_radiation(deck, io)) return false;
  float radius_um = 0;
  begin_record(io, marks, "fifth line");
  io.ios = read_free(io.in, {deck.div_par, deck.div_norm, radius_um, deck.rblock, deck.mosaic});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the fifth line of the input-file");
    return false;
  }
  // A crystal of no size, or of one beyond 10 cm, and mosaic blocks smaller
  // than an atom or larger than the crystal could be leave the cross
  // section, the volume and the extinction of the run without meaning (or
  // beyond the range of the reals).
  if (!(radius_um > 0 && radius_um <= 1.0e5f && deck.rblock >= 1.0e-4f && deck.rblock <= 1.0e5f)) {
    deck_message(io, "the crystal radius must lie in (0, 100000] and the mosaic block radius in "
                    "[0.0001, 100000] micrometres: check the fifth line of the input-file");
    return false;
  }
  deck.rcrys = radius_um * 1.0E-4f;
  deck.tbar = 1.0E-4f * (deck.rblock * 1.33333337f);
  deck.dlam1 = monochromator_width(deck);
  begin_record(io, marks, "sixth line", &DeckMarks::line6_begin);
  io.ios = read_free(io.in, {deck.psia, deck.psie, deck.zsw_in, deck.nnn, deck.drumin, deck.pltmax});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the sixth line of the input-file");
    return false;
  }
  if (marks != nullptr) marks->line6_end = io.in.position();
  deck.drumin001 = deck.drumin * 0.01f;
  deck.zsw = std::fabs(deck.zsw_in);
  if (!psi_range_allowed(deck, io)) return false;
  deck.ncentr = 1;
  begin_record(io, marks, "seventh line");
  io.ios = read_free(io.in, {deck.nsg, deck.nat, deck.ntypes});
  if (io.ios != kReadOk) {
    deck_message(io, "read-error in the seventh line of the input-file");
    return false;
  }
  if (deck.nsg < 1) {
    deck_message(io, "space-group number below 1 in the seventh line of the input-file");
    return false;
  }
  if (deck.nat < 0 || deck.ntypes < 0) {
    deck_message(io, "negative number of atoms or chemical symbols in the seventh line of the "
                    "input-file");
    return false;
  }
  return true;
}

namespace {

// The primary reflection line, refused where the lattice centring makes the
// primary absent.
bool read_primary_line(intensity_data& d, DeckMarks* marks) {
  begin_record(d, marks, "primary reflection line", &DeckMarks::primary_begin);
  d.ios = read_free(d.in, {d.hp, d.kp, d.lp, d.fprim, d.phideg, d.psi_ip1, d.psi_ip2});
  if (d.ios != kReadOk) {
    deck_message(d, "read-error in the primary reflection line of the input-file");
    return false;
  }
  if (marks != nullptr) marks->primary_end = d.in.position();
  if (absent_by_centring(d)) {
    deck_message(d, "the primary reflection " + std::to_string(d.hp) + " " + std::to_string(d.kp) +
                        " " + std::to_string(d.lp) + " is absent by the lattice centring " +
                        d.sgsymbol.substr(0, 1) +
                        " (no multiple diffraction either): choose a reflection the centring "
                        "allows in the primary reflection line of the input-file");
    return false;
  }
  d.phip = d.phideg * kDegToRadF;
  return true;
}

// The UB matrix lines, where the deck has them, and after them the name of
// the measured-data file.
bool read_ub_and_scan_file(intensity_data& d, FileNames& names, DeckMarks* marks) {
  d.has_scan = 0;
  d.hasub = 0;
  names.scanfile = std::string(72, ' ');
  std::array<float, 9> ub = d.ub;
  begin_record(d, marks, "ub-matrix lines");
  d.ios = read_free(d.in, {ub[0], ub[1], ub[2], ub[3], ub[4], ub[5], ub[6], ub[7], ub[8]});
  if (d.ios > 0) {
    deck_message(d, "read-error in the ub-matrix lines of the input-file");
    return false;
  }
  if (d.ios != kReadOk) return true;
  d.ub = ub;
  d.hasub = 1;
  if (!ub_report(d)) return false;
  static const Layout a72{"A72"};
  std::string name(72, ' ');
  begin_record(d, marks, "scan-file line");
  const std::size_t at = d.in.position();
  if (read_layout(d.in, a72, {name}) == kReadOk) {
    if (marks != nullptr) marks->scanfile_line = at;
    names.scanfile = name;
    d.has_scan = name.find_first_not_of(' ') == std::string::npos ? 0 : 1;
  }
  return true;
}

// The profile of the psi range's steps, and the wavelength band of the run.
bool allocate_profile(intensity_data& d, DeckMarks* marks) {
  begin_record(d, marks, "sixth line");   // the steps of its psi range
  const float steps = (d.psie - d.psia) * d.zsw;
  const float rounded = std::round(steps);   // halves away from zero
  // The profile file and the plot hold a record per step: more than ten
  // million steps (far finer than any measured scan) would fill the disk.
  constexpr float kMaxSteps = 1.0e7f;
  if (!(std::fabs(rounded) < 2.0e9f) || rounded > kMaxSteps ||
      !(d.nstep = static_cast<int>(rounded), create_profile_group(d))) {
    static const Layout lay{
        "/,/,' Dynamical array allocation failed',/,"
        "' Number of steps = (psie - psia)*zsw is to large',/,"
        "' Please reduce the number of steps in your input file!'"};
    write_records(d.out, lay, {});
    return false;
  }
  const WavelengthBand band = wavelength_band(d);
  d.lam = band.lam;
  d.dlam = band.dlam;
  d.hw1 = band.hw1;
  d.hw2 = band.hw2;
  d.lammin = band.lammin;
  d.lammax = band.lammax;
  return true;
}

}  // namespace

bool read_deck_body(intensity_data& d, FileNames& names, DeckMarks* marks) {
  if (!create_atom_group(d)) {
    atom_storage_failure(d);
    return false;
  }
  if (d.nsg <= 230) {
    raumgr(d, d.nsg, d.sgsymbol);
    if (d.errflag == 1) return false;
    d.ncentr = centring_multiplicity(d.sgsymbol);
  } else if (!read_symmetry_lines(d, marks)) {
    return false;
  }
  if (!read_chemical_symbols(d, marks)) return false;
  if (!read_atoms(d, marks)) return false;
  bravai(d, d.sgsymbol);
  return read_primary_line(d, marks) && read_ub_and_scan_file(d, names, marks) && allocate_profile(d, marks);
}

}  // namespace talvo
