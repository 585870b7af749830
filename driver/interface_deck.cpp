// The decks of the public interface (include/talvo/deck.hpp): read from a
// file, a stream or a text, and read and checked as a run reads them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "driver/read_deck.h"
#include "driver/talvo.h"
#include "kernel/chuk.h"
#include "record/file_names.h"
#include "record/intensity_data.h"
#include "record/output_paths.h"
#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "util/record_input.h"
#include "util/text.h"

namespace talvo {

namespace {

// A structure file where the deck belongs is refused before anything is
// made; source names the deck ("standard input", the file, "the deck text").
void refuse_structure_file(const std::string& text, const std::string& source) {
  RecordInput in;
  in.load_text(text);
  if (const std::string kind = structure_file_kind(in); !kind.empty()) {
    throw Error(ExitStatus::usage, source + " is a " + kind +
                                       " structure file, not a deck: make a deck from it with talvo-deck "
                                       "(talvo-deck --help)");
  }
}

std::string stream_text(std::FILE* f, bool& ok) {
  std::string text;
  char buf[65536];
  std::size_t n;
  ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A device or a file of another kind named by mistake could fill the
    // memory: such an input is refused.
    if (text.size() + n > RecordInput::kMaxInputBytes) {
      ok = false;
      return {};
    }
    text.append(buf, n);
  }
  ok = std::ferror(f) == 0;
  return text;
}

// The text of a memory stream's listing, closed.
std::string closed_listing(std::FILE* f, char*& buffer, std::size_t& length) {
  std::fclose(f);
  std::string text(buffer, length);
  std::free(buffer);
  return text;
}

}  // namespace

Deck read_deck(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  int err = f == nullptr ? (errno > 0 ? errno : 1) : 0;
  Deck deck;
  if (f != nullptr) {
    bool ok = true;
    deck.text = stream_text(f, ok);
    std::fclose(f);
    if (!ok) err = 5;
  }
  if (err != 0) {
    const std::string why = err == 5 ? "not a readable file, or larger than 1 GiB"
                                     : std::error_code(err, std::generic_category()).message();
    throw Error(ExitStatus::usage, "cannot read the deck " + path + ": " + why);
  }
  refuse_structure_file(deck.text, path);
  deck.name = path;
  return deck;
}

Deck read_deck(std::FILE* stream) {
  bool ok = true;
  Deck deck;
  deck.text = stream_text(stream, ok);
  // As the program has always read standard input: what was read is the deck.
  refuse_structure_file(deck.text, "standard input");
  return deck;
}

Deck deck_from_text(std::string text) {
  refuse_structure_file(text, "the deck text");
  Deck deck;
  deck.text = std::move(text);
  return deck;
}

namespace {

DeckValues values_of(const intensity_data& d, const FileNames& names) {
  DeckValues v;
  v.title = trim(d.title);
  v.radiation_kind = d.radtype;
  v.wavelength = d.lam1;
  v.second_wavelength = d.radtype == 0 ? d.lam2 : 0.0;
  v.cell_lengths = {d.a_cell, d.b_cell, d.c_cell};
  v.cell_angles = {d.alpha_cell, d.beta_cell, d.gamma_cell};
  v.space_group = d.nsg;
  v.space_group_symbol = trim(d.sgsymbol);
  v.atoms = d.nat;
  v.primary = {d.hp, d.kp, d.lp};
  v.psi_start = d.psia;
  v.psi_end = d.psie;
  v.steps_per_degree = d.zsw;
  v.listing_threshold = d.drumin;
  v.measured_scan = !trimmed_name(names.scanfile).empty();
  return v;
}

}  // namespace

DeckValues check_deck(const Deck& deck) {
  auto d = std::make_unique<intensity_data>();
  d->in.load_text(deck.text);
  d->options.input_dir = deck.input_folder;
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* listing = open_memstream(&buffer, &length);
  if (listing == nullptr) throw Error(ExitStatus::unwritten, "the listing cannot be kept in memory");
  d->out = listing;
  FileNames names;
  chuk1();
  const bool ok = read_and_check_deck(*d, names, DeckSteps{});
  const std::string text = closed_listing(listing, buffer, length);
  d->out = nullptr;
  const DeckValues values = values_of(*d, names);
  release_array_groups(*d);
  if (!ok) throw Error(ExitStatus::deck_error, last_nonblank_line(text));
  return values;
}

}  // namespace talvo
