// An output file that appears under its name only when it is complete: it
// is written under a temporary name of its own process in the same folder
// and renamed to its name after every write and the close succeeded.  A
// file cut short by a full disk or a write error is never left under the
// name, and two runs writing the same name at once each leave a whole file
// (the last rename wins) instead of one mixed from both.
//
// A name that is a symbolic link is followed (the link's target is
// replaced); a name that is a device or a FIFO (/dev/null, /dev/full, a pipe)
// is written in place, as there is nothing to rename.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// The text of an error number (strerror), e.g. "No space left on device".
std::string error_text(int err);

class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  // A stream that takes every byte and keeps none: open() creates no file,
  // commit() succeeds and names none (a run that writes no file, whose
  // writers still run for the results they gather).
  struct Nowhere {};
  OutputFile(std::string path, Nowhere) : path_(std::move(path)), nowhere_(true) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();   // an uncommitted file is discarded

  // Creates the temporary file.  false: error() tells why (nothing is left).
  bool open();
  // The stream to write to (nullptr before open or after commit/discard).
  std::FILE* file() const { return file_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames the file to its name.  false: error()
  // tells why; the temporary file is removed and the name left as it was.
  bool commit();
  // Closes and removes the temporary file; the name is left as it was.
  void discard();
  // The first error met (an errno value), 0 when none.
  int error() const { return error_; }
  bool committed() const { return committed_; }
  // This stream writes no file (Nowhere).
  bool nowhere() const { return nowhere_; }

  // The cookie stream's write: every byte reaches the file or the error is
  // kept (the stream alone forgets errno).
  static ssize_t write_cookie(void* cookie, const char* buf, std::size_t size);

 private:
  std::string path_;     // the name the file gets when complete
  std::string target_;   // the file that is replaced (path_ or a link's target)
  std::string temp_;     // the temporary name; empty when written in place
  int fd_ = -1;
  std::FILE* file_ = nullptr;
  int error_ = 0;
  bool committed_ = false;
  bool nowhere_ = false;
};

// Writes text as the whole file path (through a temporary file and a
// rename).  Returns 0 or the error number.
int write_whole_file(const std::string& path, std::string_view text);

// A temporary name beside path, unique to this process: the folder of path
// and ".talvo-HOST-PID-N" with the given suffix (HOST: temporary_host(),
// N: a random number of up to 20 digits, drawn for each name).
// For outputs made by other programs (Ghostscript), which are renamed to
// path when checked.
std::string temporary_name_beside(const std::string& path, const std::string& suffix);

// The name of this machine as temporary names carry it: its host name
// with every character but letters, digits and '.' replaced by '_', so
// that it holds no '-'.
std::string temporary_host();

// Who made a temporary file: the host and the process id its name
// carries; nothing for a name that is no temporary name of this form.
struct TemporaryOwner {
  std::string host;
  long pid = 0;
};
std::optional<TemporaryOwner> temporary_owner(std::string_view file_name);

// Renames from to to when to is a regular file, a link or absent; copies
// the content into to when it is a device or a FIFO.  Returns 0 or the
// error number; from is removed in every case.
int move_into_place(const std::string& from, const std::string& to);

}  // namespace talvo
