// Where the deck goes: the file named by -o, written through a symbolic
// link to its target, straight into a device or FIFO, and otherwise to a
// temporary file beside it that is renamed at the end (a failed run leaves
// no partial deck).
#pragma once

#include <string>

namespace talvo::deck {

// false with a one-line message when the deck may not go to path: the
// structure file itself (the same file under any name), a folder or a
// socket.  A path that does not exist yet is allowed.
bool output_allowed(const std::string& path, const std::string& structure, std::string& error);

// Writes text to path (see above).  A new file gets the mode 0666 less the
// umask, a replaced one keeps its mode.  false with "PATH: cannot be
// written (reason)" on failure.
bool write_deck_file(const std::string& path, const std::string& text, std::string& error);

}  // namespace talvo::deck
