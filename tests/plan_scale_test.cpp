// The grey scale of a plan's map: relative to the primary where it is
// strong, absolute (counts per second, logarithmic from a floor) where it
// is weak or forbidden, decided once per plan by the windows' own bound;
// f' and f'' of each energy in dispersion.csv and the edges they jump at
// marked on the page.  The forbidden case is zinc oxide 0 0 1 across the
// Zn K edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "planning/plan_html.h"
#include "planning/plan_map.h"
#include "tests/ghostscript.h"
#include "tests/run_program.h"
#include "tests/sweep_support.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using namespace talvo::testing;
using sweep::MapScale;

const fs::path kSource(TALVO_SOURCE_DIR);

TEST(PlanScale, AutoDecidesByTheWeakestPrimaryUnderTheWindowsBound) {
  // The windows' bound: 1 % of the primary, or 0.1 cps where that is less,
  // so a primary under 10 cps is weak.
  const sweep::DeviationRequest q;
  struct Case {
    MapScale scale;
    std::vector<double> primary;
    bool absolute;
  } cases[] = {
      {MapScale::Auto, {250, 400, 120}, false},
      {MapScale::Auto, {250, 0, 120}, true},      // forbidden at one energy
      {MapScale::Auto, {9.9, 11, 12}, true},      // weak at the first
      {MapScale::Auto, {10.1, 11, 12}, false},
      {MapScale::Auto, {}, false},
      {MapScale::Relative, {0, 0}, false},        // as asked
      {MapScale::Absolute, {250, 400}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary.empty() ? -1.0 : c.primary[0]);
    EXPECT_EQ(sweep::map_is_absolute(c.scale, c.primary, q), c.absolute);
  }
  sweep::DeviationRequest loose;
  loose.abs_tolerance = 20;   // 12 cps is weak under a bound of 20 cps
  EXPECT_TRUE(sweep::map_is_absolute(MapScale::Auto, {250, 12}, loose));
}

TEST(PlanScale, AbsoluteScaleIsFourDecadesUpToThePowerOfTenAboveTheLargest) {
  sweep::PlanPage page;
  page.energies = {9.6, 9.7};
  page.intensity = {{0, 2345, 3}, {1, 0, 0}};
  page.primary_intensity = {0, 0};
  const sweep::AbsoluteScale a = sweep::absolute_scale(page);
  EXPECT_DOUBLE_EQ(a.top, 1e4);
  EXPECT_DOUBLE_EQ(a.floor, 1.0);
  // level = log10(I / floor) / 4
  EXPECT_DOUBLE_EQ(sweep::absolute_level(0, a), 0);
  EXPECT_DOUBLE_EQ(sweep::absolute_level(0.5, a), 0);   // below the floor: white
  EXPECT_DOUBLE_EQ(sweep::absolute_level(10, a), 0.25);
  EXPECT_NEAR(sweep::absolute_level(2345, a), std::log10(2345.0) / 4, 1e-12);
  EXPECT_DOUBLE_EQ(sweep::absolute_level(1e4, a), 1);

  // The cells of an absolute map: the strongest value each covers, so a
  // narrow event stays in a cell of many psi steps.
  page.psi = {0, 1, 2};
  page.absolute = a;
  const std::vector<double> cells = sweep::map_cells(page, 1, 2);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_NEAR(cells[0], std::log10(2345.0) / 4, 1e-12);
  EXPECT_DOUBLE_EQ(cells[1], 0);
}

TEST(PlanScale, AnEdgeIsWhereFppJumpsBetweenNeighbouringEnergies) {
  const std::vector<double> e = {9.657, 9.658, 9.659, 9.66};
  struct Case {
    std::vector<std::vector<double>> fpp;   // per energy: Zn, O
    std::size_t edges;
  } cases[] = {
      {{{0.49, 0.02}, {0.49, 0.02}, {3.9, 0.02}, {3.9, 0.02}}, 1},   // the Zn K edge
      {{{0.49, 0.02}, {0.7, 0.02}, {0.95, 0.02}, {1.2, 0.02}}, 0},   // a steady rise
      {{{0.01, 0.02}, {0.03, 0.02}, {0.2, 0.02}, {0.3, 0.02}}, 0},   // a small f'' tripled
      {{{3.9, 0.02}, {0.49, 0.02}, {0.49, 0.02}, {0.49, 0.02}}, 0},  // a fall is no edge
  };
  for (const Case& c : cases) {
    const auto edges = sweep::edge_jumps(e, {"Zn", "O"}, c.fpp);
    ASSERT_EQ(edges.size(), c.edges);
    if (c.edges == 0) continue;
    EXPECT_EQ(edges[0].type, "Zn");
    EXPECT_DOUBLE_EQ(edges[0].below, 9.658);
    EXPECT_DOUBLE_EQ(edges[0].above, 9.659);
  }
}

