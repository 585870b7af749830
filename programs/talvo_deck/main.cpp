// talvo-deck: a structure file (CIF, mmCIF, PDB) to a complete deck.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

namespace {

// Gives main its exit status: 0 once the text has reached stdout, 1 with a message otherwise. The
// count from fwrite is not looked at, since a failed write leaves the stream's error flag set for
// the ferror test below.
int put(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "talvo-deck: standard output cannot be written (%s)\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const talvo::DeckCommand c = talvo::read_deck_command(args);
    if (c.action == talvo::DeckCommand::Action::help) {
      std::fputs(talvo::deck_usage().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (c.action == talvo::DeckCommand::Action::version) {
      std::fputs("talvo-deck " TALVO_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The instruction set of the quick count from TALVO_SIMD, as talvo reads it.
    std::string warning;
    const std::string simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
    // Only a leading "talvo: " (7 characters) is swapped, so "talvo: x" prints as "talvo-deck: x";
    // a message that begins otherwise stays as it is.
    if (warning.rfind("talvo: ", 0) == 0) warning.replace(0, 7, "talvo-deck: ");
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    const talvo::StructureDeck deck = talvo::make_deck(c.arguments, simd);
    // Warnings go to stderr, which keeps stdout to the deck text alone when no output path is
    // given.
    for (const auto& w : deck.warnings) std::fprintf(stderr, "talvo-deck: warning: %s\n", w.c_str());
    if (c.output.empty()) return put(deck.text);
    talvo::write_deck(c.output, deck.text, c.structure);
  } catch (const talvo::Error& e) {
    std::fprintf(stderr, "talvo-deck: %s\n", e.message.c_str());
    return e.status;
  }
  return 0;
}
