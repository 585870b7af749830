// The progress line on standard error: its form, silence when the stream
// is no terminal or the run is short, and the line on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/progress.h"

namespace talvo {
namespace {

TEST(Progress, LineShowsPhaseAndWholePercent) {
  struct Case {
    const char* phase;
    double fraction;
    const char* line;
  };
  const Case cases[] = {
      {"pass 1, event search", 0.0, "talvo: pass 1, event search   0 %"},
      {"pass 1, event search", 0.375, "talvo: pass 1, event search  37 %"},
      {"pass 2, event search", 0.999, "talvo: pass 2, event search  99 %"},
      {"pass 2, event search", 1.0, "talvo: pass 2, event search 100 %"},
      {"x", 1.7, "talvo: x 100 %"},
      {"x", -0.2, "talvo: x   0 %"},
      {"x", std::nan(""), "talvo: x   0 %"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.phase, c.fraction), c.line);
}

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// A file (standard error redirected) gets nothing, even without delay.
TEST(Progress, NothingWhenNotATerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Progress p(f, 0.0);
    for (int i = 0; i <= 10; ++i) p.update("pass 1, event search", i / 10.0);
    p.clear();
    p.update("pass 2, event search", 0.5);
  }
  EXPECT_EQ(contents(f), "");
  std::fclose(f);
}

// A pseudo-terminal: the line is written over itself with a carriage
// return and cleared at the end; before the delay nothing appears.
TEST(Progress, LineOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* name = ptsname(master);
  ASSERT_NE(name, nullptr);
  std::FILE* tty = std::fopen(name, "w");
  ASSERT_NE(tty, nullptr);
  {
    Progress late(tty, 3600.0);
    late.update("pass 1, event search", 0.5);
  }
  {
    Progress p(tty, 0.0);
    p.update("pass 1, event search", 0.5);
    p.update("pass 1, event search", 0.6);  // within a tenth of a second: not shown
  }
  std::fclose(tty);
  std::string got;
  char buf[256];
  fcntl(master, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(master);
  const std::string line = "talvo: pass 1, event search  50 %";
  EXPECT_EQ(got, "\r" + line + "\r" + std::string(line.size(), ' ') + "\r");
}

}  // namespace
}  // namespace talvo
