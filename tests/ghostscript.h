// Rendering a PostScript file with Ghostscript, for the plot tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace talvo::testing
