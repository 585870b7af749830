// The date, time and elapsed-time lines of the listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "record/zeit.h"

namespace talvo {
namespace {

// Returns what one call of zeit_at writes. The buffer and its length are settled only once the
// stream is closed, so the string is made after fclose; the buffer then belongs to the caller and
// is freed here. The record d carries the earlier reading from one call to the next.
std::string report(intensity_data& d, const ClockReading& c) {
  char* buf = nullptr;
  std::size_t len = 0;
  d.out = open_memstream(&buf, &len);
  zeit_at(d, c);
  std::fclose(d.out);
  d.out = nullptr;
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The last member is the time of day in seconds with its fraction: 9:05:07 gives 32707.
ClockReading at(int y, int mo, int day, int h, int mi, int s, double frac = 0) {
  return {y, mo, day, h, mi, s, h * 3600.0 + mi * 60.0 + s + frac};
}

TEST(Zeit, FirstCallPrintsDateAndTime) {
  intensity_data d;
  EXPECT_EQ(report(d, at(2026, 12, 4, 9, 5, 7)),
            "                               Date:  4 . 12 . 26\n"
            "                               Time:  9 .  5 .  7\n");
  // A fresh record is needed, since a second call on d would print the elapsed time. The first 50
  // characters are the date line with its line break.
  intensity_data e;
  EXPECT_EQ(report(e, at(2005, 1, 31, 23, 59, 59)).substr(0, 50),
            "                               Date: 31 .  1 .  5\n");
}

TEST(Zeit, ElapsedTime) {
  intensity_data d;
  report(d, at(2026, 12, 4, 10, 0, 0, 0.25));
  EXPECT_EQ(report(d, at(2026, 12, 4, 10, 1, 5, 0.25)),
            "\n CPU-time since program start:  0  hours    1  minutes   5.00  seconds\n");
  // Across midnight within the month.
  EXPECT_EQ(report(d, at(2026, 12, 5, 1, 2, 3, 0.5)),
            "\n CPU-time since program start: 15  hours    2  minutes   3.25  seconds\n");
}

TEST(Zeit, MinuteIsCountedWhenTheFractionalReadingReachesIt) {
  // The whole seconds pass a minute before the reading with its fraction does.
  intensity_data d;
  report(d, at(2026, 12, 4, 10, 0, 0, 0.68));
  // The clock fields are 60 s apart, but the readings differ by 60.36 - 0.68 = 59.68 s, so no
  // minute is complete.
  EXPECT_EQ(report(d, at(2026, 12, 4, 10, 1, 0, 0.36)),
            "\n CPU-time since program start:  0  hours    0  minutes  59.68  seconds\n");
}

TEST(Zeit, MonthBoundaryPrintsDateAndTimeAgain) {
  intensity_data d;
  report(d, at(2026, 11, 30, 23, 0, 0));
  // The day number drops from 30 to 1, so the call starts over with date and time instead of
  // reporting the 70 minutes.
  EXPECT_EQ(report(d, at(2026, 12, 1, 0, 10, 0)),
            "                               Date:  1 . 12 . 26\n"
            "                               Time:  0 . 10 .  0\n");
}

}  // namespace
}  // namespace talvo
