#include "util/record_input.h"

#include <cerrno>
#include <cstdio>

namespace talvo {

namespace {

// Splits a text into records at newlines; a final record without a newline
// still counts, a carriage return before the newline is dropped.
void split_records(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    out.emplace_back(text.substr(start, len));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

bool RecordInput::load_stream(std::FILE* f, std::size_t max_bytes) {
  records_.clear();
  pos_ = 0;
  std::string text;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A device or a file of another kind named by mistake could fill the
    // memory: such an input holds no records at all.
    if (text.size() + n > max_bytes) return false;
    text.append(buf, n);
  }
  split_records(text, records_);
  return std::ferror(f) == 0;
}

int RecordInput::open_file(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return errno > 0 ? errno : 1;
  // A directory opens on some systems but cannot be read.
  bool ok = load_stream(f);
  std::fclose(f);
  if (!ok) {
    records_.clear();
    return 5;
  }
  return 0;
}

void RecordInput::load_text(std::string_view text) {
  records_.clear();
  pos_ = 0;
  split_records(text, records_);
}

bool RecordInput::next(std::string_view& record) {
  if (pos_ >= records_.size()) {
    // Reading past the end still moves on, so that a step back after an
    // end of input returns to the last record.
    if (pos_ == records_.size()) ++pos_;
    return false;
  }
  record = records_[pos_++];
  return true;
}

void RecordInput::backspace() {
  if (pos_ > 0) --pos_;
}

}  // namespace talvo
