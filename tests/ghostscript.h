// Rendering a PostScript file with Ghostscript, for the plot tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace talvo::testing {

inline bool have_ghostscript() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

// A directory for the rendered pictures, kept after the tests for a look.
inline std::filesystem::path picture_dir() {
  auto dir = std::filesystem::temp_directory_path() / "talvo_plot_pictures";
  std::filesystem::create_directories(dir);
  return dir;
}

struct Rendering {
  int status = -1;        // exit status of gs
  std::string messages;   // everything gs wrote (nothing when all is well)
};

// Renders the PostScript file ps on an A4 page into the PNG file png.
inline Rendering render_png(const std::filesystem::path& ps, const std::filesystem::path& png) {
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -sDEVICE=png16m -r72 "
                          "-sOutputFile='" + png.string() + "' '" + ps.string() + "' 2>&1";
  Rendering r;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 512> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.messages.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The first line (from 1) of a page that draws a line from no current
// point, 0 when none does: after "st" (stroke) or "newpath" a path has no
// current point until the next "m" (moveto); "l" (lineto) and "rl" need
// one.  The texts in parentheses and the lines that define the
// abbreviations are skipped.  It finds without Ghostscript what stops
// Ghostscript with /nocurrentpoint.
inline std::size_t line_from_no_point(const std::string& page) {
  std::istringstream in(page);
  bool point = false;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find(" def") != std::string::npos && line.find('/') != std::string::npos) continue;
    std::string plain;
    int depth = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (depth > 0 && c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && depth > 0) {
        --depth;
      } else if (depth == 0) {
        plain += c;
      }
    }
    std::istringstream words(plain);
    for (std::string w; words >> w;) {
      if (w == "m") point = true;
      if ((w == "l" || w == "rl") && !point) return number;
      if (w == "st" || w == "newpath") point = false;
    }
  }
  return 0;
}

}  // namespace talvo::testing
