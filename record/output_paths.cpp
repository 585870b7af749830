/*
 * Turns the padded names of a run into paths, in a chain: output_base calls output_path, which
 * calls trimmed_name.
 */
#include "record/output_paths.h"

#include <filesystem>

#include "util/text.h"

namespace talvo {

std::string trimmed_name(const std::string& name72) {
  // Blanks and NULs pad the end of a name; blanks alone its start.
  return trim(trim_end(name72, std::string_view(" \0", 2)));
}

std::string output_path(const RunOptions& options, const std::string& name72) {
  const std::string name = trimmed_name(name72);
  if (options.output_dir.empty() || name.empty()) return name;
  // Folders in the name are dropped: "plots/a.ps" with the folder "out" gives "out/a.ps".
  return (std::filesystem::path(options.output_dir) / std::filesystem::path(name).filename()).string();
}

std::string output_base(const RunOptions& options, const FileNames& names) {
  std::string path = output_path(options, names.calfile);
  // The size test comes first because the unsigned subtraction would wrap for shorter paths.
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".cal") == 0) path.resize(path.size() - 4);
  return path;
}

}  // namespace talvo
