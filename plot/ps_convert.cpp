#include "plot/ps_convert.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "util/output_file.h"

extern char** environ;

namespace talvo {

namespace {

namespace fs = std::filesystem;

// A file argument gs reads as it stands: a name that begins with '-' or
// '@' would be taken for a switch or an argument file.
std::string input_argument(const std::string& path) {
  if (!path.empty() && (path[0] == '-' || path[0] == '@')) return "./" + path;
  return path;
}

// gs expands %d and the like in the output file's name: a '%' of the name
// itself is doubled.
std::string output_argument(const std::string& path) {
  std::string out = "-sOutputFile=";
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

struct GsResult {
  bool started = false;   // false: gs could not be run (not installed)
  int status = -1;        // exit status
  std::string messages;   // what gs wrote on standard error
};

GsResult run_gs(const std::vector<std::string>& args) {
  GsResult result;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("gs"));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int err_pipe[2];
  if (pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gs", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    return result;
  }
  result.started = true;
  char buf[512];
  for (;;) {
    const ssize_t n = read(err_pipe[0], buf, sizeof buf);
    if (n > 0) {
      result.messages.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // posix_spawnp of glibc reports a missing program as exit status 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && result.messages.empty()) {
    result.started = false;
    return result;
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string first_line(const std::string& text) {
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(p, nl - p);
    const auto b = line.find_first_not_of(" \t\r");
    if (b != std::string::npos) return line.substr(b);
    p = nl + 1;
  }
  return "no message";
}

constexpr const char* kMissing = "\x01";   // the result of a gs that is not installed

// Runs gs with the common switches: "", kMissing, or the one-line failure.
std::string ghostscript(std::vector<std::string> args, const std::string& what) {
  args.insert(args.begin(), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"});
  const GsResult r = run_gs(args);
  if (!r.started) return kMissing;
  if (r.status != 0) return "Ghostscript failed to write the " + what + ": " + first_line(r.messages);
  return "";
}

// what: the file the user asked for, named in a message.
std::string to_pdf(const std::string& ps, const std::string& pdf, const std::string& what) {
  return ghostscript({"-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-dAutoRotatePages=/PageByPage",
                      output_argument(pdf), input_argument(ps)},
                     what);
}

std::string to_png(const std::string& pdf, const std::string& png) {
  return ghostscript({"-sDEVICE=png16m", "-r150", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4",
                      "-dFirstPage=1", "-dLastPage=1", output_argument(png), input_argument(pdf)},
                     "PNG " + png);
}

// The last bytes of a file (up to n).
std::string file_tail(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return "";
  const std::streamoff from = size > static_cast<std::streamoff>(n) ? size - static_cast<std::streamoff>(n) : 0;
  in.seekg(from);
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  return in ? tail : "";
}

// A PDF ends with its %%EOF marker (and at most a line end), a PNG with its
// IEND chunk: a file that Ghostscript left short lacks them.
bool complete_pdf(const std::string& path) {
  const std::string tail = file_tail(path, 64);
  return tail.find("%%EOF") != std::string::npos;
}

bool complete_png(const std::string& path) {
  static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  const std::string tail = file_tail(path, 12);
  return tail == iend;
}

// The checks after Ghostscript ended: "" or the failure (the temporary file
// is removed then).
std::string checked(const std::string& temp, bool is_pdf, const std::string& what) {
  if (is_pdf ? complete_pdf(temp) : complete_png(temp)) return "";
  std::error_code ec;
  fs::remove(temp, ec);
  return "Ghostscript left the " + what + " incomplete";
}

void fail(Conversion& c, const std::string& path, const std::string& message) {
  if (c.message.empty()) c.message = message;
  c.unwritten.emplace_back(path, message);
}

// The PDF and the PNG under temporary names beside their files; each gets
// its name when Ghostscript ended well and the file is complete.
Conversion converted(const std::string& ps_path, bool pdf, bool png) {
  Conversion c;
  const std::string pdf_path = fs::path(ps_path).replace_extension(".pdf").string();
  const std::string png_path = fs::path(ps_path).replace_extension(".png").string();
  const std::string pdf_temp = temporary_name_beside(pdf_path, ".pdf");
  const std::string png_temp = temporary_name_beside(png_path, ".png");
  std::error_code ec;
  auto settle = [&](const std::string& temp, const std::string& path, const std::string& what) {
    if (const int err = move_into_place(temp, path); err != 0) {
      fail(c, path, "the " + what + " cannot be written: " + error_text(err));
      return false;
    }
    return true;
  };
  if (pdf) {
    std::string m = to_pdf(ps_path, pdf_temp, "PDF " + pdf_path);
    if (m.empty()) m = checked(pdf_temp, true, "PDF " + pdf_path);
    if (m == kMissing) {
      c.message = std::move(m);
      return c;
    }
    if (!m.empty()) {
      fs::remove(pdf_temp, ec);
      fail(c, pdf_path, m);
      if (png) fail(c, png_path, m);
      return c;
    }
    if (png) {
      // The PNG is rendered from the PDF: the PDF writer turns a page whose
      // text runs upwards the right way up, which the raster devices do not.
      std::string mp = to_png(pdf_temp, png_temp);
      if (mp.empty()) mp = checked(png_temp, false, "PNG " + png_path);
      if (mp.empty()) {
        settle(png_temp, png_path, "PNG " + png_path);
      } else {
        fs::remove(png_temp, ec);
        fail(c, png_path, mp);
      }
    }
    settle(pdf_temp, pdf_path, "PDF " + pdf_path);
    return c;
  }
  std::string m = to_pdf(ps_path, pdf_temp, "PNG " + png_path);
  if (m.empty()) m = checked(pdf_temp, true, "PNG " + png_path);
  if (m.empty()) m = to_png(pdf_temp, png_temp);
  fs::remove(pdf_temp, ec);
  if (m == kMissing) {
    c.message = std::move(m);
    return c;
  }
  if (m.empty()) m = checked(png_temp, false, "PNG " + png_path);
  if (m.empty()) {
    settle(png_temp, png_path, "PNG " + png_path);
  } else {
    fs::remove(png_temp, ec);
    fail(c, png_path, m);
  }
  return c;
}

}  // namespace

Conversion convert_postscript_files(const std::string& ps_path, bool pdf, bool png) {
  if (!pdf && !png) return {};
  Conversion c = converted(ps_path, pdf, png);
  if (c.message != kMissing) return c;
  c.message = std::string("Ghostscript (gs) not found: no ") +
              (pdf && png ? "PDF or PNG" : pdf ? "PDF" : "PNG") + " of " + ps_path + " written";
  c.unwritten.clear();
  const std::string base = fs::path(ps_path).replace_extension("").string();
  if (pdf) c.unwritten.emplace_back(base + ".pdf", "Ghostscript (gs) not found");
  if (png) c.unwritten.emplace_back(base + ".png", "Ghostscript (gs) not found");
  return c;
}

std::string convert_postscript(const std::string& ps_path, bool pdf, bool png) {
  return convert_postscript_files(ps_path, pdf, png).message;
}

}  // namespace talvo
