/*
 * Trims text, converts numbers to and from text and reads whole inputs into memory. Both parsers
 * pass their argument through number_text and then require from_chars to use it up to the last
 * character. A text that is no number, or a file that fails to open or read, gives an empty
 * optional.
 */
#include "util/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace talvo {

std::string trim(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  // For an all-blank text, npos as the start would make substr throw std::out_of_range.
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(blanks) - first + 1));
}

std::string trim_end(std::string_view s, std::string_view blanks) {
  const auto last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string() : std::string(s.substr(0, last + 1));
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string last_nonblank_line(std::string_view text) {
  std::string last;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start), " \t\r");
    if (!line.empty()) last = line;
    // Steps over the newline; after a last line without one this passes text.size() and ends the
    // loop.
    start = end + 1;
  }
  return last;
}

namespace {

// The text between the blanks around it, without a leading '+' (from_chars
// takes a '-' alone); empty when there is nothing or a sign alone.
std::string_view number_text(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Once the plus is gone, from_chars would read "+-5" as -5, so a second sign is refused here.
    if (text.starts_with('+') || text.starts_with('-')) return {};
  }
  return text;
}

}  // namespace

std::optional<double> parse_real(std::string_view text) {
  text = number_text(text);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  // from_chars accepts inf and nan, which isfinite refuses, and it stops without an error at the x
  // of "12x", which the comparison with end catches.
  if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> parse_integer(std::string_view text) {
  text = number_text(text);
  if (text.empty()) return std::nullopt;
  long long v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  // "1.5" stops at the point and so misses end; a value beyond long long sets ec.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::optional<std::string> read_file(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may change errno.
      if (why) *why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    // A read may return fewer bytes than asked for; only zero means the end.
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string read_stream(std::FILE* f) {
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

}  // namespace talvo
