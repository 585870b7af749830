/*
 * Parses an input deck into a template and writes variants of it for single sweep points. Reading
 * keeps the deck's lines verbatim and, walking the same text record by record, notes the line
 * indices of the records that may change. Writing copies those lines, overwrites some in place and
 * swaps whole records during output, so untouched lines pass through as they were. Both halves
 * depend on reader positions and line indices counting alike.
 */
#include "programs/talvo_sweep/point_deck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "util/record_input.h"
#include "util/record_layout.h"
#include "util/shortest_decimal.h"
#include "util/text.h"

namespace talvo::sweep {

namespace {

// A carriage return before the line feed is dropped, so "a\r\nb" gives "a" and "b". A final
// newline adds no empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string trimmed(const std::string& s) { return trim(s); }

bool fail(std::string& error, const char* record) {
  error = std::string("cannot read the ") + record + " of the deck";
  return false;
}

// Deck line 7 and the records of the structure after it (symmetry,
// chemical symbols, atoms), noting where the chemical symbol lines lie;
// false with the message.
bool skip_structure(RecordInput& in, DeckTemplate& t, std::string& error) {
  int nsg = 0, nat = 0, ntypes = 0;
  // The counts drive the loops below, so negative or absurdly large ones are refused before
  // anything is read with them.
  if (read_free(in, {nsg, nat, ntypes}) != kReadOk || nat < 0 || ntypes < 0 || nat > 10000000 ||
      ntypes > 100000)
    return fail(error, "seventh line");
  // Symmetry operations stand in the deck only for a number above 230. Their values are read just
  // to move past them, 12 reals per operation, at most 288 for 24.
  if (nsg > 230) {
    FreeRead rd(in);
    int icent = 0, ns = 0;
    if (rd.read({icent, ns}) != kReadOk || ns < 1 || ns > 24)
      return fail(error, "symmetry information lines");
    std::vector<float> ops(static_cast<std::size_t>(12 * ns));
    // These refer to the elements of ops, which must therefore keep its size until the read is
    // done.
    std::vector<Ref> places(ops.begin(), ops.end());
    if (rd.read(places) != kReadOk) return fail(error, "symmetry information lines");
  }
  for (int i = 0; i < ntypes; ++i) {
    std::string_view rec;
    // Taken before next() moves on, so it is the index of the symbol line itself.
    const std::size_t at = in.position();
    if (!in.next(rec)) return fail(error, "chemical symbol lines");
    t.type_lines.push_back(at);
    t.type_names.push_back(trimmed(std::string(rec.substr(0, std::min<std::size_t>(4, rec.size())))));
  }
  for (int j = 0; j < nat; ++j) {
    float v[11];
    if (read_free(in, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]}) !=
        kReadOk)
      return fail(error, "atom parameter lines");
  }
  return true;
}

}  // namespace

// Records are read strictly in deck order, since a record's position is known only once those
// before it are consumed. On failure the message names the record and no template is returned.
std::optional<DeckTemplate> read_deck_template(const std::string& text, std::string& error) {
  DeckTemplate t;
  t.lines = split_lines(text);
  RecordInput in;
  in.load_text(text);
  static const Layout a80{"A80"};
  static const Layout a72{"A72"};
  std::string title(80, ' '), plotfile(72, ' '), radline(72, ' ');
  float cell[6];
  float beam[5];
  if (read_layout(in, a80, {title}) != kReadOk) return fail(error, "first line"), std::nullopt;
  if (read_layout(in, a72, {plotfile}) != kReadOk) return fail(error, "second line"), std::nullopt;
  if (read_free(in, {cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]}) != kReadOk)
    return fail(error, "third line"), std::nullopt;
  t.radiation_line = in.position();
  if (read_layout(in, a72, {radline}) != kReadOk) return fail(error, "fourth line"), std::nullopt;
  // The first two columns decide the kind, so a digit counts only in column 1 with a blank after
  // it: "1 " is monochromated, while "10" or " 1" falls through to the doublet.
  const std::string anode = radline.substr(0, 2);
  if (anode == "Cu" || anode == "Mo" || anode == "Ag") {
    t.radiation = Radiation::Tube;
  } else if (anode == "1 " || anode == "2 ") {
    t.radiation = Radiation::Monochromated;
    if (read_free_text(radline, {t.radtype, t.lam1, t.amono, t.hmono, t.kmono, t.lmono,
                                 t.fmono}) != kReadOk)
      return fail(error, "fourth line"), std::nullopt;
  } else if (anode == "3 ") {
    t.radiation = Radiation::Neutron;
    if (read_free_text(radline, {t.radtype, t.lam1, t.dlam1}) != kReadOk)
      return fail(error, "fourth line"), std::nullopt;
  } else {
    t.radiation = Radiation::Doublet;
  }
  if (read_free(in, {beam[0], beam[1], beam[2], beam[3], beam[4]}) != kReadOk)
    return fail(error, "fifth line"), std::nullopt;
  // Begin and end form a half-open range of lines, which allows for values spread over several
  // lines.
  t.scan_begin = in.position();
  if (read_free(in, {t.psia, t.psie, t.zsw, t.nnn, t.drumin, t.pltmax}) != kReadOk)
    return fail(error, "sixth line"), std::nullopt;
  t.scan_end = in.position();
  if (!skip_structure(in, t, error)) return std::nullopt;
  t.primary_begin = in.position();
  if (read_free(in, {t.primary.h, t.primary.k, t.primary.l, t.fprim, t.phideg, t.psi_ip1,
                     t.psi_ip2}) != kReadOk)
    return fail(error, "primary reflection line"), std::nullopt;
  t.primary_end = in.position();
  float ub[9];
  const int st = read_free(in, {ub[0], ub[1], ub[2], ub[3], ub[4], ub[5], ub[6], ub[7], ub[8]});
  // Only a positive status is an error here. Any other status but kReadOk still gives a valid
  // template, without a scan file line.
  if (st > 0) return fail(error, "ub-matrix lines"), std::nullopt;
  if (st == kReadOk) {
    const std::size_t at = in.position();
    std::string name(72, ' ');
    // A blank name leaves scanfile_line unset, and point_deck_text then writes no scan name.
    if (read_layout(in, a72, {name}) == kReadOk && !trimmed(name).empty()) {
      t.scanfile_line = at;
      t.scanfile = trimmed(name);
    }
  }
  return t;
}

