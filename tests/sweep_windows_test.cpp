// Event-free psi windows: cases worked out by hand (one of them from the
// listings of two single GaAs 2 0 0 runs), the wrap at the end of a full
// circle, and every window of the map command checked against the merged
// events it was read from.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "planning/event_map.h"
#include "planning/event_windows.h"
#include "sweep_support.h"

namespace {

using talvo::sweep::MapEvent;
using talvo::sweep::PsiWindow;
using talvo::sweep::WindowRequest;
using namespace talvo::testing;

// Checks windows against the events, independently of how they were found:
// each is wide enough, no event above the threshold comes within its
// margin of it (on the circle at any turn), each end is an end of the range
// or touches an event's margin, and the list runs from the widest down.
void verify_windows(const std::vector<MapEvent>& events, const WindowRequest& r,
                    const std::vector<PsiWindow>& windows) {
  const bool circle = talvo::sweep::full_circle(r);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const PsiWindow& w = windows[i];
    SCOPED_TRACE("window " + std::to_string(w.from) + " .. " + std::to_string(w.to));
    EXPECT_GE(w.width(), r.min_width);
    EXPECT_LT(w.from, w.to);
    if (i > 0) {
      EXPECT_GE(windows[i - 1].width(), w.width());
    }
    bool from_touches = w.from == r.psi_from;
    bool to_touches = w.to == r.psi_to || (circle && w.to == r.psi_from + 360.0);
    for (const auto& e : events) {
      if (!(e.intensity > r.threshold)) continue;
      const double m = r.margin >= 0 ? r.margin : 0.5 * e.fwhm;
      for (int turn = circle ? -2 : 0; turn <= (circle ? 2 : 0); ++turn) {
        const double psi = e.psi + 360.0 * turn;
        const double gap = psi < w.from ? w.from - psi : (psi > w.to ? psi - w.to : -1.0);
        EXPECT_GE(gap, m - 1e-9) << "event at psi " << e.psi << " with margin " << m;
        if (std::fabs(w.from - (psi + m)) < 1e-9) from_touches = true;
        if (std::fabs(w.to - (psi - m)) < 1e-9) to_touches = true;
      }
    }
    EXPECT_TRUE(from_touches) << "the window could start further down";
    EXPECT_TRUE(to_touches) << "the window could end further up";
  }
}

struct WindowCase {
  const char* name;
  WindowRequest request;
  std::vector<MapEvent> events;
  std::vector<PsiWindow> expected;   // widest first
};

// Events as (y, psi, fwhm, intensity).
const std::vector<WindowCase> kCases = {
    {"no events: the whole range", {-45, -30, 0, 0.5, -1}, {}, {{-45, -30}}},
    {"half widths as margins, one energy",
     {-10, 10, 0, 0, -1},
     {{1, -5, 2, 3}, {1, 4, 1, 3}},
     // blocked [-6,-4] and [3.5,4.5]
     {{-4, 3.5}, {4.5, 10}, {-10, -6}}},
    {"union over energies, threshold and min width",
     {0, 20, 1.0, 3, 0.5},
     {{10.0, 5, 0.1, 2}, {10.1, 6, 0.1, 2}, {10.1, 12, 0.1, 0.9}, {10.2, 15, 0.1, 5}},
     // blocked [4.5,5.5], [5.5,6.5], [14.5,15.5]; the event at 12 is below the threshold
     {{6.5, 14.5}, {0, 4.5}, {15.5, 20}}},
    {"full circle 0..360 joins the windows across 360",
     {0, 360, 0, 0, -1},
     {{1, 30, 2, 1}, {1, 200, 2, 1}, {1, 350, 4, 1}},
     // blocked [29,31], [199,201], [348,352]: 352 .. 360 and 0 .. 29 are one window
     {{31, 199}, {201, 348}, {352, 389}}},
    {"full circle -180..180 with an event across the end",
     {-180, 180, 0, 0, -1},
     {{1, 179.5, 2, 1}},
     // blocked [178.5, 180] and [-180, -179.5]
     {{-179.5, 178.5}}},
    {"margins that close every gap", {0, 10, 0, 0, 3}, {{1, 2, 0.1, 1}, {1, 7, 0.1, 1}}, {}},
};

TEST(SweepWindows, HandWorkedCases) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = talvo::sweep::event_free_windows(c.events, c.request);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].from, c.expected[i].from, 1e-9);
      EXPECT_NEAR(got[i].to, c.expected[i].to, 1e-9);
    }
    verify_windows(c.events, c.request, got);
  }
}

