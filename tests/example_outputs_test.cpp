// Every output of every deck of examples/ held byte for byte: the listing,
// the profile file, the plot, the CSV tables and, with a measured scan, the
// peak report, table and page, as `talvo --csv` writes them in a fresh
// folder.  Only the date and time lines (listing and plot) and the CPU time
// are masked.  The sizes and digests of the expected outputs are in
// tests/fixtures/example_outputs.txt (tests/fixtures/gen/example_output_digests.py
// writes them from a binary); a change of any record shows here with the
// deck and the file it changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_deck.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// The text with its clock lines replaced, as the generator of the digests
// masks them.
std::string masked(const std::string& text) {
  static const std::regex date("^ {31}Date: [ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}$");
  static const std::regex time("^ {31}Time: [ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}$");
  static const std::regex cpu(
      "^ CPU-time since program start:[ 0-9]{3}  hours[ 0-9]{5}  minutes[ 0-9.-]{7}  seconds$");
  static const std::regex plot_clock("^\\([0-9]{2} \\. [0-9]{2} \\. [0-9]{2}\\) s$");
  std::string out;
  std::size_t p = 0;
  for (;;) {
    std::size_t nl = text.find('\n', p);
    const bool last = nl == std::string::npos;
    if (last) nl = text.size();
    std::string line = text.substr(p, nl - p);
    if (std::regex_match(line, date)) line = "<date>";
    else if (std::regex_match(line, time)) line = "<time>";
    else if (std::regex_match(line, cpu)) line = "<cpu-time>";
    else if (std::regex_match(line, plot_clock)) line = "<clock>";
    out += line;
    if (last) break;
    out += '\n';
    p = nl + 1;
  }
  return out;
}

std::uint64_t fnv1a64(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

struct Expected {
  std::size_t bytes = 0;
  std::string digest;
};

// deck -> file -> size and digest.
std::map<std::string, std::map<std::string, Expected>> expected_outputs() {
  std::map<std::string, std::map<std::string, Expected>> out;
  std::istringstream in(slurp_file(fs::path(TALVO_SOURCE_DIR) / "tests/fixtures/example_outputs.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string deck, file;
    Expected e;
    if (f >> deck >> file >> e.bytes >> e.digest) out[deck][file] = e;
  }
  return out;
}

TEST(ExampleOutputs, EveryFileOfEveryExampleIsUnchanged) {
  const auto expected = expected_outputs();
  ASSERT_FALSE(expected.empty());
  for (const auto& [deck, files] : expected) {
    SCOPED_TRACE(deck);
    testing::Scratch scratch;
    fs::copy_file(kExamples / (deck + ".deck"), scratch.dir / (deck + ".deck"));
    for (const auto& e : fs::directory_iterator(kExamples)) {
      if (e.path().extension() == ".dat") fs::copy_file(e.path(), scratch.dir / e.path().filename());
    }
    const std::string command = "cd '" + scratch.dir.string() + "' && TALVO_THREADS=2 '" TALVO_BINARY
                                "' --csv '" + deck + ".deck' > listing 2> errors";
    ASSERT_EQ(std::system(command.c_str()), 0) << slurp_file(scratch.dir / "errors");
    std::map<std::string, std::string> written;
    for (const auto& e : fs::directory_iterator(scratch.dir)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".cal" || ext == ".ps" || ext == ".csv" || ext == ".txt") {
        written[e.path().filename().string()] = slurp_file(e.path());
      }
    }
    written["listing"] = slurp_file(scratch.dir / "listing");
    for (const auto& [file, want] : files) {
      SCOPED_TRACE(file);
      const auto w = written.find(file);
      ASSERT_NE(w, written.end()) << "not written";
      const std::string m = masked(w->second);
      EXPECT_EQ(m.size(), want.bytes);
      EXPECT_EQ(hex16(fnv1a64(m)), want.digest);
    }
    // No output beyond the expected ones.
    for (const auto& [file, text] : written) EXPECT_EQ(files.count(file), 1u) << file;
  }
}

}  // namespace
}  // namespace talvo
