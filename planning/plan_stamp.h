// The stamp of a plan folder: DIR/stamp.csv, written after every table of
// the plan, names the plan (a SHA-256 digest of the deck and of the plan's
// options, the same whichever way and on however many threads the plan was
// calculated) and the digest of each of its tables.  A plan killed between
// the renames of its tables leaves tables of two plans side by side; their
// digests then differ from those of the stamp, and map refuses them.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

// The plan's stamp: the SHA-256 digest (64 hexadecimal digits) of a text
// that holds the deck and every option of the plan.
std::string plan_stamp(const std::string& description);

// The digest of a file: the SHA-256 digest of the SHA-256 digests of its
// pieces of 8 MiB one after the other (the pieces of all files hashed on
// the threads); "" with the message when a file cannot be read.
std::vector<std::string> table_digests(const std::string& dir, const std::vector<std::string>& names,
                                       std::string& error);

// DIR/stamp.csv of the plan and its tables (names in dir), written whole
// and renamed into place; false with the message.
bool write_plan_stamp(const std::string& dir, const std::string& stamp, const std::vector<std::string>& names,
                      std::string& error);

// "" when the tables of dir are those its stamp names; else the one-line
// message.  A plan folder of a version that wrote no stamp (no DIR/kind
// either) passes.
std::string check_plan_stamp(const std::string& dir);

}  // namespace talvo::sweep
