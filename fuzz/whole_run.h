// One run of the driver inside a fuzz target: the listing in memory, every
// file in the sandbox folder, and the check of the outputs.
#pragma once

#include <string>
#include <string_view>

namespace talvo::fuzz {

// The deck with its second line naming the plot file of the sandbox
// (entered on the first call).
std::string with_plot_name(std::string_view deck);

// Runs the deck and aborts, printing the listing, when the listing or the
// profile file holds a NaN or an infinity in a number field: every quantity
// the program cannot compute must be announced by a message, not printed.
// Clears the sandbox afterwards.
void run_and_check(const std::string& deck);

}  // namespace talvo::fuzz
