/*
 * Sorts an output file by its error number into the written or the unwritten files.
 */
#include "record/run_results.h"

#include "util/output_file.h"

namespace talvo {

void note_output_file(RunResults& r, const std::string& kind, const std::string& path, int err) {
  if (err == 0) {
    r.files.emplace_back(kind, path);
  } else {
    r.unwritten.push_back({path, error_text(err)});
  }
}

}  // namespace talvo
