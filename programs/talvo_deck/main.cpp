// talvo-deck: a structure file (CIF, mmCIF, PDB) to a complete deck.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "programs/talvo_deck/deck_options.h"
#include "programs/talvo_deck/deck_output.h"
#include "programs/talvo_deck/make_deck.h"
#include "programs/talvo_deck/read_structure.h"

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "talvo-deck: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvo::deck;
  std::vector<std::string> args(argv + 1, argv + argc);
  DeckOptions o;
  std::string error;
  if (!parse_options(args, o, error)) return fail(error, 2);
  if (o.help) {
    std::fputs(help_text(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (o.version) {
    std::fputs("talvo-deck " TALVO_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  try {
    if (!o.output.empty() && !output_allowed(o.output, o.structure, error)) return fail(error, 1);
    const CrystalStructure s = read_structure(o.structure, o.block);
    const DeckResult r = make_deck(s, o);
    for (const auto& w : r.warnings) std::fprintf(stderr, "talvo-deck: warning: %s\n", w.c_str());
    if (o.output.empty()) {
      std::fwrite(r.text.data(), 1, r.text.size(), stdout);
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail(std::string("standard output cannot be written (") + std::strerror(errno) + ")", 1);
      }
    } else if (!write_deck_file(o.output, r.text, error)) {
      return fail(error, 1);
    }
  } catch (const OptionValueError& e) {
    return fail(e.what(), 2);
  } catch (const DeckError& e) {
    return fail(e.what(), 1);
  } catch (const std::exception& e) {
    return fail(o.structure + ": " + e.what(), 1);
  }
  return 0;
}
