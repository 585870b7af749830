/*
 * Takes a deck apart once and writes from it the decks of single points. read_deck_template keeps
 * the deck's lines together with the positions and values of its records. point_deck_text edits a
 * copy of those lines, so one template serves many points. Records that fit on one line are
 * replaced in place, while the primary and scan records, which may span several, are swapped as
 * the text is put together.
 */
#include "planning/point_deck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "driver/deck_edit.h"
#include "driver/engine.h"
#include "util/text.h"

namespace talvo::sweep {

namespace {

// Drops the carriage return of each line; point_deck_text ends the lines it copies with a plain
// newline, so a deck with CRLF ends comes out without them.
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

// radtype decides first; the anode counts only when radtype is none of 1, 2 and 3.
Radiation radiation_of(const DeckRecords& r) {
  if (r.radtype == 1 || r.radtype == 2) return Radiation::Monochromated;
  if (r.radtype == 3) return Radiation::Neutron;
  return r.anode == "dl" ? Radiation::Doublet : Radiation::Tube;
}

}  // namespace

std::optional<DeckTemplate> read_deck_template(const std::string& text, std::string& error) {
  // The records located by talvo's own deck reader.
  const DeckRecords r = locate_deck_records(text);
  if (!r.ok) {
    error = "cannot read the " + r.record + " of the deck";
    if (!r.read_error) error += ": " + r.message;
    return std::nullopt;
  }
  DeckTemplate t;
  t.lines = split_lines(text);
  t.radiation = radiation_of(r);
  t.radiation_line = r.radiation_line;
  t.radtype = r.radtype;
  t.lam1 = r.lam1;
  t.amono = r.amono;
  t.fmono = r.fmono;
  t.dlam1 = r.dlam1;
  t.hmono = r.hmono;
  t.kmono = r.kmono;
  t.lmono = r.lmono;
  t.psia = r.psia;
  t.psie = r.psie;
  t.scan_begin = r.scan_begin;
  t.scan_end = r.scan_end;
  t.zsw = r.zsw;
  t.drumin = r.drumin;
  t.pltmax = r.pltmax;
  t.nnn = r.nnn;
  t.primary_begin = r.primary_begin;
  t.primary_end = r.primary_end;
  t.primary = {r.hp, r.kp, r.lp};
  t.fprim = r.fprim;
  t.phideg = r.phideg;
  t.psi_ip1 = r.psi_ip1;
  t.psi_ip2 = r.psi_ip2;
  t.type_lines = r.type_lines;
  t.type_names = r.type_names;
  t.scanfile_line = r.scanfile_line;
  t.scanfile = r.scanfile;
  return t;
}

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
  std::vector<std::string> lines = deck.lines;
  if (dispersion != nullptr) {
    // Stops at the shorter list: types without a pair keep the values of the deck.
    for (std::size_t t = 0; t < deck.type_lines.size() && t < dispersion->size(); ++t) {
      std::string& line = lines[deck.type_lines[t]];
      line = type_line_with(line, (*dispersion)[t].fp, (*dispersion)[t].fpp);
    }
  }
  lines[1] = plot_name;
  // A tube or doublet keeps its radiation line even when change_wavelength is set; single_line
  // tells beforehand whether the change takes effect.
  if (change_wavelength) {
    const std::string lam = format_value(point.wavelength);
    std::string& r = lines[deck.radiation_line];
    if (deck.radiation == Radiation::Monochromated) {
      r = monochromated_line(deck.radtype, lam, deck.amono, deck.hmono, deck.kmono, deck.lmono, deck.fmono);
    } else if (deck.radiation == Radiation::Neutron) {
      r = neutron_line(lam, deck.dlam1);
    }
  }
  if (deck.scanfile_line) lines[*deck.scanfile_line] = scan_name;
  std::string out;
  // The new text grows in out while lines keeps its length, so the template's indexes stay valid
  // even where a new record has another number of lines than the old.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // An unchanged primary is copied as it stands, which keeps the structure factor and phase
    // given in the deck.
    if (i == deck.primary_begin && point.primary != deck.primary) {
      const Primary& p = point.primary;
      out += primary_record({p.h, p.k, p.l}, deck.psi_ip1, deck.psi_ip2);
      // The loop's ++i then lands on the first line after the record: for lines [9, 11) i becomes
      // 10, then 11. The record's text must bring its own newline, since none is added here.
      i = deck.primary_end - 1;
      continue;
    }
    // Without drumin the scan record's lines are copied unchanged.
    if (i == deck.scan_begin && drumin) {
      out += scan_record(deck.psia, deck.psie, deck.zsw, deck.nnn, *drumin, deck.pltmax);
      i = deck.scan_end - 1;
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

}  // namespace talvo::sweep
