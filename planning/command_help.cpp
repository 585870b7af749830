/*
 * Holds the help of the talvo-sweep commands as data and lays it out as text 79 columns wide. The
 * table is built once, at the first call of command_helps, and both text functions read it:
 * command_help_text prints one command in full, program_help_text the synopses and a summary of
 * the commands a user calls. Prose goes through filled, which breaks lines by itself, while the
 * synopses keep the line breaks written in the table. The functions return strings and print
 * nothing.
 */
#include "planning/command_help.h"

#include <sstream>

namespace talvo::sweep {

namespace {

constexpr std::size_t kWidth = 79;       // the width of the text
constexpr std::size_t kTextColumn = 27;  // where an option's text begins

// The words of text filled into lines of kWidth columns, each after indent.
std::string filled(const std::string& text, std::size_t indent, std::size_t first_column) {
  // Reading word by word drops the spacing of the source text, so a newline or a run of blanks in
  // it counts as one blank. The result has no newline at its end; the callers add it.
  std::istringstream words(text);
  std::string out, word;
  // The caller has already written first_column columns of the first line, so only the further
  // lines get the indent here.
  std::size_t column = first_column;
  bool line_empty = true;
  while (words >> word) {
    // The 1 is the blank before the word: at column 70 a word of 8 letters still fits (79), one of
    // 9 starts a new line. A word too long for any line is not split; it stands alone and runs
    // over.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    // A byte counts as one column, so the texts have to stay ASCII for the lines to break at the
    // right place.
    column += word.size();
    line_empty = false;
  }
  return out;
}

// A command line of an example after two blanks, continued with a
// backslash where it passes kWidth columns.
std::string example_lines(const std::string& command_line) {
  std::istringstream words(command_line);
  std::string out = "  ", word;
  std::size_t column = 2;
  bool first = true;
  while (words >> word) {
    // The 2 keeps room for the blank and the backslash that may have to follow. At column 60 a
    // word of 16 letters fits (60 + 1 + 16 + 2 = 79), one of 17 goes to the next line.
    if (!first && column + 1 + word.size() + 2 > kWidth) {
      out += " \\\n     ";
      // Five blanks are written here, and the blank put before every word but the first makes six,
      // so continued lines stand four columns deeper than the first.
      column = 5;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + "\n";
}

// "usage: talvo-sweep COMMAND " (or 7 blanks in its place) before each
// line of the synopsis, the further lines indented under the first.
std::string synopsis_lines(const CommandHelp& c, bool first) {
  // The lines of the synopsis are taken as they stand and not filled, so their length is decided
  // by the newlines in the table.
  std::string out;
  std::string head = "talvo-sweep ";
  head += c.command;
  head += ' ';
  std::istringstream lines(c.synopsis);
  bool first_line = true;
  for (std::string line; std::getline(lines, line);) {
    if (first_line) {
      out += first ? "usage: " : "       ";
      out += head;
    } else {
      // 7 is the length of "usage: ". For run the head has 16 characters, so the further lines
      // start after 23 blanks, right under the first argument.
      out.append(7 + head.size(), ' ');
    }
    out += line;
    out += '\n';
    first_line = false;
  }
  return out;
}

const char* const kDrumin =
    "the listing threshold drumin of each point's deck (counts/s): auto, a quick count of each point's "
    "events as talvo-deck makes it (at most 500 event positions a pass); deck, the deck's own; or a number "
    "above 0 and at most 1e30 for every point. Default auto";
// Shared by run and plan, so that both describe the file in the same words.
const char* const kDispersion =
    "f' and f'' of each scattering type at each energy from a table of lines \"energy_keV type f' f''\" "
    "(interpolated linearly). Default: the Cromer-Liberman values of the free atom";
// This text and the three after it serve both plan and map; a change here shows in the help of
// both.
const char* const kThreshold =
    "events count when their intensity (the larger of Italvo and Iaufhe, counts/s) is above I. Default 0: "
    "every listed event";
const char* const kScale =
    "the grey of a plan's map: relative (the calculated intensity over the primary's at the energy), "
    "absolute (counts per second, logarithmic, from four decades below the largest) or auto (absolute "
    "where the primary is weak at some energy by the windows' bound, else relative). Default: auto";
const char* const kMinWidth = "the least width of a window, degrees. Default 0";
const char* const kMargin =
    "how near an event may come to a window, degrees. Default: each event's half width (FWHM/2)";

// The fields are the command, synopsis, description, options and example, in this order. Adjacent
// literals are joined without a blank, so a piece that is continued has to end with one. The
// newlines in the synopsis are printed, those in the other texts would count as blanks.
CommandHelp run_help() {
  return {"run",
       "DECK --out DIR [--energy START:STOP:STEP | --energy E1,E2,...\n"
       "| --wavelength START:STOP:STEP | --wavelength L1,L2,...]\n"
       "[--primary \"H K L\"]... [--drumin auto|deck|I]\n"
       "[--dispersion FILE]\n"
       "[--engine local|slurm] [--jobs N] [--chunk N]\n"
       "[--submit [--wait]] [--talvo PATH]",
       "Runs talvo on every point of a grid of energies (or wavelengths) and primary reflections, one "
       "deck per point written into DIR from the template DECK, and merges the results into DIR/points.csv "
       "and DIR/events.csv.",
       {{"--out DIR", "the sweep's folder (required; made when missing)"},
        {"--energy LIST", "photon energies in keV: START:STOP:STEP (STOP included) or E1,E2,... Default: "
                          "the deck's own wavelength"},
        {"--wavelength LIST", "wavelengths in Angstrom, as --energy; not with --energy"},
        {"--primary \"H K L\"", "a primary reflection, repeatable; also as three arguments, --primary H K L. "
                              "Default: the deck's"},
        {"--drumin auto|deck|I", kDrumin},
        {"--dispersion FILE", kDispersion},
        {"--engine local|slurm", "local: GNU parallel on this machine; slurm: a job array. Default local"},
        {"--jobs N", "points run at a time by the local engine. Default: the number of cores"},
        {"--chunk N", "points per array task of the Slurm engine. Default 1"},
        {"--submit", "hand the job array to sbatch (Slurm; else the script DIR/sweep.sbatch is written only)"},
        {"--wait", "with --submit: wait for the array to end and merge"},
        {"--talvo PATH", "the talvo program. Default: $TALVO_PROGRAM, else beside talvo-sweep, else on PATH"},
        {"-h, --help", "this text"}},
       "talvo-sweep run examples/gaas200_sync.deck --energy 10.30:10.40:0.01 --out gaas200-edge"};
}

// An option stands both in the synopsis and in the list of options, and nothing here compares the
// two, so adding or renaming one means changing both.
CommandHelp plan_help() {
  return {"plan",
       "DECK --energy START:STOP:STEP --out DIR [--psi FROM TO]\n"
       "[--primary \"H K L\"] [--dispersion FILE] [--threshold I]\n"
       "[--min-width W] [--margin M] [--at-psi PSI]... [--pdf] [--png]\n"
       "[--tolerance T] [--abs-tolerance I] [--scale S] [--html]\n"
       "[--engine local|slurm] [--jobs N] [--chunk N] [--submit [--wait]]",
       "Calculates every energy (in one process, or in parts with --engine) and writes the event map over psi and energy, "
       "the event-free windows and the primary's intensity at each energy into DIR.",
       {{"--energy LIST", "photon energies in keV, increasing: START:STOP:STEP (STOP included) or "
                          "E1,E2,... (required)"},
        {"--out DIR", "the plan's folder (required; made when missing)"},
        {"--psi FROM TO", "the psi range in degrees, FROM below TO, at most 360 apart. Default: the deck's"},
        {"--primary \"H K L\"", "the primary reflection. Default: the deck's"},
        {"--dispersion FILE", kDispersion},
        {"--threshold I", kThreshold},
        {"--min-width W", kMinWidth},
        {"--margin M", kMargin},
        {"--tolerance T", "a window holds where the calculated intensity stays within T times the primary's "
                          "own at every energy (a fraction: 0.01 is 1 %). Default: 0.01"},
        {"--abs-tolerance I", "the bound in counts per second where T times the primary's intensity is below "
                              "it (a weak or forbidden primary). Default: 0.1"},
        {"--engine local|slurm", "calculate the energies in parts of --chunk consecutive energies: local: "
                                 "processes on GNU parallel; slurm: a job array (talvo-sweep merge DIR joins "
                                 "the parts). Default: one process"},
        {"--jobs N", "parts run at a time by the local engine. Default: the number of cores"},
        {"--chunk N", "energies per part (task). Default: 16 on Slurm, else the energies split evenly over the jobs"},
        {"--submit", "hand the job array to sbatch (Slurm; else the script DIR/plan.sbatch is written only)"},
        {"--wait", "with --submit: wait for the array to end and merge"},
        {"--at-psi PSI", "also write the glitch spectrum at PSI degrees (the primary's intensity over the "
                         "energy, glitches_PSI.csv), repeatable"},
        {"--pdf", "also write the pages as PDF (Ghostscript)"},
        {"--png", "also write the pages as PNG (Ghostscript)"},
        {"--scale S", kScale},
        {"--html", "also write DIR/map.html, an interactive page of the map and windows"},
        {"-h, --help", "this text"}},
       "talvo-sweep plan examples/gaas200_sync.deck --energy 10.30:10.40:0.001 --out gaas200-plan "
       "--min-width 0.5 --at-psi 23.8"};
}

CommandHelp map_help() {
  return {"map",
       "DIR [--threshold I] [--min-width W] [--margin M]\n"
       "[--wavelength-axis] [--scale S] [--pdf] [--png] [--html]",
       "Draws DIR/map.ps, the events of a complete sweep of one primary over psi and energy, and writes "
       "its event-free windows to DIR/windows.csv.",
       {{"--threshold I", kThreshold},
        {"--min-width W", kMinWidth},
        {"--margin M", kMargin},
        {"--wavelength-axis", "the wavelength (Angstrom) on the y axis in place of the energy (keV)"},
        {"--scale S", kScale},
        {"--pdf", "also write the map as PDF (Ghostscript)"},
        {"--png", "also write the map as PNG (Ghostscript)"},
        {"--html", "also write the interactive page of a plan's folder (refused for a sweep of runs)"},
        {"-h, --help", "this text"}},
       "talvo-sweep map gaas200-edge --min-width 0.5 --pdf"};
}

std::vector<CommandHelp> make_helps() {
  // The order here is the order in the program's help, and the example of the first entry, run,
  // serves as the example of the whole program. point and plan-part are in the table so that
  // command_help_text finds them, though the program's help leaves them out.
  return {run_help(), plan_help(),
          {"merge", "DIR",
       "(Re)writes DIR/points.csv and DIR/events.csv from what the points of the sweep in DIR left, or the "
       "files of the plan in DIR from its parts (removed once joined); run and plan do it by themselves, a "
       "Slurm sweep or plan without --wait needs it once the job has ended.",
       {{"-h, --help", "this text"}},
       "talvo-sweep merge gaas200-edge"},
          map_help(),
          {"point", "[--talvo PATH] DIR INDEX...",
       "Runs the points numbered INDEX (from 1, as in DIR/manifest.csv) of the sweep in DIR; the engines run "
       "it, a user rarely needs it.",
       {{"--talvo PATH", "the talvo program. Default: $TALVO_PROGRAM, else beside talvo-sweep, else on PATH"},
        {"-h, --help", "this text"}},
       "talvo-sweep point gaas200-edge 3"},
          {"plan-part", "DIR TASK",
       "Calculates part TASK (from 0) of the plan in DIR made with --engine; the engines run it, a user "
       "rarely needs it.",
       {{"-h, --help", "this text"}},
       "talvo-sweep plan-part gaas200-plan 2"}};
}

}  // namespace

const std::vector<CommandHelp>& command_helps() {
  // Built at the first call and kept to the end of the program, so references to the entries stay
  // valid. The language makes this initialisation happen once even when threads call at the same
  // time.
  static const std::vector<CommandHelp> helps = make_helps();
  return helps;
}

std::string command_help_text(const std::string& command) {
  for (const CommandHelp& c : command_helps()) {
    if (c.command != command) continue;
    std::string out = synopsis_lines(c, true);
    out += '\n';
    out += filled(c.what, 0, 0);
    // The first newline ends the last line of the description, which filled leaves open; the
    // second makes the blank line.
    out += "\n\noptions:\n";
    for (const OptionHelp& o : c.options) {
      std::string line(2, ' ');
      line += o.name;
      // At least one blank has to remain between name and text. A name of 24 characters just fits
      // (2 + 24 + 1 = 27); a longer one gets a line of its own, and the emptied line is then
      // padded so that the text starts below it in the usual column.
      if (line.size() + 1 > kTextColumn) {
        out += line;
        out += '\n';
        line.clear();
      }
      line.resize(kTextColumn, ' ');
      out += line;
      // The name and its padding already fill 27 columns, so the text starts there and has 52
      // columns on each line.
      out += filled(o.text, kTextColumn, kTextColumn);
      out += '\n';
    }
    out += "\nexample:\n";
    out += example_lines(c.example);
    return out;
  }
  // An unknown command gives an empty string, which the caller can tell from a help text.
  return {};
}

std::string program_help_text() {
  std::string out;
  bool first = true;
  for (const CommandHelp& c : command_helps()) {
    // The engines call these two, not the user. The same test stands in the second loop below, and
    // both have to name the same commands.
    if (c.command == "point" || c.command == "plan-part") continue;
    out += synopsis_lines(c, first);
    // Cleared only after a synopsis has been written, so "usage: " appears once, before the first
    // command shown.
    first = false;
  }
  out += "       talvo-sweep --version\n\n";
  for (const CommandHelp& c : command_helps()) {
    if (c.command == "point" || c.command == "plan-part") continue;
    std::string line(2, ' ');
    line += c.command;
    // resize pads a short name but cuts a long one. "  merge" has 7 characters and gets two
    // blanks; a name of up to six letters keeps at least one blank before the description, which
    // starts at column 9.
    line.resize(9, ' ');
    out += line;
    out += filled(c.what, 9, 9);
    out += '\n';
  }
  out += '\n';
  out += filled("talvo-sweep COMMAND --help gives the options of a command with their units and defaults. "
                "Exit status: 0 every point complete and ok, 1 a point failed or is missing, 2 a command line, "
                "deck or folder that cannot be used (one line on standard error).",
                0, 0);
  out += "\n\nexample:\n";
  out += example_lines(command_helps().front().example);
  return out;
}

}  // namespace talvo::sweep
