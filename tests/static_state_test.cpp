// No state survives a run: the product code holds nothing thread_local and
// no variable that is static (in a function, a class or a file) or at
// namespace scope unless it is const or constexpr.  Storage that pays
// across runs belongs to a workspace its caller owns.  The sources are
// read with their comments, strings and preprocessor lines taken out; the
// few immutable cases that the reading cannot tell from mutable ones are
// named below, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folders of the product: every library, the programs, the interface,
// the Python module and the benchmark runners.
const char* const kProductFolders[] = {"util",  "record", "kernel", "scans",    "simulation", "plot",
                                       "indexing", "driver", "decks", "planning", "programs",   "python",
                                       "include",  "bench"};

// Declarations that look mutable and are not: the type of the variable
// (as written, a prefix of its declaration after "static") and why.
struct Allowed {
  const char* declaration;
  const char* reason;
};
const Allowed kAllowed[] = {
    {"std::once_flag ", "the flag of std::call_once: set once, when the table or setting it guards is made"},
};

// The text with comments, string and character literals (their contents
// become blanks, the quotes stay) and preprocessor lines removed.
std::string code_of(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool line_start = true;
  while (i < text.size()) {
    const char c = text[i];
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (line_start && c == '#') {   // a preprocessor line, with its continuations
      while (i < text.size() && !(text[i] == '\n' && text[i - 1] != '\\')) ++i;
      continue;
    }
    line_start = c == '\n';
    if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i);
      // ")DELIMITER\"" (appended piece by piece: g++ 12 at -O3 warns of
      // the concatenation of a literal and a temporary).
      std::string close(1, ')');
      close.append(text, i + 2, open - i - 2);
      close.push_back('"');
      const std::size_t end = text.find(close, open);
      i = end == std::string::npos ? text.size() : end + close.size();
      out += "\"\"";
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))))) {
      ++i;
      while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      ++i;
      out += c;
      out += c;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
}

// The declaration without what lies inside <...>, (...) and [...], so that
// a const of a template argument or of a parameter does not count.
std::string outer_words(const std::string& s) {
  std::string out;
  int depth = 0;
  for (char c : s) {
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (depth == 0) out += c;
    if ((c == '>' || c == ')' || c == ']') && depth > 0) --depth;
  }
  return out;
}

bool has_word(const std::string& s, const std::string& word) {
  for (std::size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) {
    const bool before = at == 0 || !(std::isalnum(static_cast<unsigned char>(s[at - 1])) || s[at - 1] == '_');
    const std::size_t end = at + word.size();
    const bool after = end >= s.size() || !(std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == '_');
    if (before && after) return true;
  }
  return false;
}

bool allowed(const std::string& declaration) {
  for (const Allowed& a : kAllowed) {
    if (declaration.starts_with(a.declaration)) return true;
  }
  return false;
}

// A declaration of a variable (not of a function) that is neither const nor
// constexpr: head is its text up to the first of ( = { ; and stop that one.
bool mutable_variable(const std::string& head, char stop) {
  if (stop == '(') return false;   // a function (or a macro's call)
  const std::string words = outer_words(head);
  if (has_word(words, "const") || has_word(words, "constexpr") || has_word(words, "constinit")) return false;
  for (const char* not_variable : {"using", "typedef", "namespace", "template", "friend", "extern", "struct", "class",
                                   "enum", "union", "static_assert", "return", "operator"}) {
    if (has_word(words, not_variable)) return false;
  }
  // A declaration names a type and a variable: two words at least.
  std::istringstream in(words);
  std::string first, second;
  return static_cast<bool>(in >> first >> second);
}

// The position of the first of ( = { ; from at.
std::size_t declaration_end(const std::string& code, std::size_t at) {
  return code.find_first_of("(={;", at);
}

// Where a declaration stands: in a namespace (or at the top), in the body
// of a struct, class, union or enum, or in a function body (or an
// initializer).
enum class Scope { names, type, body };

// The arguments of "NAME(...)" look like values, not parameters: a number,
// a string, an operator of arithmetic (not *, which pointers share).
bool value_arguments(const std::string& code, std::size_t open) {
  const std::size_t close = code.find(')', open);
  const std::string inside = code.substr(open + 1, close == std::string::npos ? 0 : close - open - 1);
  if (inside.find_first_of("\"+-/%") != std::string::npos) return true;
  const std::string t = trimmed(inside);
  return !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]));
}

bool word_at(const std::string& code, std::size_t at, const std::string& word) {
  if (code.compare(at, word.size(), word) != 0) return false;
  const std::size_t end = at + word.size();
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return (at == 0 || !ident(code[at - 1])) && (end >= code.size() || !ident(code[end]));
}

// A "static" or "thread_local" at `at` in scope: "LINE: declaration" when it
// declares mutable state.
void static_finding(const std::string& code, std::size_t at, const std::string& word, Scope scope,
                    std::vector<std::string>& found) {
  const std::size_t end = at + word.size();
  const std::size_t stop = declaration_end(code, end);
  if (stop == std::string::npos) return;
  const std::string head = trimmed(code.substr(end, stop - end));
  // In a function body a static is always a variable, "name(...)" its
  // initialisation; elsewhere that is a function unless it is given values.
  const char kind = code[stop] == '(' && (scope == Scope::body || value_arguments(code, stop)) ? ';' : code[stop];
  if (word == "static" && (!mutable_variable(head, kind) || allowed(head))) return;
  found.push_back(std::to_string(1 + std::count(code.begin(), code.begin() + static_cast<long>(at), '\n')) +
                  ": " + word + " " + head);
}

