// Entry point: talvo [options] [DECK].  The listing goes to standard
// output; the deck comes from the file DECK or from standard input.
#include <cstdio>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/talvo.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const talvo::CommandLine c = talvo::parse_command_line(args);
  switch (c.action) {
    case talvo::CommandLine::Action::help:
      std::fputs(talvo::usage_text().c_str(), stdout);
      return 0;
    case talvo::CommandLine::Action::version:
      std::fputs(talvo::version_text().c_str(), stdout);
      return 0;
    case talvo::CommandLine::Action::error:
      std::fprintf(stderr, "talvo: %s\n", c.message.c_str());
      return 2;
    case talvo::CommandLine::Action::run:
      break;
  }
  return talvo::run_command(c.deck, c.options, &c.edits);
}
