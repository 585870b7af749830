/*
 * Keeps one status line on a terminal current by returning to its start and writing over it.
 * update drops calls that come before the delay or within 0.1 s of the last line, and notes in
 * shown_ how many columns are occupied. clear, which the destructor also runs, blanks that many.
 */
#include "util/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace talvo {

std::string progress_line(std::string_view phase, double fraction) {
  if (!(fraction >= 0)) fraction = 0;  // also NaN
  fraction = std::min(fraction, 1.0);
  // Rounded down, so that 0.999 still shows 99 and 100 means the phase is done.
  const int percent = static_cast<int>(std::floor(fraction * 100.0));
  char num[8];
  std::snprintf(num, sizeof num, "%3d", percent);
  std::string line = "talvo: ";
  line += phase;
  line += ' ';
  line += num;
  line += " %";
  return line;
}

Progress::Progress(std::FILE* to, double delay)
    : to_(to),
      terminal_(to != nullptr && isatty(fileno(to)) == 1),
      delay_(delay),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() { clear(); }

void Progress::update(std::string_view phase, double fraction) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - start_).count() < delay_) return;
  if (shown_ > 0 && std::chrono::duration<double>(now - last_).count() < 0.1) return;
  last_ = now;
  const std::string line = progress_line(phase, fraction);
  // Blanks over the rest of a longer line shown before.
  const std::size_t pad = shown_ > line.size() ? shown_ - line.size() : 0;
  std::fprintf(to_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(to_);
  // The blanks count too: the width does not shrink until clear, which then wipes the widest line.
  shown_ = line.size() + pad;
}

void Progress::clear() {
  if (shown_ == 0) return;
  std::fprintf(to_, "\r%*s\r", static_cast<int>(shown_), "");
  std::fflush(to_);
  shown_ = 0;
}

}  // namespace talvo
