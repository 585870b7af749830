// Listing messages of the driver that more than one file writes.
#pragma once

#include <string>
#include <string_view>

#include "record/run_io.h"

namespace talvo {

// Two empty records and the text: the form of every deck error message.
void deck_message(const Listing& listing, std::string_view text);

// A warning about the deck (the run goes on): two empty records and
// " Warning: TEXT" in the listing; the text is kept among the run's
// warnings, which the program also puts on standard error.
void deck_warning(RunIo& io, const std::string& text);

// The report of a file that cannot be opened: two empty records, five
// blanks and the 72-character name, then two lines of advice.
void open_failure_message(const Listing& listing, const std::string& name72);

// The allocation failure of the atom arrays: too many atoms for the
// machine's memory.
void atom_storage_failure(const Listing& listing);

// Calculated intensities beyond the range of the 32-bit reals (an absurd
// incident intensity from the reference reflections, crystal or structure
// factor): the message; the caller sets errflag, so that the run ends
// instead of listing them.
void intensities_beyond_range(const Listing& listing);

}  // namespace talvo

namespace talvo {

// Whether the caller has asked the run to stop (RunOptions::stop_requested):
// then the run is marked interrupted, the listing says so, and the caller
// ends the run.
bool stop_requested_now(RunIo& io);

}  // namespace talvo
