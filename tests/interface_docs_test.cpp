// The chapter of the C++ interface (docs/interface.md) against the headers
// it describes: every call it names is declared in include/talvo/ with
// the arguments it gives (each the name or the type of a parameter, as
// many as the declaration has), every type it names as talvo::NAME is
// declared there, and its examples compile on the interface's folder alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/text_support.h"

namespace {

namespace fs = std::filesystem;
using talvo::testing::lines_of;
using talvo::testing::slurp_file;

// Reads the chapter and the headers as plain text and compares them with regular expressions.
// interface_code joins the headers into one string; declarations finds a function's parameter
// lists in it, and matches holds them against the quoted arguments by way of parameter_words. The
// last test takes the indented blocks from code_blocks, has program_of make each a full source,
// and hands it to the compiler. Each test also demands a least number of finds, so a pattern that
// stops matching fails instead of passing on nothing.
const fs::path kRoot = TALVO_SOURCE_DIR;

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
}

// The text split at the commas outside <...> and (...).
std::vector<std::string> top_level_parts(const std::string& text) {
  std::vector<std::string> parts(1);
  int depth = 0;
  for (char c : text) {
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
    // "std::map<int, int> m, int n" gives two parts: the first comma stands at depth 1 and stays
    // in its part, the second stands at depth 0 and ends it.
    if (c == ',' && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  for (std::string& p : parts) p = trimmed(p);
  // An empty list means no parameters, so f() has to give zero parts; one empty part would spoil
  // the count that matches compares.
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  return parts;
}

// What a parameter may be called by: its name and its type's own name
// ("const SweepSettings& settings = {}": settings, SweepSettings).
std::set<std::string> parameter_words(std::string parameter) {
  parameter = trimmed(parameter.substr(0, parameter.find('=')));
  const std::regex last_word(R"(([A-Za-z_]\w*)\s*$)");
  std::smatch m;
  std::set<std::string> words;
  if (!std::regex_search(parameter, m, last_word)) return words;
  words.insert(m[1]);
  std::string type = trimmed(parameter.substr(0, static_cast<std::size_t>(m.position(1))));
  type = std::regex_replace(type, std::regex(R"(\bconst\b|[&*])"), "");
  // Template arguments go before the last :: is looked for: "std::vector<std::string>" becomes
  // "vector", while the other order would leave "string>".
  type = trimmed(std::regex_replace(type, std::regex(R"(<.*>)"), ""));
  if (const std::size_t colon = type.rfind("::"); colon != std::string::npos) type = type.substr(colon + 2);
  words.insert(type);
  return words;
}

// The headers of the interface without their comments.
std::string interface_code() {
  std::string code;
  for (const auto& e : fs::directory_iterator(kRoot / "include" / "talvo")) {
    if (e.path().extension() != ".hpp") continue;
    // Comments are cut so that a call merely mentioned in one does not pass as declared; the line
    // break keeps the words of neighbouring lines apart.
    for (const std::string& line : lines_of(slurp_file(e.path()))) code += line.substr(0, line.find("//")) + "\n";
  }
  return code;
}

// The parameter lists of every declaration of the function name.
std::vector<std::vector<std::string>> declarations(const std::string& code, const std::string& name) {
  std::vector<std::vector<std::string>> out;
  // The lazy list grows until a ) that is followed by ; or {, so the inner ) of a
  // std::function<void()> parameter does not end it. name enters the pattern unescaped and must
  // therefore be a plain identifier, which the caller's own pattern ensures.
  const std::regex call("\\b" + name + R"(\(([^;{]*?)\)\s*(const\s*)?[;{])");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
    out.push_back(top_level_parts((*it)[1]));
  return out;
}

// Compares by position and needs equal counts, so parameters with defaults have to be quoted too:
// for (const Deck& deck, int n), "deck, int" matches and "deck" alone does not.
bool matches(const std::vector<std::string>& parameters, const std::vector<std::string>& arguments) {
  if (parameters.size() != arguments.size()) return false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (parameter_words(parameters[i]).count(arguments[i]) == 0) return false;
  }
  return true;
}

TEST(InterfaceChapter, EveryCallItNamesIsDeclaredWithItsArguments) {
  const std::string doc = slurp_file(kRoot / "docs" / "interface.md");
  const std::string code = interface_code();
  // Only names that start with a small letter or _ count as calls, and arguments that hold
  // parentheses themselves are passed over.
  const std::regex quoted_call(R"(`(?:talvo::)?([a-z_]\w*)\(([^`()]*)\)`)");
  int calls = 0;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), quoted_call); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1], arguments = (*it)[2];
    ++calls;
    const std::vector<std::string> given = top_level_parts(arguments);
    const auto declared = declarations(code, name);
    bool found = false;
    for (const auto& parameters : declared) found = found || matches(parameters, given);
    EXPECT_TRUE(found) << "docs/interface.md names " << name << "(" << arguments << "), which include/talvo/ "
                       << (declared.empty() ? "does not declare" : "declares with other parameters");
  }
  EXPECT_GT(calls, 20) << "the calls of docs/interface.md were not found";
}