// The image of the map on the page rendered at 72 dpi on A4, as the page
// places it ("TX TY translate 90 rotate", then the image's "gsave X Y
// translate W H scale"): its distinct grey levels, the window hatching
// (green) left out.
std::set<int> map_grey_levels(const fs::path& ps, const fs::path& png) {
  const std::string text = slurp_file(ps);
  std::istringstream in(text);
  double tx = 0, ty = 0, x = 0, y = 0, w = 0, h = 0;
  bool page = false, image = false;
  for (std::string line; std::getline(in, line) && !image;) {
    char a[16];
    if (!page && std::sscanf(line.c_str(), "%lf %lf translate 90 rotate", &tx, &ty) == 2) page = true;
    if (std::sscanf(line.c_str(), "gsave %lf %lf translate %lf %lf %15s", &x, &y, &w, &h, a) == 5 &&
        std::string(a) == "scale")
      image = true;
  }
  if (!page || !image) return {};
  if (testing::render_png(ps, png).status != 0) return {};
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(png.c_str(), &width, &height, &channels, 3),
                                                         stbi_image_free);
  if (!pixels) return {};
  // Page (x, y) lies at device (tx - y, ty + x), rows counted from the top;
  // two points in from each side of the image.
  std::set<int> levels;
  for (int col = static_cast<int>(tx - (y + h)) + 2; col < static_cast<int>(tx - y) - 2; ++col) {
    for (int row = height - static_cast<int>(ty + x + w) + 2; row < height - static_cast<int>(ty + x) - 2; ++row) {
      if (col < 0 || row < 0 || col >= width || row >= height) continue;
      const unsigned char* p = pixels.get() + 3 * (static_cast<long>(row) * width + col);
      if (p[0] == p[1] && p[1] == p[2]) levels.insert(p[0]);
    }
  }
  return levels;
}

