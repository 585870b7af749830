// Runs a deck through the driver in the test process and returns the
// listing, with the date, time and CPU-time lines masked.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include <unistd.h>

#include "driver/talvo.h"

namespace talvo::testing {

// The listing as a string; the record `d` is left as the run left it.
inline std::string run_deck_into(intensity_data& d, const std::string& deck) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  d.in.load_text(deck);
  d.out = out;
  FileNames names;
  talvo(d, names);
  std::fclose(out);
  std::string listing(buf, len);
  std::free(buf);
  if (d.plot != nullptr) {
    std::fclose(d.plot);
    d.plot = nullptr;
  }
  if (d.calout != nullptr) {
    std::fclose(d.calout);
    d.calout = nullptr;
  }
  d.out = nullptr;
  return listing;
}

inline std::string mask_clock(const std::string& listing) {
  static const std::regex date("^ {31}Date: [ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}$");
  static const std::regex time("^ {31}Time: [ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}$");
  static const std::regex cpu(
      "^ CPU-time since program start:[ 0-9]{3}  hours[ 0-9]{5}  minutes[ 0-9.-]{7}  seconds$");
  std::string out;
  std::size_t p = 0;
  while (p < listing.size()) {
    std::size_t nl = listing.find('\n', p);
    if (nl == std::string::npos) nl = listing.size();
    std::string line = listing.substr(p, nl - p);
    if (std::regex_match(line, date)) line = "<date>";
    else if (std::regex_match(line, time)) line = "<time>";
    else if (std::regex_match(line, cpu)) line = "<cpu-time>";
    out += line;
    out += '\n';
    p = nl + 1;
  }
  return out;
}

inline std::string run_deck(const std::string& deck) {
  auto d = std::make_unique<intensity_data>();
  return mask_clock(run_deck_into(*d, deck));
}

// A fresh, empty folder for the files a run writes (made by mkdtemp: a
// folder left by an earlier test process of the same process id is never
// taken again).
inline std::filesystem::path scratch_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "talvo-XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return t;
}

// A scratch folder removed with everything in it at the end of the test.
struct Scratch {
  std::filesystem::path dir = scratch_dir();
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace talvo::testing
