// Progress of a long run on standard error: the phase and the fraction
// done, rewritten in place on one line.  Only for a terminal: when standard
// error goes to a file or a pipe nothing is written, and the listing on
// standard output is never touched.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace talvo {

// The line shown, without the carriage return: "talvo: <phase> NNN %".
std::string progress_line(std::string_view phase, double fraction);

class Progress {
 public:
  // Writes to `to` only when it is a terminal, and only once `delay`
  // seconds have passed since construction (a short run shows nothing).
  explicit Progress(std::FILE* to = stderr, double delay = 3.0);
  ~Progress();  // clears the line if one was shown
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The fraction (0 ... 1) of the phase done; shown at most ten times a
  // second.
  void update(std::string_view phase, double fraction);
  // Clears the line (the next update may show it again).
  void clear();

 private:
  std::FILE* to_;
  bool terminal_;
  double delay_;
  std::chrono::steady_clock::time_point start_, last_;
  std::size_t shown_ = 0;  // length of the line on the terminal
};

}  // namespace talvo
