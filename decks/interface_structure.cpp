// The decks of structure files for the public interface (include/talvo/
// structure.hpp): talvo-deck's command line read, the structure read with
// gemmi and the deck made, failures as talvo::Error.
#include <exception>
#include <string>
#include <vector>

#include "decks/deck_options.h"
#include "decks/deck_output.h"
#include "decks/make_deck.h"
#include "decks/read_structure.h"
#include "driver/engine.h"
#include "talvo/error.hpp"
#include "talvo/structure.hpp"

namespace talvo {

namespace {

deck::DeckOptions options_of(const std::vector<std::string>& args) {
  deck::DeckOptions o;
  std::string error;
  if (!deck::parse_options(args, o, error)) throw Error(ExitStatus::usage, error);
  return o;
}

}  // namespace

DeckCommand read_deck_command(const std::vector<std::string>& args) {
  const deck::DeckOptions o = options_of(args);
  DeckCommand c;
  if (o.help) c.action = DeckCommand::Action::help;
  if (!o.help && o.version) c.action = DeckCommand::Action::version;
  if (c.action != DeckCommand::Action::make) return c;
  // A deck may not replace the structure file it is made from: said before
  // the structure is read.
  std::string error;
  if (!o.output.empty() && !deck::output_allowed(o.output, o.structure, error)) {
    throw Error(ExitStatus::deck_error, error);
  }
  c.output = o.output;
  c.structure = o.structure;
  c.arguments = args;
  return c;
}

std::string deck_usage() { return deck::help_text(); }

StructureDeck make_deck(const std::vector<std::string>& arguments, const std::string& simd) {
  deck::DeckOptions o = options_of(arguments);
  o.simd = instruction_set_named(simd);
  try {
    const deck::CrystalStructure s = deck::read_structure(o.structure, o.block);
    deck::DeckResult r = deck::make_deck(s, o);
    return {std::move(r.text), std::move(r.warnings)};
  } catch (const deck::OptionValueError& e) {
    throw Error(ExitStatus::usage, e.what());
  } catch (const deck::DeckError& e) {
    throw Error(ExitStatus::deck_error, e.what());
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(ExitStatus::deck_error, o.structure + ": " + e.what());
  }
}

void write_deck(const std::string& path, const std::string& text, const std::string& structure) {
  std::string error;
  if (!deck::output_allowed(path, structure, error) || !deck::write_deck_file(path, text, error)) {
    throw Error(ExitStatus::deck_error, error);
  }
}

}  // namespace talvo
