// The folders of the program form layers: a source file may include headers
// of its own folder and of the folders below it, never of one above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first.  Folders of one rank may include each other.
const std::map<std::string, int> kRank = {
    {"util", 0},       {"record", 1}, {"kernel", 2}, {"scans", 3},
    {"simulation", 3}, {"plot", 3},   {"indexing", 3}, {"driver", 4},
    {"programs", 5},   {"python", 5},
};

std::string top_folder(const std::string& relative) {
  return relative.substr(0, relative.find('/'));
}

TEST(Layering, NoFolderIncludesOneAboveIt) {
  const fs::path root = TALVO_SOURCE_DIR;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> violations;
  int files = 0;
  for (const auto& [folder, rank] : kRank) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const auto it = kRank.find(top_folder(m[1].str()));
        if (it == kRank.end()) continue;  // a header beside the file or of a library
        if (it->second > rank)
          violations.push_back(fs::relative(entry.path(), root).string() + " includes " + m[1].str());
      }
    }
  }
  EXPECT_GT(files, 0) << "no sources found below " << root;
  for (const auto& v : violations) ADD_FAILURE() << v;
}

}  // namespace