// GaAs 2 0 0 at 1.0 and 0.98 Angstrom, psi -45 .. -30: the events of the
// two listings above an intensity of 1 (the larger of Italvo and Iaufhe),
// each blocking psi +- FWHM/2:
//   1.0 A:  -42.046 (.029) -41.357 (.017) -40.115 (.024) -37.451 (.026)
//           -34.956 (.045) -33.253 (.019) -32.424 (.045)
//   0.98 A: -41.432 (.017) -41.345 (.029) -39.646 (.024) -36.872 (.026)
//           -33.734 (.044) -33.646 (.044) -32.941 (.019)
// Gaps of at least 0.5 degrees between the blocked intervals, widest first.
TEST(SweepWindows, GaAs200FromTwoListings) {
  TempFolder dir("map");
  fs::copy(kSweepFixtures / "gaas200_map", dir.path(), fs::copy_options::recursive);
  const auto run = run_sweep({"map", dir.path().string(), "--threshold", "1", "--min-width", "0.5",
                              "--pdf", "--png"},
                             dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Rounded inward to thousandths.
  const std::vector<std::vector<std::string>> expected = {
      {"-45.000", "-42.061", "2.939"},   // -45 .. -42.046 - .0145 = -42.0605
      {"-32.401", "-30.000", "2.401"},   // -32.424 + .0225 = -32.4015 .. -30
      {"-39.634", "-37.464", "2.170"},   // -39.646 + .012 .. -37.451 - .013
      {"-36.859", "-34.979", "1.880"},   // -36.872 + .013 .. -34.956 - .0225 = -34.9785
      {"-41.330", "-40.127", "1.203"},   // -41.345 + .0145 = -41.3305 .. -40.115 - .012
      {"-34.933", "-33.756", "1.177"},   // -34.956 + .0225 = -34.9335 .. -33.734 - .022
      {"-42.031", "-41.441", "0.590"},   // -42.046 + .0145 = -42.0315 .. -41.432 - .0085 = -41.4405
      {"-37.438", "-36.885", "0.553"},   // -37.451 + .013 .. -36.872 - .013
  };
  const auto table = read_table(dir.path() / "windows.csv");
  EXPECT_EQ(table.header, (std::vector<std::string>{"psi_from", "psi_to", "width"}));
  EXPECT_EQ(table.rows, expected);
  EXPECT_NE(run.output.find("   -45.000   -42.061     2.939"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::file_size(dir.path() / "map.ps") > 1000);
  for (const auto& [file, magic] : {std::pair{"map.pdf", "%PDF"}, std::pair{"map.png", "\x89PNG"}}) {
    EXPECT_EQ(talvo::sweep::read_file((dir.path() / file).string()).value_or("").substr(0, 4), magic)
        << file;
  }

  // Every window against the merged events, read back independently.
  std::string error;
  auto map = talvo::sweep::load_sweep_map(dir.path().string(), false, error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->events.size(), 29u);
  WindowRequest r{map->psi_from, map->psi_to, 1, 0.5, -1};
  verify_windows(map->events, r, talvo::sweep::event_free_windows(map->events, r));
}

// The whole text of a gzip file.
std::string gunzip(const fs::path& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  int n = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

// The windows table of the manual's example, as rows of text.
std::vector<std::vector<std::string>> manual_windows() {
  std::ifstream in(fs::path(TALVO_SOURCE_DIR) / "docs" / "talvo-sweep.md");
  std::vector<std::vector<std::string>> rows;
  const std::regex row(R"(^\| (-?[0-9.]+) \| (-?[0-9.]+) \| ([0-9.]+) \|$)");
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("<!-- windows:", 0) == 0) inside = true;
    if (line.rfind("<!-- end of windows", 0) == 0) break;
    std::smatch m;
    if (inside && std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[3]});
  }
  return rows;
}

// The manual's example: 100 energies of GaAs 2 0 0 across 10.3 - 10.4 keV.
// Its table is what the map command finds in the merged events, and every
// window of it holds against those events.
TEST(SweepWindows, ManualTableHoldsAgainstTheMergedEventsOfItsSweep) {
  TempFolder dir("edge");
  fs::copy(kSweepFixtures / "gaas200_edge", dir.path(), fs::copy_options::recursive);
  const std::string events = gunzip(dir.path() / "events.csv.gz");
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(talvo::sweep::write_file_atomically((dir.path() / "events.csv").string(), events));
  const auto run = run_sweep({"map", dir.path().string(), "--min-width", "0.5"}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto table = read_table(dir.path() / "windows.csv");
  const auto manual = manual_windows();
  EXPECT_EQ(manual.size(), 13u);
  EXPECT_EQ(table.rows, manual);

  std::string error;
  auto map = talvo::sweep::load_sweep_map(dir.path().string(), false, error);
  ASSERT_TRUE(map) << error;
  EXPECT_EQ(map->events.size(), 12494u);
  WindowRequest r{map->psi_from, map->psi_to, 0, 0.5, -1};
  const auto windows = talvo::sweep::event_free_windows(map->events, r);
  verify_windows(map->events, r, windows);
  // The printed table rounds the windows found inward to 3 decimals.
  ASSERT_EQ(windows.size(), manual.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const double from = std::stod(manual[i][0]), to = std::stod(manual[i][1]);
    EXPECT_GE(from, windows[i].from - 1e-9);
    EXPECT_LT(from, windows[i].from + 0.001);
    EXPECT_LE(to, windows[i].to + 1e-9);
    EXPECT_GT(to, windows[i].to - 0.001);
  }
}

TEST(SweepWindows, MapRefusesSweepsOfSeveralPrimaries) {
  TempFolder dir("map2");
  fs::copy(kSweepFixtures / "gaas200_map", dir.path(), fs::copy_options::recursive);
  std::string manifest = talvo::sweep::read_file((dir.path() / "manifest.csv").string()).value();
  manifest.replace(manifest.rfind("2,0,0"), 5, "4,0,0");
  ASSERT_TRUE(talvo::sweep::write_file_atomically((dir.path() / "manifest.csv").string(), manifest));
  const auto run = run_sweep({"map", dir.path().string()}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("talvo-sweep: the map shows a sweep of one primary"), std::string::npos)
      << run.output;
}

}  // namespace

