/*
 * Reads and writes CSV tables and whole files. parse_csv and join_csv_line share one quoting rule,
 * so fields with commas, quotes or line breaks survive a round trip. The write_file_atomically
 * overloads for a string and for a span both end in the one that takes a callback, which fills a
 * temporary file batch by batch and renames it over the target only after every write and the
 * close have succeeded.
 */
#include "programs/talvo_sweep/csv_table.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace talvo::sweep {

// The first match wins when a name occurs twice; -1 means there is none.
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
    if (f.find_first_of(",\"\n\r") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside a quoted field is doubled: a"b becomes "a""b", which parse_csv turns back
      // into one quote.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<CsvTable> parse_csv(const std::string& text, std::string& error) {
  CsvTable t;
  std::vector<std::string> fields(1);
  bool quoted = false;        // inside a quoted field
  bool blank = true;          // the record holds nothing yet
  int line = 1, first_line = 1;
  auto end_record = [&]() {
    if (!blank) {
      if (t.header.empty()) {
        // The first record that is not blank becomes the header, and its field count binds the
        // rows after it. The move leaves fields unspecified, so the assign below must restore the
        // single empty field that fields.back() relies on.
        t.header = std::move(fields);
      } else if (fields.size() != t.header.size()) {
        error = "line " + std::to_string(first_line) + " has " + std::to_string(fields.size()) +
                " fields, the header " + std::to_string(t.header.size());
        return false;
      } else {
        t.rows.push_back(std::move(fields));
      }
    }
    fields.assign(1, std::string());
    blank = true;
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (quoted) {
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
    // A quote or comma also ends the blank state, so a line of "" counts as a record with one
    // empty field, while an empty line is skipped. first_line stays at the record's start even
    // when a quoted field spans lines.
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
  // Takes a last record that has no newline after it; after a final newline the record is blank
  // and nothing is added.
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
      if (why) *why = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

bool write_file_atomically(const std::string& path, const std::string& text, std::string* why) {
  const std::string_view piece = text;
  return write_file_atomically(path, std::span<const std::string_view>(&piece, 1), why);
}

bool write_file_atomically(const std::string& path, std::span<const std::string_view> pieces,
                           std::string* why) {
  bool given = false;
  return write_file_atomically(
      path,
      [&](std::vector<std::string_view>& next) {
        // The callback is asked again after each batch, so the flag hands the pieces over once and
        // then ends the file.
        if (given) return false;
        next.assign(pieces.begin(), pieces.end());
        given = true;
        return true;
      },
      why);
}

namespace {

// Writes the pieces whole; 0, or the system's error.
int write_pieces(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<iovec> io;
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) io.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < io.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(io.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, io.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno; it is reported as ENOSPC, since trying again might never end.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    // Past the pieces written whole; the rest of a piece written in part.
    auto left = static_cast<std::size_t>(n);
    while (first < io.size() && left >= io[first].iov_len) left -= io[first++].iov_len;
    // With pieces of 10 and 20 bytes and 14 written, the first is done and left is 4: the second
    // starts 4 bytes further on with 16 to go.
    if (left > 0) {
      io[first].iov_base = static_cast<char*>(io[first].iov_base) + left;
      io[first].iov_len -= left;
    }
  }
  return 0;
}

}  // namespace

bool write_file_atomically(const std::string& path,
                           const std::function<bool(std::vector<std::string_view>&)>& next,
                           std::string* why) {
  // The process id and this counter keep the temporary names of concurrent writers apart. The name
  // extends path itself, so the file lies in the target's folder and the rename stays within one
  // directory.
  static std::atomic<unsigned> serial{0};
  const std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." +
                          std::to_string(serial.fetch_add(1));
  auto failed = [&](int err) {
    if (why) *why = "cannot write " + path + ": " + std::strerror(err);
    ::unlink(tmp.c_str());
    return false;
  };
  // The mode the umask gives a new file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // No unlink here: with O_EXCL the open also fails on a file that already exists, and that one
  // does not belong to this call.
  if (fd < 0) {
    if (why) *why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string_view> pieces;
  for (;;) {
    // The previous batch is fully written by now, so next may reuse the buffers its views pointed
    // to. Views it hands out must stay valid until it is called again.
    pieces.clear();
    if (!next(pieces)) break;
    if (const int err = write_pieces(fd, pieces); err != 0) {
      ::close(fd);
      return failed(err);
    }
  }
  // close can still report a write error, so it is checked before the rename puts the new file in
  // the old one's place.
  if (::close(fd) != 0) return failed(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  return true;
}

}  // namespace talvo::sweep
