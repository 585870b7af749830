// The command line of talvo: talvo [options] [DECK].
#pragma once

#include <string>
#include <vector>

#include "driver/override_options.h"
#include "record/run_options.h"

namespace talvo {

struct CommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  RunOptions options;
  DeckEditOptions edits;   // the deck edited before the run
  std::string deck;      // the deck file; empty: standard input
  std::string message;   // Action::error: what is wrong, one line without the program name
};

// Reads the arguments after the program name.  Checks only their form (and
// that the output folder of -o exists); the deck is opened by the caller.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text of --help: usage, every option, an example.
std::string usage_text();

// The text of --version.
std::string version_text();

}  // namespace talvo