// A sweep with points that failed or never ran: the merged events hold
// nothing of their energies, so the map and its windows are refused, the
// energies without results are named, and the status is 1.  Every point
// failed left no events at all: the whole psi range would have looked free.
TEST(SweepWindows, MapRefusesIncompleteSweepsNamingTheEnergies) {
  struct Case {
    const char* name;
    std::string points_csv;   // replaces the fixture's points.csv
    bool no_events;           // events.csv holds its header only
    const char* named;        // in the message
  };
  const std::string head =
      "point,energy,wavelength,h,k,l,status,message,primary_intensity,calculated_min_psi,"
      "calculated_min_intensity,calculated_max_psi,calculated_max_intensity,events_found,"
      "events_listed\n";
  const std::vector<Case> cases = {
      {"one failed", head + "1,12.39842,1,2,0,0,ok,,,,,,,,\n2,12.651449,0.98,2,0,0,failed,boom,,,,,,,\n",
       false, "1 of 2 points have no results (keV: 12.651449)"},
      {"one missing", head + "1,12.39842,1,2,0,0,missing,,,,,,,,\n2,12.651449,0.98,2,0,0,ok,,,,,,,,\n",
       false, "1 of 2 points have no results (keV: 12.39842)"},
      {"a point not in the table", head + "2,12.651449,0.98,2,0,0,ok,,,,,,,,\n", false,
       "1 of 2 points have no results (keV: 12.39842)"},
      {"every point failed",
       head + "1,12.39842,1,2,0,0,failed,x,,,,,,,\n2,12.651449,0.98,2,0,0,failed,x,,,,,,,\n", true,
       "2 of 2 points have no results (keV: 12.39842, 12.651449)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir("incomplete");
    fs::copy(kSweepFixtures / "gaas200_map", dir.path(), fs::copy_options::recursive);
    ASSERT_TRUE(talvo::sweep::write_file_atomically((dir.path() / "points.csv").string(), c.points_csv));
    if (c.no_events) {
      const auto events = read_table(dir.path() / "events.csv");
      talvo::sweep::CsvTable header_only;
      header_only.header = events.header;
      ASSERT_TRUE(talvo::sweep::write_file_atomically((dir.path() / "events.csv").string(),
                                                      talvo::sweep::csv_text(header_only)));
    }
    const auto run = run_sweep({"map", dir.path().string()}, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(std::string("talvo-sweep: the sweep in ") + dir.path().string() +
                              " is incomplete: " + c.named),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("psi_from"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir.path() / "windows.csv"));
    EXPECT_FALSE(fs::exists(dir.path() / "map.ps"));
  }
  // Not merged yet: said so.
  TempFolder dir("unmerged");
  fs::copy(kSweepFixtures / "gaas200_map", dir.path(), fs::copy_options::recursive);
  fs::remove(dir.path() / "points.csv");
  const auto run = run_sweep({"map", dir.path().string()}, dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("no points.csv in"), std::string::npos) << run.output;
}

namespace {

// The map of the GaAs fixture written to a file: 0 when complete, else the
// error number that kept it from being written.
TEST(SweepWindows, MapPageIsCompleteOrNotWrittenWithItsCause) {
  TempFolder dir("map-page");
  fs::copy(kSweepFixtures / "gaas200_map", dir.path(), fs::copy_options::recursive);
  std::string error;
  auto map = talvo::sweep::load_sweep_map(dir.path().string(), false, error);
  ASSERT_TRUE(map) << error;
  WindowRequest r{map->psi_from, map->psi_to, 1, 0.5, -1};
  const auto windows = talvo::sweep::event_free_windows(map->events, r);
  // A full device: every write fails, and the caller hears why.
  EXPECT_EQ(talvo::sweep::write_map_postscript("/dev/full", *map, windows, r), ENOSPC);
  // A file: complete under its name, ending with the page, and nothing else
  // left in the folder.
  const fs::path page = dir.path() / "page.ps";
  ASSERT_EQ(talvo::sweep::write_map_postscript(page.string(), *map, windows, r), 0);
  const std::string text = talvo::sweep::read_file(page.string()).value_or("");
  EXPECT_EQ(text.rfind("%!", 0), 0u);
  EXPECT_NE(text.find("showpage"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".talvo-"), std::string::npos) << e.path();
  }
}

}  // namespace
