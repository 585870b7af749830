#include "record/output_paths.h"

#include <filesystem>

namespace talvo {

std::string trimmed_name(const std::string& name72) {
  std::size_t n = name72.size();
  while (n > 0 && (name72[n - 1] == ' ' || name72[n - 1] == '\0')) --n;
  std::size_t first = 0;
  while (first < n && name72[first] == ' ') ++first;
  return name72.substr(first, n - first);
}

std::string output_path(const RunOptions& options, const std::string& name72) {
  const std::string name = trimmed_name(name72);
  if (options.output_dir.empty() || name.empty()) return name;
  return (std::filesystem::path(options.output_dir) / std::filesystem::path(name).filename()).string();
}

std::string output_base(const RunOptions& options, const FileNames& names) {
  std::string path = output_path(options, names.calfile);
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".cal") == 0) path.resize(path.size() - 4);
  return path;
}

}  // namespace talvo