// Every thread_local, every mutable static (of a function, a class or a
// file) and every mutable variable at namespace scope.
void scan(const std::string& code, std::vector<std::string>& found) {
  std::vector<Scope> open;
  std::size_t start = 0;   // of the statement in a namespace or a type's body
  auto scope = [&open] { return open.empty() ? Scope::names : open.back(); };
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    for (const char* word : {"static", "thread_local"}) {
      if (word_at(code, i, word)) static_finding(code, i, word, scope(), found);
    }
    if (c != '{' && c != '}' && c != ';') continue;
    const Scope here = scope();
    if (c == '}') {
      if (!open.empty()) open.pop_back();
      start = i + 1;
      continue;
    }
    if (here == Scope::body) {
      if (c == '{') open.push_back(Scope::body);
      continue;
    }
    const std::string statement = trimmed(code.substr(start, i - start));
    start = i + 1;
    const std::size_t stop = declaration_end(statement, 0);
    const std::string head = trimmed(statement.substr(0, stop));
    const char kind = stop == std::string::npos ? c : statement[stop];
    const std::string words = outer_words(head);
    if (here == Scope::names && !has_word(head, "static") && !head.starts_with("HWY_") && mutable_variable(head, kind))
      found.push_back(std::to_string(1 + std::count(code.begin(), code.begin() + static_cast<long>(i), '\n')) +
                      ": " + head);
    if (c != '{') continue;
    if (has_word(words, "namespace") || head.starts_with("extern \"\"")) {
      open.push_back(Scope::names);
    } else if (kind != '(' && kind != '=' &&
               (has_word(words, "struct") || has_word(words, "class") || has_word(words, "union") ||
                has_word(words, "enum"))) {
      open.push_back(Scope::type);
    } else {
      open.push_back(Scope::body);
    }
  }
}

std::vector<std::string> findings(const std::string& text) {
  const std::string code = code_of(text);
  std::vector<std::string> found;
  scan(code, found);
  return found;
}

// The reading itself: each kind of state is found, and what holds none is
// passed over.
TEST(StaticState, TheReadingFindsEachKindOfMutableState) {
  struct Case {
    const char* code;
    int found;
  };
  const Case cases[] = {
      {"int f() { thread_local std::vector<int> memo; return 0; }", 1},
      {"double g() { static std::mutex m; static double last = 0; return last; }", 2},
      {"namespace { std::atomic<unsigned> counter{0}; }", 1},
      {"namespace a::b { namespace { std::int64_t chosen = 0; } }", 1},
      {"static int calls;", 1},
      {"struct S { static double scale; static double f(const S& s); };", 1},
      {"namespace { std::vector<const char*> names; }", 1},
      {"const Ops& ops(int n) { static std::vector<Ops> cache(kCount + 1); return cache[n]; }", 1},
      {"struct T { static std::vector<int> table(kCount + 1); static int size(int n, Op op); };", 1},
      {"void f() { if (x) { static Clock::time_point last; } }", 1},
      // Immutable, a function, a type, an alias, a comment, a string: nothing.
      {"namespace { const std::map<std::string, int> kRank = {{\"a\", 1}}; constexpr int kN = 3; }", 0},
      {"inline constexpr double kPi = 3.14; static const Layout lay{\"static int x;\"};", 0},
      {"struct S { static S make(int n) { static const int k = 2; return S{}; } static constexpr int n = 1; };", 0},
      {"namespace fs = std::filesystem; using Clock = std::chrono::steady_clock; int f(int);", 0},
      {"// static int commented;\n/* thread_local int x; */ int f() { return static_cast<int>(1.0); }", 0},
      {"template <class T> T twice(T x) { return x + x; } enum class E { a, b }; struct P { int x = 0; };", 0},
      {"void once() { static std::once_flag flag; std::call_once(flag, [] {}); }", 0},
      {"#define STATIC_TABLE static int x\nauto f = [](int x) { return x; };", 1},   // f: a mutable global
      {"const auto g = [](int x) { static_assert(sizeof(int) == 4); return x; };", 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> found = findings(c.code);
    std::string list;
    for (const std::string& f : found) list += "\n  " + f;
    EXPECT_EQ(static_cast<int>(found.size()), c.found) << c.code << list;
  }
}

TEST(StaticState, ProductCodeHoldsNoMutableStaticOrThreadLocalState) {
  const fs::path root = TALVO_SOURCE_DIR;
  std::vector<std::string> found;
  int files = 0;
  for (const char* folder : kProductFolders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".hpp" && ext != ".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const std::string& f : findings(text.str()))
        found.push_back(fs::relative(entry.path(), root).string() + ":" + f);
    }
  }
  EXPECT_GT(files, 100) << "no sources below " << root;
  for (const std::string& f : found) ADD_FAILURE() << f;
}

}  // namespace
