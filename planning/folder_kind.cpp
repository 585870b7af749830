/*
 * Decides which kind of talvo-sweep folder a directory is and claims it for one kind. The text of
 * the kind file decides where that file exists, and the tables found there count only without it.
 * A claim compares that answer with the wanted kind and writes the file only when the two do not
 * conflict.
 */
#include "planning/folder_kind.h"

#include <filesystem>

#include "planning/csv_table.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

const char* const kKindFile = "kind";

const char* kind_name(FolderKind k) { return k == FolderKind::Sweep ? "sweep" : "plan"; }

std::string what_it_holds(FolderKind k) {
  return k == FolderKind::Sweep ? "a sweep of runs (talvo-sweep run)" : "a plan (talvo-sweep plan)";
}

}  // namespace

FolderKind folder_kind(const std::string& dir) {
  const fs::path folder(dir);
  std::error_code ec;
  if (fs::exists(folder / kKindFile, ec)) {
    // The trim drops the newline that claim_folder_kind writes. A file that gives no text reads as
    // "", which makes the folder Unknown, not None.
    const std::string text = trim(read_file_at_most((folder / kKindFile).string(), 64).value_or(""), " \t\r\n");
    if (text == "sweep") return FolderKind::Sweep;
    if (text == "plan") return FolderKind::Plan;
    return FolderKind::Unknown;
  }
  if (fs::exists(folder / "manifest.csv", ec)) return FolderKind::Sweep;
  if (fs::exists(folder / "primary.csv", ec) && fs::exists(folder / "map.csv", ec)) return FolderKind::Plan;
  return FolderKind::None;
}

std::string other_kind_message(const std::string& dir, FolderKind have, FolderKind want) {
  if (have == FolderKind::Unknown)
    return (fs::path(dir) / kKindFile).string() + " names neither a sweep nor a plan: " + dir +
           " is no folder of talvo-sweep";
  if (have == FolderKind::None || have == want) return {};
  return dir + " holds " + what_it_holds(have) + ", not " + what_it_holds(want);
}

std::string claim_folder_kind(const std::string& dir, FolderKind want) {
  const FolderKind have = folder_kind(dir);
  if (std::string m = other_kind_message(dir, have, want); !m.empty())
    return m + ": choose another --out folder";
  const std::string path = (fs::path(dir) / kKindFile).string();
  std::error_code ec;
  // A kind file found here already names want, since another or unknown kind has returned above.
  if (fs::exists(path, ec)) return {};
  std::string why;
  if (!write_file_atomically(path, std::string(kind_name(want)) + "\n", &why)) return why;
  return {};
}

}  // namespace talvo::sweep