// Zinc oxide 0 0 1 is forbidden (the 6_3 screw axis): its intensity is 0
// at every energy, and a map over it would be one colour.
TEST(PlanScale, ForbiddenPrimaryAcrossTheZincEdgeShowsItsEventsAbsolute) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  TempFolder dir("plan_scale_zno");
  const fs::path deck = dir.path() / "zno.deck";
  const auto made = run_program(TALVO_DECK_BINARY,
                                {(kSource / "tests/fixtures/structures/zinc_oxide.cif").string(), "--primary", "0",
                                 "0", "1", "--energy", "9.6", "--psi", "-60", "60", "-o", deck.string()},
                                dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path plan = dir.path() / "plan", relative = dir.path() / "relative";
  auto run = run_sweep({"plan", deck.string(), "--energy", "9.65:9.668:0.002", "--out", plan.string()},
                       dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("\ntalvo-sweep: map on the absolute scale, the primary being weak: 0 cps at 9.65 keV "
                            "(1 % of it < 0.1 cps)\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\ntalvo-sweep: f'' of Zn jumps between 9.658 and 9.66 keV (the free-atom edge); "
                            "measured f' and f'' there: --dispersion FILE\n"),
            std::string::npos)
      << run.output;

  // primary.csv as before: the forbidden reflection's intensity is 0.
  const auto primary = read_table(plan / "primary.csv");
  EXPECT_EQ(primary.header, (std::vector<std::string>{"energy", "wavelength", "fcalc", "phase", "intensity"}));
  for (const std::string& v : column(primary, "intensity")) EXPECT_EQ(v, "0");

  // f' and f'' of both types at each of the 10 energies; Zn's f'' jumps at
  // its K edge (9.6586 keV, Bearden & Burr 1967), between 9.658 and 9.660.
  const auto disp = read_table(plan / "dispersion.csv");
  EXPECT_EQ(disp.header, (std::vector<std::string>{"energy", "type", "fp", "fpp"}));
  ASSERT_EQ(disp.rows.size(), 20u);
  EXPECT_EQ(disp.rows[0][0], "9.65");
  EXPECT_EQ(disp.rows[0][1], "Zn");
  EXPECT_EQ(disp.rows[1][1], "O");
  EXPECT_LT(std::stod(disp.rows[8][3]), 1.0);    // Zn at 9.658: below the edge
  EXPECT_GT(std::stod(disp.rows[10][3]), 3.0);   // Zn at 9.66: above it

  const std::string page = slurp_file(plan / "map.ps");
  EXPECT_NE(page.find("\n(absolute scale, the primary being weak: 0 cps at 9.65 keV (1 % of it < 0.1 cps)) s\n"),
            std::string::npos);
  EXPECT_NE(page.find("(grey: the calculated intensity in counts per second, logarithmic from "),
            std::string::npos);
  EXPECT_NE(page.find("\n(red: the Zn edge, its f'' from 0.49 to 3.90 between 9.658 and 9.66 keV (free atom)) s\n"),
            std::string::npos);
  EXPECT_NE(page.find("(there: --dispersion FILE) s"), std::string::npos);

  // The map shows its events in many greys; the same plan on the relative
  // scale, over a primary of 0, is one colour.
  const auto levels = map_grey_levels(plan / "map.ps", dir.path() / "absolute.png");
  EXPECT_GE(levels.size(), 20u);
  run = run_sweep({"plan", deck.string(), "--energy", "9.65:9.668:0.002", "--out", relative.string(), "--scale",
                   "relative"},
                  dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto flat = map_grey_levels(relative / "map.ps", dir.path() / "relative.png");
  EXPECT_GE(flat.size(), 1u);
  EXPECT_LE(flat.size(), 2u);
  EXPECT_EQ(slurp_file(relative / "map.ps").find("absolute scale"), std::string::npos);
  // ... and both the plan and map of it, asked for that, say so.
  const std::string saturates =
      "\nwarning: a relative map (--scale relative) over a weak primary, 0 cps at 9.65 keV: its ratios saturate; "
      "--scale absolute or auto draws the calculated intensity itself\n";
  EXPECT_NE(run.output.find(saturates), std::string::npos) << run.output;
  run = run_sweep({"map", relative.string(), "--scale", "relative"}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(saturates), std::string::npos) << run.output;

  // The interactive page greys the same way and says why.
  run = run_sweep({"map", plan.string(), "--html"}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string html = slurp_file(plan / "map.html");
  EXPECT_NE(html.find("\"scale\":{\"kind\":\"absolute\",\"floor\":"), std::string::npos);
  EXPECT_NE(html.find(",\"reason\":\"absolute scale, the primary being weak: 0 cps at 9.65 keV (1 % of it \\u003c 0.1 cps)\"}"),
            std::string::npos);

  // map of the finished plan decides as the plan did and draws the same page.
  const std::string before = page;
  run = run_sweep({"map", plan.string()}, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(slurp_file(plan / "map.ps"), before);
}

// A strong primary (GaAs 2 0 0) keeps its relative map: auto and relative
// draw the same page.
TEST(PlanScale, StrongPrimaryKeepsItsRelativeMap) {
  TempFolder dir("plan_scale_gaas");
  const std::string deck = (kSource / "examples/gaas200_sync.deck").string();
  for (const char* scale : {"auto", "relative", "absolute"}) {
    const auto run = run_sweep({"plan", deck, "--energy", "10.30:10.31:0.002", "--psi", "20", "26", "--out",
                                (dir.path() / scale).string(), "--scale", scale},
                               dir.path() / "log");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("relative map"), std::string::npos) << run.output;   // a strong primary: no warning
  }
  const std::string page = slurp_file(dir.path() / "auto" / "map.ps");
  EXPECT_EQ(page, slurp_file(dir.path() / "relative" / "map.ps"));
  EXPECT_NE(page.find("(I / I(primary)) s"), std::string::npos);
  const std::string absolute = slurp_file(dir.path() / "absolute" / "map.ps");
  EXPECT_NE(absolute.find("\n(absolute scale as asked (--scale absolute)) s\n"), std::string::npos);
  EXPECT_NE(absolute.find("(I (cps)) s"), std::string::npos);
  sweep::PlanPage relative_page;
  EXPECT_NE(sweep::plan_page_data(relative_page, "psi_from,psi_to\n").find("\"scale\":{\"kind\":\"relative\"}"),
            std::string::npos);

  const auto run = run_sweep({"plan", deck, "--energy", "10.3", "--out", (dir.path() / "x").string(), "--scale",
                              "log"},
                             dir.path() / "log");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.output.substr(0, run.output.find('\n')), "talvo-sweep: --scale needs absolute, relative or auto");
}

// The absolute map of the weak primary and dispersion.csv of a plan in
// parts (three energies a part, some parts at a time) merge into the files
// of the plan in one process: each part keeps the largest intensity of
// every cell of the pages and f' and f'' of its energies.
TEST(PlanScale, AbsoluteMapAndDispersionOfAPlanInPartsAreThoseOfOneProcess) {
  TempFolder dir("plan_scale_parts");
  const fs::path deck = dir.path() / "zno.deck";
  const auto made = run_program(TALVO_DECK_BINARY,
                                {(kSource / "tests/fixtures/structures/zinc_oxide.cif").string(), "--primary", "0",
                                 "0", "1", "--energy", "9.6", "--psi", "-60", "60", "-o", deck.string()},
                                dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> plan = {"plan", deck.string(), "--energy", "9.65:9.668:0.002", "--html"};
  const fs::path one = dir.path() / "one", parts = dir.path() / "parts";
  auto args = plan;
  args.insert(args.end(), {"--out", one.string()});
  auto run = run_sweep(args, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  args = plan;
  args.insert(args.end(), {"--out", parts.string(), "--engine", "local", "--jobs", "2", "--chunk", "3"});
  run = run_sweep(args, dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(slurp_file(one / "map.ps").find("(absolute scale, the primary being weak: "), std::string::npos);
  for (const auto& e : fs::directory_iterator(one)) {
    const std::string name = e.path().filename().string();
    if (name == "sweep.lock") continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(parts / name));
    EXPECT_EQ(slurp_file(parts / name), slurp_file(e.path()));
  }
}

}  // namespace
}  // namespace talvo
