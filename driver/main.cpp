// Entry point: talvo [options] [DECK].  The listing goes to standard
// output; the deck comes from the file DECK or from standard input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talvo/command_line.hpp"
#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    const talvo::TalvoCommand c = talvo::read_talvo_command(args);
    if (c.action == talvo::TalvoCommand::Action::help) {
      std::fputs(talvo::talvo_usage().c_str(), stdout);
      return 0;
    }
    if (c.action == talvo::TalvoCommand::Action::version) {
      std::fputs(talvo::talvo_version().c_str(), stdout);
      return 0;
    }
    const talvo::Deck deck = c.deck.empty() ? talvo::read_deck(stdin) : talvo::read_deck(c.deck);
    talvo::RunSettings settings = c.settings;
    // The instruction set of the vector code from TALVO_SIMD.
    std::string warning;
    settings.simd = talvo::instruction_set_setting(std::getenv("TALVO_SIMD"), warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    talvo::run(deck, settings);
    return 0;
  } catch (const talvo::Error& e) {
    // A run says why it ended on standard error as it ends.
    if (!e.reported) std::fprintf(stderr, "talvo: %s\n", e.message.c_str());
    return e.status;
  }
}