namespace {

// A real in a field of 10 columns with a decimal point: the shortest
// reading back as the same 32-bit value, or fewer digits where that is
// wider than the field.
std::string field10(float v) {
  std::string text = deck_real(v);
  // Drops one significant digit at a time until the text fits: -0.12345678 is 11 wide, and 7
  // digits give -0.1234568, which is 10. %g omits the point of a whole number, so it is put back
  // before the width is tested again.
  for (int digits = 8; text.size() > 10 && digits >= 1; --digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    text = buf;
    if (text.find_first_of(".e") == std::string::npos) text += '.';
  }
  // Right-justifies the number; the size test keeps the unsigned subtraction from wrapping.
  return std::string(text.size() < 10 ? 10 - text.size() : 0, ' ') + text;
}

}  // namespace

// Columns 1-4 keep the name, padded so that a short line still aligns, 5-14 take fp, 15-24 fpp,
// and whatever follows column 24 is kept.
std::string type_line_with(const std::string& line, float fp, float fpp) {
  std::string name = line.substr(0, std::min<std::size_t>(4, line.size()));
  name.resize(4, ' ');
  return name + field10(fp) + field10(fpp) + (line.size() > 24 ? line.substr(24) : std::string());
}

// These are the two kinds whose wavelength point_deck_text can replace; for the others
// change_wavelength has no effect.
bool single_line(const DeckTemplate& deck) {
  return deck.radiation == Radiation::Monochromated || deck.radiation == Radiation::Neutron;
}

std::string radiation_name(const DeckTemplate& deck) {
  switch (deck.radiation) {
    case Radiation::Tube: return "a tube's K-alpha doublet (\"" + deck.lines[deck.radiation_line].substr(0, 2) + "\")";
    case Radiation::Doublet: return "a doublet of two lines";
    case Radiation::Monochromated: return "a monochromated line";
    case Radiation::Neutron: return "a neutron line";
  }
  return {};
}

std::string point_deck_text(const DeckTemplate& deck, const SweepPoint& point,
                            bool change_wavelength, const std::string& plot_name,
                            const std::string& scan_name, std::optional<float> drumin,
                            const std::vector<TypeDispersion>* dispersion) {
  // Edits on this copy must not add or remove lines, because the template's indices are still used
  // in the output loop.
  std::vector<std::string> lines = deck.lines;
  if (dispersion != nullptr) {
    // Stops at the shorter list, so types without a dispersion entry keep their own line.
    for (std::size_t t = 0; t < deck.type_lines.size() && t < dispersion->size(); ++t) {
      std::string& line = lines[deck.type_lines[t]];
      line = type_line_with(line, (*dispersion)[t].fp, (*dispersion)[t].fpp);
    }
  }
  lines[1] = plot_name;
  if (change_wavelength) {
    const std::string lam = format_value(point.wavelength);
    std::string& r = lines[deck.radiation_line];
    if (deck.radiation == Radiation::Monochromated) {
      r = std::to_string(deck.radtype) + " " + lam + " " + deck_real(deck.amono) + " " +
          std::to_string(deck.hmono) + " " + std::to_string(deck.kmono) + " " +
          std::to_string(deck.lmono) + " " + deck_real(deck.fmono);
    } else if (deck.radiation == Radiation::Neutron) {
      r = std::to_string(deck.radtype) + " " + lam + " " + deck_real(deck.dlam1);
    }
  }
  if (deck.scanfile_line) lines[*deck.scanfile_line] = scan_name;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A different primary gets zeros for fprim and phideg, which belonged to the old reflection,
    // and keeps both psi values. The same primary keeps its original lines.
    if (i == deck.primary_begin && point.primary != deck.primary) {
      const Primary& p = point.primary;
      out += std::to_string(p.h) + " " + std::to_string(p.k) + " " + std::to_string(p.l) +
             " 0. 0. " + deck_real(deck.psi_ip1) + " " + deck_real(deck.psi_ip2) + "\n";
      // The loop's increment then lands on the first line after the record: for a range from 12 to
      // 14, i becomes 13 and then 14.
      i = deck.primary_end - 1;
      continue;
    }
    // Without a drumin the scan record is copied unchanged.
    if (i == deck.scan_begin && drumin) {
      out += deck_real(deck.psia) + " " + deck_real(deck.psie) + " " + deck_real(deck.zsw) + " " +
             std::to_string(deck.nnn) + " " + deck_real(*drumin) + " " + deck_real(deck.pltmax) + "\n";
      i = deck.scan_end - 1;
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

}  // namespace talvo::sweep
