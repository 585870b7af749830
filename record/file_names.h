// The three 72-character file names of a run: the measured-data file, the
// profile file and the plot file.
#pragma once

#include <string>

namespace talvo {

// The three 72-character file-name buffers owned by the entry point.
struct FileNames {
  std::string scanfile = std::string(72, '\0');
  std::string calfile = std::string(72, '\0');
  std::string plotfile = std::string(72, '\0');
};

}  // namespace talvo
