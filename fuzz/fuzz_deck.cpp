// Fuzz target of the whole run: the input is a deck, run through the driver
// with the listing in memory and every file inside the sandbox folder.
// Line 2 (the plot-file name) is replaced by a fixed name in that folder.
// Besides the sanitizers' reports, a NaN or an infinity in the listing or
// the profile file is a finding (fuzz/whole_run.h).
#include <cstdint>
#include <string_view>

#include "fuzz/whole_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvo::fuzz::run_and_check(talvo::fuzz::with_plot_name(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
