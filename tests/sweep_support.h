// Running talvo-sweep and reading its tables in the sweep tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "planning/csv_table.h"
#include "planning/process.h"

namespace talvo::testing {

namespace fs = std::filesystem;

inline const fs::path kSweepFixtures = fs::path(TALVO_SOURCE_DIR) / "tests" / "fixtures" / "sweep";
inline const std::string kStandIn = (kSweepFixtures / "stand_in_talvo.sh").string();

// A fresh folder below the temporary folder, removed at the end of the test.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() / ("talvo_sweep_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct SweepRun {
  int exit_code = -1;
  std::string output;   // standard output and error
};

// Runs talvo-sweep with the arguments; its output goes through a file.
inline SweepRun run_sweep(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> argv = {TALVO_SWEEP_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  sweep::ProcessOptions po;
  po.output_file = log.string();
  const auto r = sweep::run_process(argv, po);
  SweepRun run;
  run.exit_code = r.started ? r.exit_code : -1;
  run.output = sweep::read_file(log.string()).value_or(r.error);
  return run;
}

inline sweep::CsvTable read_table(const fs::path& path) {
  std::string error;
  auto text = sweep::read_file(path.string());
  EXPECT_TRUE(text) << "no " << path;
  auto table = sweep::parse_csv(text.value_or(""), error);
  EXPECT_TRUE(table) << path << ": " << error;
  return table.value_or(sweep::CsvTable{});
}

// A column of a table as text.
inline std::vector<std::string> column(const sweep::CsvTable& t, const std::string& name) {
  std::vector<std::string> out;
  const int c = t.column(name);
  EXPECT_GE(c, 0) << "no column " << name;
  if (c < 0) return out;
  for (const auto& row : t.rows) out.push_back(row[static_cast<std::size_t>(c)]);
  return out;
}

// Whether talvo writes the CSV results of a run (--csv): the end-to-end
// sweeps need them.
inline bool talvo_writes_csv() {
  static const bool yes = [] {
    TempFolder dir("probe");
    sweep::ProcessOptions po;
    po.output_file = (dir.path() / "log").string();
    po.cwd = dir.path().string();
    fs::create_directories(dir.path() / "out");
    const std::string deck = (fs::path(TALVO_SOURCE_DIR) / "examples" / "gaas200_sync.deck").string();
    const auto r = sweep::run_process({TALVO_BINARY, "--quiet", "--csv", "-o", "out", deck}, po);
    return r.started && r.exit_code == 0 && fs::exists(dir.path() / "out" / "gaas200_sync.events.csv");
  }();
  return yes;
}

}  // namespace talvo::testing
