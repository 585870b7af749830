/*
 * Reads the local clock and reports it in the listing, as date and time at first and as elapsed
 * time afterwards. The starting day and second are kept in the listing record, so the calls of a
 * run must share one record.
 */
#include "record/zeit.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "util/record_layout.h"

namespace talvo {

ClockReading read_clock() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  ClockReading c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  // The broken-down time holds whole seconds only; the fraction comes from the epoch count.
  auto frac = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  c.count_seconds = c.hour * 3600.0 + c.minute * 60.0 + c.second + frac / 1000.0;
  return c;
}

namespace {

void write_date_time(const Listing& d, const ClockReading& c) {
  static const Layout lay{
      "31X,'Date: ',I2,' . ',I2,' . ',I2,/,31X,'Time: ',I2,' . ',I2,' . ',I2"};
  write_records(d.out, lay, {c.day, c.month, c.year % 100, c.hour, c.minute, c.second});
}

}  // namespace

void zeit_at(Listing& d, const ClockReading& now) {
  if (d.zeit_started == 0) {
    write_date_time(d, now);
    d.zeit_day0 = now.day;
    d.zeit_c0 = static_cast<float>(now.count_seconds);
    d.zeit_started = 1;
    return;
  }
  // A smaller day number means that the month has turned (31 to 1). The day difference is then
  // useless, so the date is printed again.
  if (now.day < d.zeit_day0) {
    write_date_time(d, now);
    return;
  }
  // From 86390 s on day 5 to 20 s on day 6: 20 - 86390 + 86400 = 30 s.
  int days = now.day - d.zeit_day0;
  float count = static_cast<float>(now.count_seconds);
  const float elapsed = count - d.zeit_c0 + static_cast<float>(days * 86400);
  // Hours and minutes from the same reading as the seconds: whole clock
  // seconds alone would count a minute that the fractional reading has not
  // yet reached (10:00:00.68 to 10:01:00.36 gave 1 minute -0.32 seconds).
  int e = elapsed > 0 ? static_cast<int>(std::floor(elapsed)) : 0;
  // 3725.5 s give h = 1, m = 2 and sec = 5.5.
  int h = e / 3600;
  int m = (e - 3600 * h) / 60;
  float sec = elapsed - static_cast<float>(60 * m + 3600 * h);
  static const Layout lay{
      "/,' CPU-time since program start:',I3,2X,'hours',I5,2X,'minutes',F7.2,2X,'seconds'"};
  write_records(d.out, lay, {h, m, sec});
}

void zeit(intensity_data& d) { zeit_at(d, read_clock()); }

}  // namespace talvo
