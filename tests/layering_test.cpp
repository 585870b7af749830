// The folders of the program form layers: a source file may include headers
// of its own folder and of the folders below it, never of one above.  Each
// layer is a library whose include folders hold only the folders it may
// see (CMakeLists.txt), so that an upward include does not compile; the
// reading of the text below checks the headers no source compiles too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Lowest first, as the libraries are linked.  Folders of one rank may
// include each other by this reading (scans and plot do not: their
// libraries do not see each other).
const std::map<std::string, int> kRank = {
    {"util", 0},       {"record", 1},   {"kernel", 2}, {"scans", 3},
    {"plot", 3},       {"simulation", 4}, {"indexing", 5}, {"driver", 6},
    {"decks", 7},      {"planning", 8},   {"programs", 9}, {"python", 10},
};

// A header named without a folder has no slash: find gives npos, substr keeps the whole name, and
// "run_deck.h" stays "run_deck.h", which is no key of kRank. "kernel/f0.h" gives "kernel".
std::string top_folder(const std::string& relative) {
  return relative.substr(0, relative.find('/'));
}

TEST(Layering, NoFolderIncludesOneAboveIt) {
  const fs::path root = TALVO_SOURCE_DIR;
  // Only quoted includes match, and only at the start of a line, so an include behind comment
  // slashes is passed over. Group 1 is the path as written. The delimiter re is needed because the
  // pattern itself holds a parenthesis followed by a quote, which would end a plain raw string.
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<std::string> violations;
  int files = 0;
  for (const auto& [folder, rank] : kRank) {
    // The recursive iterator throws on a folder that does not exist, so absent ones are skipped
    // here; the count of files below catches a wrong root, where every folder would be absent.
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const auto it = kRank.find(top_folder(m[1].str()));
        if (it == kRank.end()) continue;  // a header beside the file or of a library
        // Equal ranks pass: plot (3) may include scans (3), while kernel (2) including scans (3)
        // is a violation.
        if (it->second > rank)
          violations.push_back(fs::relative(entry.path(), root).string() + " includes " + m[1].str());
      }
    }
  }
  EXPECT_GT(files, 0) << "no sources found below " << root;
  // Reported after the walk, one failure each, so a single run lists every offending include.
  for (const auto& v : violations) ADD_FAILURE() << v;
}

// A file that includes one header, compiled (syntax only) with the include
// folders of a layer's library as the build gives them.
struct LayerInclude {
  const char* library;
  const char* header;
  bool compiles;
};

std::ostream& operator<<(std::ostream& os, const LayerInclude& c) {
  return os << c.library << " includes " << c.header;
}

// The -I options of each library, from the list the build writes.
std::map<std::string, std::string> layer_include_options() {
  std::map<std::string, std::string> out;
  std::ifstream in(TALVO_LAYER_PATHS);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string library, folder, options;
    words >> library;
    while (words >> folder) options += " -I" + folder;
    out[library] = options;
  }
  return out;
}

class LayerIncludes : public testing::TestWithParam<LayerInclude> {};

