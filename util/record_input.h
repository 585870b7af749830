// Sequential record input: the deck on standard input, a measured-data file
// or a text in memory, read record by record with a step back by one record.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

class RecordInput {
 public:
  RecordInput() = default;

  // The largest input taken (1 GiB): a deck or a measured-data file is
  // far smaller.
  static constexpr std::size_t kMaxInputBytes = std::size_t{1} << 30;

  // Takes every record of an open stream (it is read to its end at once);
  // false, with no records, when the stream could not be read or is larger
  // than max_bytes.
  bool load_stream(std::FILE* f, std::size_t max_bytes = kMaxInputBytes);
  // Opens a named file for reading; returns the status (0 or positive).
  int open_file(const std::string& name);
  // Records from a text in memory, separated by newlines.
  void load_text(std::string_view text);

  // The next record, or false at the end of the input.
  bool next(std::string_view& record);
  // Steps back one record (no effect before the first record).
  void backspace();
  bool at_end() const { return pos_ >= records_.size(); }
  std::size_t size() const { return records_.size(); }   // records in all
  // Record i (from 0) of the input, whatever has been read (i < size()).
  std::string_view record(std::size_t i) const { return records_[i]; }
  std::size_t position() const { return pos_; }   // records consumed

 private:
  std::vector<std::string> records_;
  std::size_t pos_ = 0;
};

}  // namespace talvo
