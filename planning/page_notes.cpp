/*
 * Reads warnings from a text file and draws them as wrapped lines on a page. Each note is wrapped
 * on its own, then the lines of all notes are cut to the limit together and drawn from the top
 * down.
 */
#include "planning/page_notes.h"

#include <algorithm>

#include "plot/primitives.h"
#include "util/text.h"

namespace talvo::sweep {

std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  const std::string indent = "    ";
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // At width 10, "alpha beta gamma" gives "alpha beta" (5 + 1 + 4 = 10) and then an indented
    // "gamma". A word longer than width is not cut and gets a line to itself.
    if (!line.empty() && line != indent && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line = indent;
    }
    if (!line.empty() && line != indent) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty() && line != indent) lines.push_back(line);
  return lines;
}

void draw_page_notes(PsPage& ps, float x, float y, const std::vector<std::string>& notes) {
  // 86 characters: the longest text of a symbol.
  std::vector<std::string> lines;
  for (const std::string& n : notes) {
    for (std::string& l : wrapped("Warning: " + n, 86)) lines.push_back(std::move(l));
  }
  if (lines.empty()) return;
  constexpr std::size_t kLines = 6;
  if (lines.size() > kLines) {
    lines.resize(kLines);
    // 82 characters and the 4 of " ..." keep within the 86.
    lines.back() = lines.back().substr(0, 82) + " ...";
  }
  newpen(ps, 1);
  fonts(ps, 0.3f, "Times-Bold");
  // Three lines start at y + 0.72, which puts the last one at y.
  float at = y + 0.36f * static_cast<float>(lines.size() - 1);
  for (const std::string& line : lines) {
    symbol(ps, x, at, 0.3f, line, 0.0f, static_cast<int>(line.size()));
    at -= 0.36f;
  }
  newpen(ps, 0);
  fonts(ps, 0.5f, "Times-Bold");
}

std::vector<std::string> read_notes(const std::string& path) {
  std::vector<std::string> notes;
  const auto text = read_file(path, nullptr);
  if (!text) return notes;
  std::size_t at = 0;
  while (at < text->size()) {
    // Without a final newline find gives npos, and min ends the last line at the end of the text.
    // Empty lines are skipped.
    const std::size_t end = std::min(text->find('\n', at), text->size());
    if (end > at) notes.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  return notes;
}

}  // namespace talvo::sweep
