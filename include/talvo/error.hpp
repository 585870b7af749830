// The one error of the public interface: what went wrong, in one line, and
// the exit status the programs give for it.  Every call of include/talvo/
// that fails throws it; the programs catch it in main, the Python module
// raises it as talvo.Error.
#pragma once

#include <stdexcept>
#include <string>

namespace talvo {

// The exit statuses of the programs, which an Error carries.
struct ExitStatus {
  static constexpr int deck_error = 1;   // the deck or its data is wrong; or a structure makes no deck
  static constexpr int usage = 2;        // a bad option, an unreadable deck, a structure file as deck
  static constexpr int unwritten = 3;    // an output file (or the listing) could not be written
};

class Error : public std::runtime_error {
 public:
  // reported: the message has already been written on standard error (a
  // run says why it ended there as it ends), so a program need not repeat it.
  Error(int status, std::string message, bool reported = false)
      : std::runtime_error(message), status(status), message(std::move(message)), reported(reported) {}

  int status;            // ExitStatus
  std::string message;   // one line, without the program's name
  bool reported;
};

}  // namespace talvo
