// The listing stream of a run: passes the listing on to the caller's stream
// (or drops it, with --quiet) and keeps its last lines, from which the
// message that ended a run is taken.
#pragma once

#include <cstdio>
#include <string>

namespace talvo {

class ListingTee {
 public:
  // target: where the listing goes on; nullptr drops it.
  explicit ListingTee(std::FILE* target);
  ~ListingTee();
  ListingTee(const ListingTee&) = delete;
  ListingTee& operator=(const ListingTee&) = delete;

  std::FILE* file() const { return file_; }   // nullptr: the stream could not be made

  // The last paragraph of the listing (the lines after its last empty
  // line), its lines trimmed and joined by one blank.
  std::string last_paragraph();

  // Bytes of the listing written so far: a mark for message_since.
  std::size_t written();
  // The message written since the mark, as one line: every line of it when
  // it has at most five (a message of a step that printed nothing else),
  // else its last paragraph; lines trimmed and joined by one blank.
  std::string message_since(std::size_t mark);

  static constexpr std::size_t kKept = 8192;   // bytes of the listing kept

 private:
  static ssize_t write(void* cookie, const char* buf, std::size_t size);
  std::FILE* target_;
  std::FILE* file_ = nullptr;
  std::string tail_;
  std::size_t total_ = 0;
};

}  // namespace talvo
