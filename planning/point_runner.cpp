#include "planning/point_runner.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "planning/csv_table.h"
#include "planning/folder_lock.h"
#include "planning/process.h"
#include "util/text.h"

namespace talvo::sweep {

namespace fs = std::filesystem;

namespace {

constexpr const char* kOutcome = "outcome";
constexpr const char* kLog = "talvo.log";

// The one "*.json" of a point folder, without its extension.
std::string result_base(const fs::path& folder) {
  std::error_code ec;
  std::string base;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".json") {
      if (!base.empty()) return {};   // two results: not this program's folder
      base = (e.path().parent_path() / e.path().stem()).string();
    }
  }
  return base;
}

std::string last_line(const std::string& text) { return last_nonblank_line(text); }

// Why a run that left its summary failed: talvo's status is "ok" or the
// message that ended the run.  "" when it says nothing of a failure.
std::string json_failure(const std::string& json_path) {
  auto text = read_file(json_path);
  if (!text) return "cannot read " + json_path;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return "the result file " + json_path + " is not JSON";
  const auto it = j.find("status");
  if (it == j.end() || !it->is_string()) return {};
  std::string s = it->get<std::string>();
  if (s == "ok") return {};
  // One line of the message's words.
  std::string line;
  bool blank = true;
  for (char c : s) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space) {
      if (!blank) line += ' ';
      blank = true;
    } else {
      line += c;
      blank = false;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "failed" : line;
}

}  // namespace

std::string point_folder(const std::string& dir, int index) {
  return (fs::path(dir) / "points" / point_name(index)).string();
}

PointOutcome read_point_outcome(const std::string& dir, int index) {
  PointOutcome o;
  const fs::path folder = point_folder(dir, index);
  auto text = read_file((folder / kOutcome).string());
  if (!text) return o;
  std::istringstream in(*text);
  std::string state, message;
  std::getline(in, state);
  std::getline(in, message);
  if (state == "ok") {
    o.base = result_base(folder);
    if (o.base.empty()) {
      o.state = PointState::Failed;
      o.message = "no result file in " + folder.string();
      return o;
    }
    o.state = PointState::Ok;
  } else {
    o.state = PointState::Failed;
    o.message = message.empty() ? "failed" : message;
  }
  return o;
}

namespace {

// talvo's run of the point in the folder part (its log and its results
// there) and what it came to.
PointOutcome talvo_run(const std::string& dir, const SweepPoint& point, const std::string& talvo,
                       const fs::path& part) {
  PointOutcome o;
  const std::string name = point_name(point.index);
  // Paths relative to the sweep folder, in which talvo runs (the deck
  // names its measured-data file there).
  const std::string rel_part = "points/" + name + ".part";
  ProcessOptions po;
  po.cwd = dir;
  po.output_file = (part / kLog).string();
  const auto r = run_process({talvo, "--quiet", "--csv", "-o", rel_part, point.deck}, po);
  const std::string base = result_base(part);
  if (!r.started) {
    o.state = PointState::Failed;
    o.message = r.error;
  } else if (r.signal != 0) {
    // A crash: whatever it wrote before is not a result.
    o.state = PointState::Failed;
    o.message = "talvo was " + signal_text(r.signal);
  } else if (r.exit_code != 0 || base.empty() || !fs::exists(base + ".events.csv")) {
    o.state = PointState::Failed;
    std::string why = base.empty() ? std::string() : json_failure(base + ".json");
    if (why.empty()) why = last_line(read_file((part / kLog).string()).value_or(""));
    if (why.empty()) why = "talvo ended with status " + std::to_string(r.exit_code) + " and no results";
    o.message = why;
  } else {
    const std::string why = json_failure(base + ".json");
    o.state = why.empty() ? PointState::Ok : PointState::Failed;
    o.message = why;
  }
  return o;
}

}  // namespace

PointOutcome run_point(const std::string& dir, const SweepPoint& point, const std::string& talvo,
                       bool& skipped) {
  skipped = false;
  // Only the holder of the point's lock touches its folders: a point that
  // another process computes (a second runner, or a job of an earlier run
  // that was stopped) is left to it.
  FileLock lock;
  std::string lock_error;
  const auto taken = lock.take(point_lock_path(dir, point.index), lock_error);
  if (taken != FileLock::Result::Taken) {
    PointOutcome busy;
    busy.state = PointState::Busy;
    busy.message = taken == FileLock::Result::Busy
                       ? "being computed by another process, left to it"
                       : lock_error;
    std::printf("point %d: %s\n", point.index, busy.message.c_str());
    std::fflush(stdout);
    return busy;
  }
  PointOutcome done = read_point_outcome(dir, point.index);
  if (done.state == PointState::Ok) {
    skipped = true;
    std::printf("point %d: complete, skipped\n", point.index);
    std::fflush(stdout);
    return done;
  }
  const fs::path final_folder = point_folder(dir, point.index);
  const fs::path part = final_folder.string() + ".part";
  std::error_code ec;
  fs::remove_all(part, ec);
  fs::create_directories(part, ec);
  PointOutcome o;
  if (ec) {
    o.state = PointState::Failed;
    o.message = "cannot create " + part.string() + ": " + ec.message();
  } else {
    o = talvo_run(dir, point, talvo, part);
    std::string outcome = o.state == PointState::Ok ? "ok\n" : "failed\n";
    for (char c : o.message) outcome += (c == '\n' || c == '\r') ? ' ' : c;
    outcome += "\n";
    fs::remove_all(final_folder, ec);
    std::string why;
    if (!write_file_atomically((part / kOutcome).string(), outcome, &why)) {
      o.state = PointState::Failed;
      o.message = why;
    } else {
      fs::rename(part, final_folder, ec);
      if (ec) {
        o.state = PointState::Failed;
        o.message = "cannot rename " + part.string() + ": " + ec.message();
      }
    }
    if (o.state == PointState::Ok) o.base = result_base(final_folder);
  }
  if (o.state == PointState::Ok) {
    std::printf("point %d: ok\n", point.index);
  } else {
    std::printf("point %d: failed: %s\n", point.index, o.message.c_str());
  }
  std::fflush(stdout);
  return o;
}

}  // namespace talvo::sweep
