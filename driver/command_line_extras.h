// What a command line of talvo asked of a run, carried whole behind the
// public settings (talvo/run.hpp) so that every option reaches the run.
#pragma once

#include "driver/override_options.h"
#include "record/run_options.h"
#include "talvo/run.hpp"

namespace talvo {

struct CommandLineExtras {
  RunOptions options;
  DeckEditOptions edits;   // the deck edited before the run (--energy, --primary, ...)
};

// The run options of the engine for a run of deck with settings: those of
// the command line behind settings (if any), then every setting named.
RunOptions engine_options(const Deck& deck, const RunSettings& settings);

}  // namespace talvo