TEST_P(LayerIncludes, CompileOnlyFromTheLayersBelow) {
  const LayerInclude& c = GetParam();
  const auto options = layer_include_options();
  const auto it = options.find(c.library);
  ASSERT_NE(it, options.end()) << "no include folders of " << c.library << " in " << TALVO_LAYER_PATHS;
  // The file lies outside the tree, so that only the include folders of
  // the library can find the header.
  const fs::path dir = fs::temp_directory_path() /
                       ("talvo-layer-" + std::to_string(::getpid()) + "-" + c.library);
  fs::create_directories(dir);
  const fs::path file = dir / "probe.cpp";
  std::ofstream(file) << "#include \"" << c.header << "\"\n";
  const std::string command = std::string(TALVO_CXX_COMPILER) + " -std=c++20 -fsyntax-only" + it->second +
                              " " + file.string() + " 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr) << command;
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int raw = ::pclose(p);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(raw)) << command;
  if (c.compiles) {
    EXPECT_EQ(WEXITSTATUS(raw), 0) << command << "\n" << out;
  } else {
    EXPECT_NE(WEXITSTATUS(raw), 0) << command;
    // The header is not found (gcc; clang words it otherwise), not some
    // other fault.
    const std::string header = c.header;
    EXPECT_TRUE(out.find(header + ": No such file or directory") != std::string::npos ||
                out.find("'" + header + "' file not found") != std::string::npos)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layering, LayerIncludes,
    testing::Values(
        // Upward or sideways: does not compile.
        LayerInclude{"talvo_util", "kernel/f0.h", false},
        LayerInclude{"talvo_kernel", "simulation/simulate.h", false},
        LayerInclude{"talvo_kernel", "driver/engine.h", false},
        LayerInclude{"talvo_scans", "plot/uplot.h", false},
        LayerInclude{"talvo_plot", "simulation/results_csv.h", false},
        LayerInclude{"talvo_simulation", "scans/cad4.h", false},
        LayerInclude{"talvo_simulation", "indexing/index_run.h", false},
        LayerInclude{"talvo_indexing", "driver/talvo.h", false},
        LayerInclude{"talvo_engine", "decks/listing_threshold.h", false},
        LayerInclude{"talvo_deck_lib", "planning/plan.h", false},
        // The programs' sources see the public interface and nothing of the core.
        LayerInclude{"talvo_interface", "driver/engine.h", false},
        LayerInclude{"talvo_interface", "record/run_options.h", false},
        LayerInclude{"talvo_interface", "decks/make_deck.h", false},
        // Down: compiles, so that the failures above are the layers' doing.
        LayerInclude{"talvo_kernel", "record/intensity_data.h", true},
        LayerInclude{"talvo_simulation", "plot/uplot.h", true},
        LayerInclude{"talvo_indexing", "simulation/simulate.h", true},
        LayerInclude{"talvo_engine", "scans/cad4.h", true},
        LayerInclude{"talvo_sweep_lib", "decks/listing_threshold.h", true},
        // Every header of the interface compiles on its own folder alone.
        LayerInclude{"talvo_interface", "talvo/error.hpp", true},
        LayerInclude{"talvo_interface", "talvo/deck.hpp", true},
        LayerInclude{"talvo_interface", "talvo/run.hpp", true},
        LayerInclude{"talvo_interface", "talvo/index.hpp", true},
        LayerInclude{"talvo_interface", "talvo/command_line.hpp", true},
        LayerInclude{"talvo_interface", "talvo/structure.hpp", true},
        LayerInclude{"talvo_interface", "talvo/plan.hpp", true},
        LayerInclude{"talvo_interface", "talvo/sweep.hpp", true},
        LayerInclude{"talvo_interface", "talvo/listing_threshold.hpp", true},
        LayerInclude{"talvo_interface", "talvo/structure_factor_rate.hpp", true},
        LayerInclude{"talvo_interface", "talvo/dynamical_rate.hpp", true}),
    [](const testing::TestParamInfo<LayerInclude>& info) {
      std::string name = std::string(info.param.library) + "_" + info.param.header;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The programs on top of the engine (talvo-deck, talvo-sweep, the benchmark
// runner and the Python module) see it through its interface alone: of the
// core folders they include driver/engine.h, driver/engine_tables.h and the
// deck edits (driver/deck_edit.h, driver/dispersion_table.h);
// util/ and the drawing of plot/ are theirs to use too.
const std::vector<std::string> kEngineUsers = {"decks", "planning",
                                               "bench/bench_main.cpp", "python"};

bool core_header(const std::string& header) {
  for (const char* open : {"driver/engine.h", "driver/engine_tables.h", "driver/deck_edit.h",
                           "driver/dispersion_table.h"}) {
    if (header == open) return false;
  }
  for (const char* core : {"kernel/", "simulation/", "scans/", "record/", "driver/", "indexing/"}) {
    if (header.starts_with(core)) return true;
  }
  return false;
}

TEST(Layering, ProgramsIncludeOnlyTheEngineInterface) {
  const fs::path root = TALVO_SOURCE_DIR;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<fs::path> sources;
  // An entry may be a single file or a folder: a file is taken as it is and then fails the folder
  // check, a folder is searched to its full depth.
  for (const std::string& user : kEngineUsers) {
    if (fs::is_regular_file(root / user)) sources.push_back(root / user);
    if (!fs::is_directory(root / user)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / user)) {
      const auto ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) sources.push_back(entry.path());
    }
  }
  // Entries that do not exist are dropped silently above, so without this minimum a wrong root
  // would pass with nothing read.
  ASSERT_GT(sources.size(), 20u) << "the programs' sources are not below " << root;
  for (const fs::path& source : sources) {
    const std::string name = fs::relative(source, root).string();
    std::ifstream in(source);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line) || !core_header(m[1].str())) continue;
      ADD_FAILURE() << name << " includes " << m[1].str();
    }
  }
}

// talvo, talvo-deck, talvo-sweep, the benchmark runners of whole runs, of
// the structure-factor sums, of the quick count and of the N-beam
// dynamical theory, and the Python module
// include of this project's headers those of the public interface
// (talvo/...) alone.
TEST(Layering, ProgramsOnTheInterfaceIncludeNothingElse) {
  const fs::path root = TALVO_SOURCE_DIR;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  for (const char* source : {"driver/main.cpp", "programs/talvo_deck/main.cpp", "programs/talvo_sweep/main.cpp",
                             "python/talvo_module.cpp", "bench/bench_main.cpp", "bench/sf_rate.cpp",
                             "bench/threshold_rate.cpp", "bench/dynamical_rate.cpp", "bench/work_estimate.cpp"}) {
    std::ifstream in(root / source);
    ASSERT_TRUE(in.good()) << source;
    std::string line;
    int included = 0;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      ++included;
      EXPECT_TRUE(m[1].str().starts_with("talvo/")) << source << " includes " << m[1].str();
    }
    EXPECT_GT(included, 0) << source;
  }
}

