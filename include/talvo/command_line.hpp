// The command line of talvo, read into a deck source and the settings of
// its run.
#pragma once

#include <string>
#include <vector>

#include "talvo/run.hpp"

namespace talvo {

struct TalvoCommand {
  enum class Action { run, help, version };
  Action action = Action::run;
  std::string deck;       // the deck file; "": standard input
  RunSettings settings;   // the listing on standard output
};

// The arguments after the program name.  Throws Error (ExitStatus::usage)
// for a bad option.
TalvoCommand read_talvo_command(const std::vector<std::string>& args);

std::string talvo_usage();     // the text of --help
std::string talvo_version();   // the text of --version

}  // namespace talvo
