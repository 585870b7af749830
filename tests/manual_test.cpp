// The user's manual against the program: every example deck the manual
// quotes is the file of examples/, every listing or profile excerpt it marks
// is what a run of that deck writes, and every message text the program
// builds with its message routines is explained in docs/messages.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_deck.h"

#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::path(TALVO_SOURCE_DIR);

using testing::lines_of;
using testing::slurp_file;

std::string rstrip(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// One marked quotation of the manual: `<!-- kind: examples/NAME.deck -->`
// followed by a fenced block (deck) or an indented block (listing, profile).
struct Quote {
  std::string file;   // the manual page
  std::string kind;   // deck, listing or profile
  std::string deck;   // path of the deck below the source folder
  std::vector<std::string> lines;
};

std::vector<Quote> marked_quotes() {
  static const std::regex marker("^<!-- (deck|listing|profile): (\\S+) -->$");
  std::vector<Quote> out;
  for (const auto& e : fs::directory_iterator(kRoot / "docs")) {
    if (e.path().extension() != ".md") continue;
    const std::vector<std::string> lines = lines_of(slurp_file(e.path()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (!std::regex_match(lines[i], m, marker)) continue;
      Quote q{e.path().filename().string(), m[1], m[2], {}};
      std::size_t j = i + 1;
      if (q.kind == "deck") {
        if (j < lines.size() && lines[j].rfind("```", 0) == 0) {
          for (++j; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) q.lines.push_back(lines[j]);
        }
      } else {
        while (j < lines.size() && trim(lines[j]).empty()) ++j;
        for (; j < lines.size() && (lines[j].rfind("    ", 0) == 0 || trim(lines[j]).empty()); ++j)
          q.lines.push_back(rstrip(lines[j].size() >= 4 ? lines[j].substr(4) : ""));
        while (!q.lines.empty() && q.lines.back().empty()) q.lines.pop_back();
      }
      out.push_back(std::move(q));
    }
  }
  return out;
}

// The listing and the profile file of one run of a deck of examples/, made
// by the program in a fresh folder.
struct DeckRun {
  std::vector<std::string> listing;
  std::vector<std::string> profile;
};

const DeckRun& run_of(const std::string& deck_path) {
  static std::map<std::string, DeckRun> runs;
  auto it = runs.find(deck_path);
  if (it != runs.end()) return it->second;
  const fs::path deck = kRoot / deck_path;
  const fs::path dir = talvo::testing::scratch_dir();
  for (const auto& e : fs::directory_iterator(deck.parent_path()))
    if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
  const std::string command = "cd '" + dir.string() + "' && '" TALVO_BINARY "' < '" +
                              deck.filename().string() + "' > listing.txt 2> errors.txt";
  DeckRun r;
  if (std::system(command.c_str()) == 0) {
    for (const auto& l : lines_of(slurp_file(dir / "listing.txt"))) r.listing.push_back(rstrip(l));
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() == ".cal") {
        for (const auto& l : lines_of(slurp_file(e.path()))) r.profile.push_back(rstrip(l));
      }
    }
  }
  fs::remove_all(dir);
  return runs.emplace(deck_path, std::move(r)).first->second;
}

// Whether the quoted lines stand in the text one after another; a quoted
// line "..." stands for any number of lines in between.
bool quoted_in(const std::vector<std::string>& quote, const std::vector<std::string>& text) {
  std::vector<std::vector<std::string>> pieces(1);
  for (const auto& l : quote) {
    if (trim(l) == "...") pieces.emplace_back();
    else pieces.back().push_back(l);
  }
  auto from = text.begin();
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    from = std::search(from, text.end(), piece.begin(), piece.end());
    if (from == text.end()) return false;
    from += static_cast<std::ptrdiff_t>(piece.size());
  }
  return true;
}

TEST(Manual, QuotedDecksAreTheExampleFiles) {
  std::set<std::string> quoted;
  for (const Quote& q : marked_quotes()) {
    if (q.kind != "deck") continue;
    const std::string file = slurp_file(kRoot / q.deck);
    ASSERT_FALSE(file.empty()) << q.file << ": no file " << q.deck;
    EXPECT_EQ(q.lines, lines_of(file)) << q.file << " quotes " << q.deck;
    quoted.insert(q.deck);
  }
  // A worked example for each kind of radiation.
  for (const char* deck : {"examples/si222_cu.deck", "examples/gaas200_sync.deck",
                           "examples/nacl111_neutron.deck"}) {
    EXPECT_TRUE(quoted.count(deck)) << "the manual does not explain " << deck;
  }
}

TEST(Manual, MarkedExcerptsAreWhatTheRunsWrite) {
  int checked = 0;
  for (const Quote& q : marked_quotes()) {
    if (q.kind == "deck") continue;
    ASSERT_FALSE(q.lines.empty()) << q.file << ": empty excerpt of " << q.deck;
    const DeckRun& r = run_of(q.deck);
    const auto& text = q.kind == "listing" ? r.listing : r.profile;
    ASSERT_FALSE(text.empty()) << q.deck << " gave no " << q.kind;
    std::string shown;
    for (const auto& l : q.lines) shown += l + "\n";
    EXPECT_TRUE(quoted_in(q.lines, text)) << q.file << ": this excerpt is not in the " << q.kind
                                          << " of " << q.deck << ":\n"
                                          << shown;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// C++ string literals joined as the compiler joins adjacent ones, with the
// escapes the message texts use.
std::string joined_literals(const std::string& args) {
  static const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
  std::string out;
  for (auto it = std::sregex_iterator(args.begin(), args.end(), literal); it != std::sregex_iterator(); ++it) {
    std::string s = (*it)[1];
    for (std::size_t p = 0; (p = s.find('\\', p)) != std::string::npos; ++p) s.erase(p, 1);
    out += s;
  }
  return out;
}

std::string single_spaced(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  return out;
}

TEST(Manual, EveryMessageOfTheMessageRoutinesIsExplained) {
  // deck_message(d, "...") and scan_record_warning(d, record, "...") carry
  // the texts of the deck checks and the notes on measured-data records.
  static const std::regex call(
      "(deck_message|scan_record_warning)\\(\\s*d\\s*,[^\";]*?((?:\"(?:[^\"\\\\]|\\\\.)*\"\\s*)+)\\)");
  const std::string messages = single_spaced(slurp_file(kRoot / "docs" / "messages.md"));
  ASSERT_FALSE(messages.empty());
  int found = 0;
  for (const char* folder : {"record", "util", "kernel", "scans", "simulation", "plot", "indexing", "driver", "programs"}) {
    if (!fs::is_directory(kRoot / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(kRoot / folder)) {
      if (e.path().extension() != ".cpp") continue;
      const std::string source = slurp_file(e.path());
      for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator();
           ++it) {
        const std::string text = single_spaced(joined_literals((*it)[2]));
        if (text.empty()) continue;
        ++found;
        EXPECT_NE(messages.find(text), std::string::npos)
            << e.path().lexically_relative(kRoot).string() << ": \"" << text
            << "\" is not explained in docs/messages.md";
      }
    }
  }
  EXPECT_GT(found, 20);
}

}  // namespace
}  // namespace talvo
