// The folder in which a fuzz target lets the program create and read files.
#pragma once

#include <string>

namespace talvo::fuzz {

// Makes a fresh folder under the system's temporary folder and from then on
// lets the program open files only inside it: a relative name is taken
// inside the folder, any other name fails as if the file did not exist.
// Before the first call every opening of the program fails.  Returns the
// folder's path.
const std::string& enter_sandbox();
// Removes everything the last run left in the folder.
void clear_sandbox();

}  // namespace talvo::fuzz
