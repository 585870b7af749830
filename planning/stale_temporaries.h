// The temporary files that a killed writer left in a folder of
// talvo-sweep: every file is written under a temporary name that carries
// the host and the process id of its writer (".talvo-HOST-PID-N..."), so
// that a command holding the folder's lock can tell whose it is.
#pragma once

#include <string>

namespace talvo::sweep {

// Removes from dir and dir/points the temporary files of this host whose
// process has ended; never those of another host (its processes cannot be
// seen from here), nor any while a point of the folder is computed (its
// lock held by another process).  Called with the folder's lock held.
// Returns the number removed.
int remove_stale_temporaries(const std::string& dir);

}  // namespace talvo::sweep
