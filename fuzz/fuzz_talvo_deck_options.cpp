// Fuzz target of talvo-deck's command line: the input is up to three parts
// separated by lines "@@": the arguments (one a line, as the shell would
// pass them), the text of the file that --ub names, and the structure file
// (when absent or empty, a small built-in CIF of rock salt).  The options
// are parsed; when they pass, the structure is read (its kind by the name on
// the command line) and made into a deck, which the driver then runs and
// checks like the decks of fuzz_deck.  Bad options must end in the
// one-line message, a structure that makes no deck in DeckError, never in
// another exception or a crash, and every deck made must be one the program
// reads (the deck is read back before it is made).  -o is parsed but not
// written (the target writes no files outside its sandbox); without --drumin
// the listing threshold is 1 (the quick count searches without the
// fuzzing's bounds).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/sandbox.h"
#include "fuzz/whole_run.h"
#include "decks/deck_options.h"
#include "decks/listing_threshold.h"
#include "decks/make_deck.h"
#include "decks/read_structure.h"

namespace {

constexpr const char* kRockSalt =
    "data_nacl\n_cell_length_a 5.64\n_cell_length_b 5.64\n_cell_length_c 5.64\n"
    "_cell_angle_alpha 90\n_cell_angle_beta 90\n_cell_angle_gamma 90\n"
    "_symmetry_space_group_name_H-M 'F m -3 m'\nloop_\n_atom_site_label\n_atom_site_type_symbol\n"
    "_atom_site_fract_x\n_atom_site_fract_y\n_atom_site_fract_z\n_atom_site_U_iso_or_equiv\n"
    "Na1 Na1+ 0 0 0 0.012\nCl1 Cl1- 0.5 0.5 0.5 0.011\n";

std::vector<std::string> parts_of(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t p = 0;
  while (parts.size() < 2) {
    const std::size_t sep = text.find("\n@@\n", p);
    if (sep == std::string::npos) break;
    parts.push_back(text.substr(p, sep - p));
    p = sep + 4;
  }
  parts.push_back(text.substr(p));
  return parts;
}

// The file --ub names: one fixed file of the process, outside the sandbox
// of the run (the option's reader is not the run's).
const std::string& ub_path() {
  static const std::string path = [] {
    std::string t = "/tmp/fuzz_talvo_deck_ub_XXXXXX";
    const int fd = mkstemp(t.data());
    if (fd >= 0) close(fd);
    return t;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::deck;
  if (size > 8192) return 0;
  const std::vector<std::string> parts =
      parts_of(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::string> args;
  {
    std::size_t p = 0;
    const std::string& a = parts[0];
    while (p <= a.size() && args.size() < 64) {
      std::size_t e = a.find('\n', p);
      if (e == std::string::npos) e = a.size();
      args.push_back(a.substr(p, e - p));
      p = e + 1;
    }
  }
  // --ub always names the target's own file (empty without a second part).
  std::ofstream(ub_path(), std::ios::trunc) << (parts.size() > 1 ? parts[1] : std::string());
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--ub") args[i + 1] = ub_path();
  }
  const std::string structure = parts.size() > 2 && !parts[2].empty() ? parts[2] : kRockSalt;
  DeckOptions o;
  std::string error;
  if (!parse_options(args, o, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (o.help || o.version) return 0;
  if (!o.drumin) o.drumin = 1.0;
  // A profile of many steps makes each run slow: the options are checked,
  // the run is left out.
  const bool run = (o.psi_to - o.psi_from) * o.steps_per_degree <= 20000;
  std::string deck;
  try {
    const CrystalStructure s = read_structure_text(structure, o.structure, o.block, FileKind::Detect);
    if (s.sites.size() > 200) return 0;   // keep each run short
    deck = make_deck(s, o).text;
  } catch (const DeckError&) {
    return 0;
  }
  // The deck was read back by the program's reader: read again, it must pass.
  if (!deck_refusal(deck).empty()) std::abort();
  if (run) talvo::fuzz::run_and_check(talvo::fuzz::with_plot_name(deck));
  return 0;
}
