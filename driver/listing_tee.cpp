/*
 * Text printed to file_ reaches write() through a stdio cookie stream, which forwards it to
 * target_ and appends it to tail_. total_ counts every byte taken, while tail_ keeps only recent
 * ones. Both readers flush file_ first, since stdio may still hold text that write() has not seen.
 */
#include "driver/listing_tee.h"

#include <sys/types.h>

#include <algorithm>
#include <vector>

namespace talvo {

ListingTee::ListingTee(std::FILE* target) : target_(target) {
  cookie_io_functions_t io{};
  io.write = &ListingTee::write;
  // The stream keeps this object's address as its cookie, so the object must stay in place while
  // the stream is open.
  file_ = fopencookie(this, "w", io);
}

ListingTee::~ListingTee() {
  // Closing flushes the remaining text through write(), so a target must still be open here.
  if (file_ != nullptr) std::fclose(file_);
}

ssize_t ListingTee::write(void* cookie, const char* buf, std::size_t size) {
  auto* self = static_cast<ListingTee*>(cookie);
  if (self->target_ != nullptr && std::fwrite(buf, 1, size, self->target_) != size) return -1;
  self->tail_.append(buf, size);
  self->total_ += size;
  // Cutting to 8192 bytes only once the tail passes 16384 spares an erase on each write.
  if (self->tail_.size() > 2 * kKept) self->tail_.erase(0, self->tail_.size() - kKept);
  return static_cast<ssize_t>(size);
}

namespace {

// The lines of a text, trimmed, without the empty ones.
std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(p, nl - p);
    const auto b = line.find_first_not_of(' ');
    if (b != std::string::npos) lines.push_back(line.substr(b, line.find_last_not_of(' ') - b + 1));
    p = nl + 1;
  }
  return lines;
}

}  // namespace

std::size_t ListingTee::written() {
  if (file_ != nullptr) std::fflush(file_);
  return total_;
}

std::string ListingTee::message_since(std::size_t mark) {
  const std::size_t total = written();
  // With mark 100 and total 160 the last 60 bytes are fresh; a mark beyond the total gives none
  // instead of wrapping around.
  const std::size_t fresh = total - std::min(mark, total);
  const std::string text = tail_.substr(tail_.size() - std::min(fresh, tail_.size()));
  const std::vector<std::string> lines = text_lines(text);
  if (lines.size() > 5) return last_paragraph();
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

std::string ListingTee::last_paragraph() {
  if (file_ != nullptr) std::fflush(file_);
  std::string text = tail_;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t start = 0;
  for (std::size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1)) {
    const std::size_t next = text.find('\n', p + 1);
    const std::string line = text.substr(p + 1, (next == std::string::npos ? text.size() : next) - p - 1);
    // The last blank line wins: in "A\n\nB" start becomes 2, and the loop below skips that empty
    // line and returns "B". Without one, start stays 0 and the whole tail is joined.
    if (line.find_first_not_of(' ') == std::string::npos) start = p + 1;
  }
  std::string out;
  std::size_t p = start;
  while (p <= text.size()) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(p, nl - p);
    const auto b = line.find_first_not_of(' ');
    if (b != std::string::npos) {
      const auto e = line.find_last_not_of(' ');
      if (!out.empty()) out += ' ';
      out += line.substr(b, e - b + 1);
    }
    p = nl + 1;
  }
  return out;
}

}  // namespace talvo
