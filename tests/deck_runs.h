// Whole runs of the program on the example decks in a fresh folder with a
// setting of the environment (TALVO_THREADS, TALVO_SIMD): the files each
// run leaves, to be compared byte for byte between settings.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/run_deck.h"
#include "tests/text_support.h"

namespace talvo::testing {

// The decks: every one of examples/ and the small cell of the fixtures.
inline std::vector<std::string> example_run_decks() {
  namespace fs = std::filesystem;
  const fs::path source(TALVO_SOURCE_DIR);
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(source / "examples"))
    if (e.path().extension() == ".deck") out.push_back(("examples" / e.path().filename()).string());
  std::sort(out.begin(), out.end());
  out.push_back("tests/fixtures/runs/p212121_small.deck");
  return out;
}

// The date and time of the plot's corner.
inline std::string mask_plot_clock(const std::string& ps) {
  static const std::regex clock(R"(\n\([ 0-9]{2} \. [ 0-9]{2} \. [ 0-9]{2}\) s\n)");
  std::string out = ps;
  // Two passes: neighbouring date and time lines share no newline.
  for (int i = 0; i < 2; ++i) out = std::regex_replace(out, clock, "\n(clock) s\n");
  return out;
}

// Runs a deck (a path below the source folder) in a fresh folder with the
// environment assignment `environment` (e.g. "TALVO_THREADS='2'") and the
// options `options`; returns the files the run left there by name (the
// listing masked of date and time, the plot of its clock) and in `errors`
// standard error (with the exit status when not 0).
inline std::map<std::string, std::string> run_deck_with(const std::string& deck,
                                                        const std::string& environment,
                                                        std::string& errors,
                                                        const std::string& options = "") {
  namespace fs = std::filesystem;
  const fs::path dir = scratch_dir();
  const fs::path src = fs::path(TALVO_SOURCE_DIR) / deck;
  fs::create_directories(dir / "bench");
  fs::copy_file(src, dir / src.filename());
  for (const auto& e : fs::directory_iterator(src.parent_path()))
    if (e.path().extension() == ".dat") fs::copy_file(e.path(), dir / e.path().filename());
  const std::string command = "cd '" + dir.string() + "' && " + environment + " '" TALVO_BINARY "' " +
                              options + " < '" + src.filename().string() +
                              "' > listing.txt 2> errors.txt";
  const int status = std::system(command.c_str());
  errors = slurp_file(dir / "errors.txt");
  std::map<std::string, std::string> files;
  if (status != 0) errors += "\nexit status " + std::to_string(status);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), dir).string();
    if (name == "errors.txt" || e.path().extension() == ".dat" || e.path().extension() == ".deck") continue;
    std::string text = slurp_file(e.path());
    if (name == "listing.txt") text = mask_clock(text);
    if (e.path().extension() == ".ps") text = mask_plot_clock(text);
    files[name] = text;
  }
  fs::remove_all(dir);
  return files;
}

}  // namespace talvo::testing
