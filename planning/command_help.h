// The help of talvo-sweep: one table holding, for each command, its
// synopsis, what it does, each option with its meaning, unit and default,
// and one example; the texts of --help are made from it.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

struct OptionHelp {
  std::string name;   // the option as written, with its values: "--jobs N"
  std::string text;   // meaning, unit, default
};

struct CommandHelp {
  std::string command;    // run, plan, merge, map, point
  std::string synopsis;   // the lines after "talvo-sweep COMMAND ", newline-separated
  std::string what;       // one paragraph
  std::vector<OptionHelp> options;
  std::string example;    // one command line
};

// Every command, in the order of the program's usage.
const std::vector<CommandHelp>& command_helps();

// The help of one command (--help after it): "usage: talvo-sweep COMMAND
// ...", what it does, its options and the example; "" for an unknown one.
std::string command_help_text(const std::string& command);

// The help of the program (talvo-sweep --help): the synopsis of every
// command but point (run by the engines), a line on each, and an example.
std::string program_help_text();

}  // namespace talvo::sweep
