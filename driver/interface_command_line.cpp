// talvo's command line for the public interface (include/talvo/
// command_line.hpp): read by the program's own parser, handed on as the
// settings of the run with every option carried behind them.
#include <memory>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/command_line_extras.h"
#include "talvo/command_line.hpp"
#include "talvo/error.hpp"

namespace talvo {

TalvoCommand read_talvo_command(const std::vector<std::string>& args) {
  const CommandLine c = parse_command_line(args);
  TalvoCommand t;
  switch (c.action) {
    case CommandLine::Action::error:
      throw Error(ExitStatus::usage, c.message);
    case CommandLine::Action::help:
      t.action = TalvoCommand::Action::help;
      return t;
    case CommandLine::Action::version:
      t.action = TalvoCommand::Action::version;
      return t;
    case CommandLine::Action::run:
      break;
  }
  const RunOptions& o = c.options;
  RunSettings& s = t.settings;
  s.listing = stdout;
  s.quiet = o.quiet;
  s.directory = o.output_dir;
  s.tables = o.csv;
  s.pdf = o.pdf;
  s.png = o.png;
  s.html = o.html;
  s.peaks = o.peaks;
  s.refine_wavelength = o.refine_wavelength;
  s.refine_cell = o.refine_cell;
  s.refine_asked = o.refine_asked;
  s.lock_outputs = o.lock_outputs;
  s.threads = o.threads;
  s.write_files = o.write_files;
  s.extras = std::make_shared<const CommandLineExtras>(CommandLineExtras{o, c.edits});
  t.deck = c.deck;
  return t;
}

std::string talvo_usage() { return usage_text(); }

std::string talvo_version() { return version_text(); }

}  // namespace talvo
