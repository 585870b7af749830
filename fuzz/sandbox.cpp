// The fuzz build renames every fopen of the program's library to
// talvo_sandbox_fopen (objcopy --redefine-sym, fuzz/CMakeLists.txt), so a
// deck made by the fuzzer can neither read devices or system files nor
// write outside the sandbox folder.  The fuzzer's own files are not
// affected.
#include "fuzz/sandbox.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace talvo::fuzz {

namespace {

std::string& folder() {
  static std::string dir;
  return dir;
}

// The name inside the sandbox, or an empty string for a name that leads
// out of it.
std::string inside(const char* path) {
  const std::string& dir = folder();
  if (dir.empty() || path == nullptr) return {};
  std::string_view p(path);
  if (p.empty()) return {};
  if (p.front() == '/') {
    if (p.substr(0, dir.size() + 1) != dir + "/") return {};
    p.remove_prefix(dir.size() + 1);
  }
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    if (p.substr(start, slash - start) == "..") return {};
    start = slash + 1;
  }
  return dir + "/" + std::string(p);
}

}  // namespace

const std::string& enter_sandbox() {
  std::string& dir = folder();
  if (!dir.empty()) return dir;
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvo-fuzz-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("talvo fuzz sandbox");
    std::abort();
  }
  dir = tmpl;
  return dir;
}

void clear_sandbox() {
  const std::string& dir = folder();
  if (dir.empty()) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace talvo::fuzz

extern "C" std::FILE* talvo_sandbox_fopen(const char* path, const char* mode) {
  const std::string p = talvo::fuzz::inside(path);
  if (p.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return std::fopen(p.c_str(), mode);
}
