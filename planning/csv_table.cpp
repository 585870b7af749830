/*
 * Converts between comma-separated text and CsvTable, and reads and writes whole files. The parser
 * goes through the text once, character by character, and undoes the quoting that join_csv_line
 * applies. The three writers funnel into the one that takes a callback, where the output file is
 * opened, filled and committed. Failures come back as an empty optional or false; the reason goes
 * to a string that the file functions allow to be null.
 */
#include "planning/csv_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/output_file.h"

namespace talvo::sweep {

// The match is exact, case included, and the first of several equal names wins.
int CsvTable::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return static_cast<int>(i);
  }
  return -1;
}

std::string join_csv_line(const std::vector<std::string>& fields) {
  // A line of one empty field is written "" so that it is not a blank line,
  // which the reader skips.
  if (fields.size() == 1 && fields[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    // A carriage return needs quotes as well, because the reader drops it outside them. As an
    // example, the field a"b,c is written "a""b,c".
    if (f.find_first_of(",\"\n\r") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<CsvTable> parse_csv(const std::string& text, std::string& error) {
  CsvTable t;
  // Starts with one empty field because a record has one more field than it has commas: "a,,b"
  // gives three, the middle one empty.
  std::vector<std::string> fields(1);
  bool quoted = false;        // inside a quoted field
  bool blank = true;          // the record holds nothing yet
  int line = 1, first_line = 1;
  // Closes the record at a newline or at the end of the text: the first one that is not blank
  // becomes the header, later ones must match its width. False means error is set.
  auto end_record = [&]() {
    if (!blank) {
      if (t.header.empty()) {
        t.header = std::move(fields);
      } else if (fields.size() != t.header.size()) {
        error = "line " + std::to_string(first_line) + " has " + std::to_string(fields.size()) +
                " fields, the header " + std::to_string(t.header.size());
        return false;
      } else {
        t.rows.push_back(std::move(fields));
      }
    }
    // The fields may have been moved from, so they are put back to the single empty field each
    // record starts with.
    fields.assign(1, std::string());
    blank = true;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (quoted) {
      // Must be tested before the closing quote: a doubled quote stands for one, and the extra
      // step of i passes over its second half.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
      continue;
    }
    // An opening quote counts as content, so a line of "" is a record with one empty field, while
    // a line of only a carriage return stays blank. first_line is kept because quoted line breaks
    // can carry line beyond the record's start.
    if (blank && c != '\n' && c != '\r') {
      blank = false;
      first_line = line;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      if (!end_record()) return std::nullopt;
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  if (quoted) {
    error = "line " + std::to_string(first_line) + ": a quoted field is not closed";
    return std::nullopt;
  }
  // Takes in a last line without a newline; after a final newline the record is blank and nothing
  // is added.
  if (!end_record()) return std::nullopt;
  if (t.header.empty()) {
    error = "no header line";
    return std::nullopt;
  }
  return t;
}

std::string csv_text(const CsvTable& table) {
  std::string out = join_csv_line(table.header) + "\n";
  for (const auto& row : table.rows) out += join_csv_line(row) + "\n";
  return out;
}

std::optional<std::string> read_file_at_most(const std::string& path, std::size_t max_bytes,
                                             std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (why) *why = std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  std::vector<char> buf(65536);
  while (text.size() <= max_bytes) {
    // One byte beyond the limit is asked for, which tells a file of exactly max_bytes from a
    // larger one. With a limit of 100, a read total of 101 ends the loop and is refused below.
    const std::size_t want = std::min(buf.size(), max_bytes + 1 - text.size());
    const ssize_t n = ::read(fd, buf.data(), want);
    // A read interrupted by a signal has transferred nothing and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The reason is taken before close, which may change errno.
      if (why) *why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > max_bytes) {
    if (why) *why = "it holds more than " + std::to_string(max_bytes >> 20) + " MB";
    return std::nullopt;
  }
  return text;
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string* why) {
  const std::string_view piece = text;
  return write_file_atomically(path, std::span<const std::string_view>(&piece, 1), why);
}

bool write_file_atomically(const std::string& path, std::span<const std::string_view> pieces,
                           std::string* why) {
  // Makes the callback hand over all pieces on its first call and report the end on the second.
  bool given = false;
  return write_file_atomically(
      path,
      [&](std::vector<std::string_view>& next) {
        if (given) return false;
        next.assign(pieces.begin(), pieces.end());
        given = true;
        return true;
      },
      why);
}

bool write_file_atomically(const std::string& path,
                           const std::function<bool(std::vector<std::string_view>&)>& next,
                           std::string* why) {
  OutputFile out(path);
  if (out.open()) {
    std::vector<std::string_view> pieces;
    // A write error ends the loop before next is asked for more. The views must stay valid until
    // the following call of next, and pieces filled in by a call that returns false are not
    // written.
    while (out.error() == 0) {
      pieces.clear();
      if (!next(pieces)) break;
      for (const std::string_view piece : pieces) {
        std::fwrite(piece.data(), 1, piece.size(), out.file());
      }
    }
    // Commit runs only when no write failed, and the error is read again after it so that a failed
    // commit is reported too.
    if (out.error() == 0) out.commit();
  }
  const int err = out.error();
  if (err != 0 && why != nullptr) *why = "cannot write " + path + ": " + error_text(err);
  return err == 0;
}

}  // namespace talvo::sweep
