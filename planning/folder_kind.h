// The kind of a talvo-sweep folder: a sweep of runs (written by run, read
// by merge, point and map) or a plan (written by plan, read by map).  The
// command that first writes a folder names its kind in DIR/kind ("sweep"
// or "plan"), so that no command of the other kind replaces its tables; a
// folder written before the kind was named is known by its files
// (manifest.csv: a sweep; primary.csv and map.csv: a plan).
#pragma once

#include <string>

namespace talvo::sweep {

enum class FolderKind {
  None,      // neither: a new or empty folder
  Sweep,
  Plan,
  Unknown,   // DIR/kind holds something else
};

// The kind of dir, from DIR/kind or else from its files.
FolderKind folder_kind(const std::string& dir);

// "" when dir may be written by a command of kind want: DIR/kind written
// when it is not there yet.  Otherwise the one-line message (a folder of
// the other kind, an unknown kind, a kind file that cannot be written).
// Called with the folder's lock held.
std::string claim_folder_kind(const std::string& dir, FolderKind want);

// The message for dir, of kind have, given to a command that reads a
// folder of kind want ("" when they agree or dir is of no kind yet).
std::string other_kind_message(const std::string& dir, FolderKind have, FolderKind want);

}  // namespace talvo::sweep