TEST(Layering, CoreHeadersAreTold) {
  for (const char* h : {"kernel/chuk.h", "simulation/simulate.h", "record/intensity_data.h",
                        "driver/talvo.h", "driver/read_deck.h", "scans/scan_file.h"})
    EXPECT_TRUE(core_header(h)) << h;
  for (const char* h : {"driver/engine.h", "driver/engine_tables.h", "util/text.h",
                        "plot/ps_convert.h", "planning/commands.h"})
    EXPECT_FALSE(core_header(h)) << h;
}

// The functions of the programs stay short enough to read at once: none is
// longer than 80 lines (scripts/function_lengths.py measures them).
std::string run_function_lengths(const std::string& arguments, int& status) {
  const std::string command = "/usr/bin/python3 " + std::string(TALVO_SOURCE_DIR) +
                              "/scripts/function_lengths.py " + arguments;
  std::FILE* p = ::popen(command.c_str(), "r");
  // status keeps the caller's value here, so a caller must compare the returned text too: the
  // message differs from any expected output.
  if (p == nullptr) return "cannot run " + command;
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only once the output is read to its end. The raw wait status is decoded to the exit
  // code, or -1 when the command did not exit normally.
  const int raw = ::pclose(p);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(ProgramFunctions, TheMeasureFindsALongFunctionAndNoShortOne) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("talvo-lengths-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream f(dir / "sample.cpp");
  f << "namespace n {\n// a comment with { a brace\nstruct S {\n  int f() {\n    return 1;\n  }\n};\n";
  f << "int long_one(int x) {\n";
  // Each line carries a closing brace inside a comment; a measure that counted it would end the
  // function early.
  for (int i = 0; i < 79; ++i) f << "  x += " << i << ";  // \"}\"\n";
  f << "  return x;\n}\n";   // lines 8 to 89: 82 lines
  f << "int short_one(int x) {\n  if (x) {\n    return '{';\n  }\n  return 0;\n}\n}  // namespace n\n";
  // Closed before the script starts, so that the buffered text is in the file when it is read.
  f.close();
  int status = 0;
  std::string arguments = "80 ";
  arguments += (dir / "sample.cpp").string();
  const std::string out = run_function_lengths(arguments, status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out, (dir / "sample.cpp").string() + ":8: long_one is 82 lines\n");
  fs::remove_all(dir);
}

// Without paths the measure takes the folders of the product: every
// layer, the programs, the public interface and the benchmark runners.
TEST(ProgramFunctions, NoneIsLongerThan80Lines) {
  int status = 0;
  const std::string out = run_function_lengths("80", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

// A folder given is measured with the folders below it; a file in it
// over the limit is found there, a header of the interface (.hpp) too.
TEST(ProgramFunctions, TheMeasureWalksAFolderAndTheFoldersBelowIt) {
  const fs::path dir = fs::temp_directory_path() / ("talvo-lengths-tree-" + std::to_string(::getpid()));
  fs::create_directories(dir / "layer" / "deeper");
  {
    std::ofstream f(dir / "layer" / "deeper" / "long.h");
    f << "inline int long_one(int x) {\n";
    for (int i = 0; i < 80; ++i) f << "  x += " << i << ";\n";
    f << "  return x;\n}\n";   // 83 lines
    // A member function defined in its class, in a header of the interface's kind.
    std::ofstream h(dir / "layer" / "deeper" / "long_member.hpp");
    h << "struct S {\n  int long_member(int x) {\n";
    for (int i = 0; i < 80; ++i) h << "    x += " << i << ";\n";
    h << "    return x;\n  }\n};\n";   // lines 2 to 84: 83 lines
    std::ofstream g(dir / "layer" / "short.cpp");
    g << "int short_one() {\n  return 0;\n}\n";
    std::ofstream n(dir / "layer" / "notes.txt");
    n << "int not_code() {\n" << std::string(100, '\n') << "}\n";
  }
  int status = 0;
  const std::string out = run_function_lengths("80 " + (dir / "layer").string(), status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out, (dir / "layer" / "deeper" / "long.h").string() + ":1: long_one is 83 lines\n" +
                     (dir / "layer" / "deeper" / "long_member.hpp").string() + ":2: long_member is 83 lines\n");
  fs::remove_all(dir);
}

}  // namespace