TEST(InterfaceChapter, EveryTypeItNamesIsDeclared) {
  const std::string doc = slurp_file(kRoot / "docs" / "interface.md");
  const std::string code = interface_code();
  const std::regex quoted_type(R"(`talvo::([A-Z]\w*))");
  std::set<std::string> types;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), quoted_type); it != std::sregex_iterator(); ++it)
    types.insert((*it)[1]);
  EXPECT_GT(types.size(), 10u);
  for (const std::string& type : types) {
    // A { has to come before the next ;, so a forward declaration such as struct Deck; does not
    // count.
    EXPECT_TRUE(std::regex_search(code, std::regex(R"(\b(struct|class|enum class)\s+)" + type + R"(\b[^;]*\{)")))
        << "docs/interface.md names talvo::" << type << ", which include/talvo/ does not declare";
  }
}

// The indented code blocks of the chapter: whole programs, and fragments
// (which are compiled as the body of a main after every header).
std::vector<std::string> code_blocks(const std::string& doc) {
  std::vector<std::string> blocks;
  std::string block;
  for (const std::string& line : lines_of(doc)) {
    // A blank line belongs to a block only once one has begun, so two indented pieces with nothing
    // but blank lines between them form one example.
    if (line.starts_with("    ") || (line.empty() && !block.empty())) {
      block += (line.size() > 4 ? line.substr(4) : "") + "\n";
      continue;
    }
    if (!trimmed(block).empty()) blocks.push_back(block);
    block.clear();
  }
  if (!trimmed(block).empty()) blocks.push_back(block);
  return blocks;
}

std::string program_of(const std::string& block) {
  if (block.find("int main") != std::string::npos) return block;
  std::string program = "#include <cstdio>\n";
  for (const auto& e : fs::directory_iterator(kRoot / "include" / "talvo"))
    program += "#include \"talvo/" + e.path().filename().string() + "\"\n";
  return program + "int main() {\n" + block + "}\n";
}

TEST(InterfaceChapter, ItsExamplesCompileOnTheInterfaceAlone) {
  const std::vector<std::string> blocks = code_blocks(slurp_file(kRoot / "docs" / "interface.md"));
  ASSERT_GE(blocks.size(), 2u);
  const fs::path dir = fs::temp_directory_path() / ("talvo-interface-doc-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const fs::path file = dir / ("example" + std::to_string(i) + ".cpp");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // compiler opens it.
    std::ofstream(file) << program_of(blocks[i]);
    // -fsyntax-only stops before linking, so no library is needed; -Werror lets a mere warning,
    // such as an unused variable, fail the example. 2>&1 sends the diagnostics into the pipe.
    const std::string command = std::string(TALVO_CXX_COMPILER) + " -std=c++20 -fsyntax-only -Wall -Werror -I" +
                                (kRoot / "include").string() + " " + file.string() + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr) << command;
    std::string out;
    char buf[4096];
    for (std::size_t n = 0; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int raw = ::pclose(p);
    // The message counts from 1 and the files from 0: example 1 is example0.cpp.
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "example " << i + 1 << ":\n" << blocks[i] << out;
  }
  fs::remove_all(dir);
}

}  // namespace
