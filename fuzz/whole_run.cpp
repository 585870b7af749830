#include "fuzz/whole_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "driver/talvo.h"
#include "fuzz/sandbox.h"
#include "util/record_layout.h"

namespace talvo::fuzz {

namespace {

// A NaN or an infinity as the number writers spell them ("NaN", "Inf",
// "Infinity", or C's "nan" and "inf"), outside the lines that echo texts of
// the deck, which may spell anything: the title, an unknown chemical symbol
// and the name of a file that cannot be opened.  The messages of the
// displacement-parameter check print the quadratic form and the temperature
// factor they reject, which may lie beyond the range of a 32-bit real: those
// values are announced by their message.
bool has_non_finite(const std::string& text, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line == " " + title || line.starts_with(" The chemical symbol: ") ||
        line.starts_with("   b1*h*h+b2*k*k+b3*l*l+") || line.starts_with(" T=exp(-(b1*h*h+")) {
      continue;
    }
    if (k + 1 < lines.size() &&
        lines[k + 1] == " there is no such file or directory, or the file is empty,") {
      continue;
    }
    if (line.find("NaN") != std::string::npos || line.find("Inf") != std::string::npos) {
      return true;
    }
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w == "nan" || w == "-nan" || w == "inf" || w == "-inf") return true;
    }
  }
  return false;
}

[[noreturn]] void finding(const char* where, const std::string& text) {
  std::fprintf(stderr, "non-finite value in the %s:\n%s\n", where, text.c_str());
  std::abort();
}

}  // namespace

std::string with_plot_name(std::string_view input) {
  static const std::string plot = enter_sandbox() + "/plot.ps";
  const std::size_t end1 = input.find('\n');
  if (end1 == std::string_view::npos) return std::string(input);
  const std::size_t end2 = input.find('\n', end1 + 1);
  std::string deck(input.substr(0, end1 + 1));
  deck += plot;
  if (end2 != std::string_view::npos) deck += input.substr(end2);
  return deck;
}

void run_and_check(const std::string& deck) {
  const std::string& dir = enter_sandbox();
  // The title as the run echoes it (the run may replace it later).
  std::string title(80, ' ');
  {
    static const Layout a80{"A80"};
    RecordInput r;
    r.load_text(deck);
    read_layout(r, a80, {title});
  }

  auto d = std::make_unique<intensity_data>();
  char* buf = nullptr;
  std::size_t len = 0;
  d->out = open_memstream(&buf, &len);
  d->in.load_text(deck);
  // Array groups of at most 1 GiB, so that a deck asking for more gets the
  // allocation message well inside the fuzzer's memory limit, and an event
  // search of at most 300000 structure-factor terms (some 50 ms here).
  d->array_limit = 1024.0 * 1024.0 * 1024.0;
  d->work_limit = 3.0e5;
  // Every output file in the sandbox, also those written without fopen
  // (the peak-indexing report and table).
  d->options.output_dir = dir;
  FileNames names;
  talvo(*d, names);
  std::fclose(d->out);
  const std::string listing(buf, len);
  std::free(buf);
  if (d->plot != nullptr) std::fclose(d->plot);
  if (d->calout != nullptr) std::fclose(d->calout);

  if (has_non_finite(listing, title)) finding("listing", listing);
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".cal") continue;
    std::ifstream f(e.path());
    std::stringstream cal;
    cal << f.rdbuf();
    if (has_non_finite(cal.str(), title)) finding("profile file", cal.str());
  }
  clear_sandbox();
}

}  // namespace talvo::fuzz
