// Comma-separated tables: a header line and rows of fields.  A field that
// holds a comma, a quote or a line break is quoted, with its quotes doubled.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace talvo::sweep {

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;

  // The index of a column, or -1.
  int column(const std::string& name) const;
};

// One line (without its newline) of the fields.
std::string join_csv_line(const std::vector<std::string>& fields);

// A whole table from text; every row must have as many fields as the header
// (else nothing, with a message naming the line in error).  A quoted field
// may hold line breaks (as join_csv_line writes them); a quote left open at
// the end of the text is an error.
std::optional<CsvTable> parse_csv(const std::string& text, std::string& error);
std::string csv_text(const CsvTable& table);

// Whole files.  read_file (util/text.h) gives nothing when the file cannot
// be read; write_file_atomically writes through the program's one atomic
// writer (write_whole_file): a temporary file of its own beside NAME,
// every write and the close checked, renamed over NAME, so that a reader
// sees the old file or the new one, never a part, and two writers never
// share a temporary file.  false, with why "cannot write NAME: reason"
// (the system's, as strerror gives it), when the file could not be
// written; nothing is left behind then.
using talvo::read_file;
// The whole file path when it holds at most max_bytes; nothing otherwise,
// with why: the system's reason, or "it holds more than N MB" for a file
// that is larger (or a device that never ends, as /dev/zero), of which no
// more than max_bytes + 1 bytes are read.
std::optional<std::string> read_file_at_most(const std::string& path, std::size_t max_bytes,
                                             std::string* why = nullptr);
// The most a deck, a dispersion table or a measured-data file given to
// talvo-sweep may hold.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;
bool write_file_atomically(const std::string& path, const std::string& text,
                           std::string* why = nullptr);
// The same for a file of the pieces one after the other.
bool write_file_atomically(const std::string& path, std::span<const std::string_view> pieces,
                           std::string* why = nullptr);
// The same for a file written as it is made: next(pieces) gives the next
// pieces of the text (written before it is called again), false at the end.
bool write_file_atomically(const std::string& path,
                           const std::function<bool(std::vector<std::string_view>&)>& next,
                           std::string* why = nullptr);

}  // namespace talvo::sweep
