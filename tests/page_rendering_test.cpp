// Every kind of page the programs write, drawn by Ghostscript to its end
// with no error: the psi-scan plot of a run (with and without a measured
// scan), the peak page (labelled features; strong features no event
// explains, framed, with a fit and a refinement that cannot be trusted),
// the event map of a sweep, the map of a plan with its windows and a
// glitch spectrum; each as the program writes it (PostScript) and as the
// PDF and PNG it converts it to.  The pictures stay in the folder of
// testing::picture_dir() for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "tests/ghostscript.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"
#include "tests/sweep_support.h"
#include "tests/turned_scan_fixture.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::Scratch;
using testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// The share of dark pixels (below half brightness) of a PNG file; -1 where
// it cannot be read.
double ink_of(const fs::path& png) {
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(stbi_load(png.c_str(), &width, &height, &channels, 3),
                                                         stbi_image_free);
  if (!pixels || width <= 0 || height <= 0) return -1;
  long dark = 0;
  const long all = static_cast<long>(width) * height;
  for (long i = 0; i < all; ++i) {
    const unsigned char* p = pixels.get() + 3 * i;
    if (p[0] + p[1] + p[2] < 3 * 128) ++dark;
  }
  return static_cast<double>(dark) / static_cast<double>(all);
}

// Ghostscript draws the file to its end without a word, and the picture
// holds a drawing.
void expect_drawn(const fs::path& file, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(fs::exists(file)) << file;
  const fs::path png = testing::picture_dir() / (name + ".png");
  fs::remove(png);
  const testing::Rendering r = testing::render_png(file, png);
  EXPECT_EQ(r.status, 0) << r.messages;
  EXPECT_EQ(r.messages.find("Error"), std::string::npos) << r.messages;
  EXPECT_GT(ink_of(png), 0.002) << png;
}

// A page as written and as converted: the PostScript draws every line from
// a current point and renders; the PDF is one and renders; the PNG is a
// picture with a drawing on it.
void expect_page(const fs::path& ps, const std::string& name, bool converted = true) {
  SCOPED_TRACE(ps.string());
  const std::string text = slurp_file(ps);
  ASSERT_EQ(text.rfind("%!", 0), 0u) << ps;
  EXPECT_EQ(testing::line_from_no_point(text), 0u);
  expect_drawn(ps, name);
  if (!converted) return;
  fs::path pdf = ps, png = ps;
  pdf.replace_extension(".pdf");
  png.replace_extension(".png");
  EXPECT_EQ(slurp_file(pdf).rfind("%PDF-", 0), 0u) << pdf;
  expect_drawn(pdf, name + "_pdf");
  EXPECT_GT(ink_of(png), 0.002) << png;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// talvo's pages: the psi-scan plot with and without a measured scan, and
// the peak page of a scan that the calculation explains (labels, a
// trusted refinement) and of one it does not (framed features, a fit and
// a refinement that cannot be trusted, said in red).
TEST(EveryPage, RunPlotsAndPeakPagesRender) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  Scratch s;
  for (const char* f : {"gaas200_sync_scan.deck", "gaas200_sync_scan.dat", "gaas200_sync.deck"}) {
    fs::copy_file(kExamples / f, s.dir / f);
  }
  const std::string turned = testing::write_turned_gaas113_scan(s.dir);
  for (const std::string base : {"gaas200_sync_scan", "gaas200_sync", turned.c_str()}) {
    const auto r = run_program(TALVO_BINARY, {"-q", "--csv", "--pdf", "--png", "--refine", "offset,cell", base + ".deck"},
                               s.dir);
    ASSERT_EQ(r.status, 0) << base << ": " << r.err;
  }
  expect_page(s.dir / "gaas200_sync_scan.ps", "run_measured");
  expect_page(s.dir / "gaas200_sync.ps", "run_calculated");
  expect_page(s.dir / (turned + ".ps"), "run_turned");
  expect_page(s.dir / "gaas200_sync_scan.peaks.ps", "peaks_example");
  expect_page(s.dir / (turned + ".peaks.ps"), "peaks_turned");

  // The page of the turned scan shows what it is made for: a frame of its
  // own and two around each strong unexplained feature's "?", and the red
  // sentences of the fit and of the refinement.
  const std::string page = slurp_file(s.dir / (turned + ".peaks.ps"));
  const std::string json = slurp_file(s.dir / (turned + ".json"));
  const std::size_t at = json.find("\"unexplained_strong\":{\"count\":");
  ASSERT_NE(at, std::string::npos) << json;
  const int strong = std::stoi(json.substr(at + 30));
  EXPECT_GE(strong, 1) << json;
  EXPECT_EQ(count_of(page, "newpath"), 1u + 2u * static_cast<unsigned>(strong));
  EXPECT_NE(page.find("(The fit cannot be trusted: "), std::string::npos);
  // The page gives the count of the report's doubts (a wild fit of few
  // points: how many depends on where it wandered, the count must agree).
  const std::string report = slurp_file(s.dir / (turned + ".peaks.txt"));
  const std::size_t doubts_at = report.find(" The refined values cannot be trusted:\n");
  ASSERT_NE(doubts_at, std::string::npos) << report;
  std::istringstream doubt_lines(report.substr(doubts_at));
  std::string line;
  std::getline(doubt_lines, line);
  int doubts = 0;
  while (std::getline(doubt_lines, line) && line.rfind("   ", 0) == 0) ++doubts;
  EXPECT_GE(doubts, 2) << report;
  EXPECT_NE(page.find("\n(The refined values cannot be trusted (" + std::to_string(doubts) +
                      " doubts, see the report).) s\n"),
            std::string::npos)
      << page.substr(page.find("(The fit cannot"), 600);
  EXPECT_EQ(slurp_file(s.dir / "gaas200_sync_scan.peaks.ps").find("cannot be trusted"), std::string::npos);
}

// talvo --dynamical's page: the dynamical psi-scan of Si 2 2 2 about the
// event of -1 -1 1 beside the mosaic model's scan, as PostScript, PDF and
// PNG; the strongest point is labelled with its secondary beam, and the key
// gives the factor the mosaic model's scan is drawn with.
TEST(EveryPage, DynamicalPageRenders) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  Scratch s;
  std::string deck = slurp_file(kExamples / "si222_cu.deck");
  deck.replace(deck.find("-30. 30. 20."), 12, "-29.95 -29.85 200.");
  std::ofstream(s.dir / "si222_cu.deck") << deck;
  const auto r = run_program(TALVO_BINARY, {"-q", "--dynamical", "--pdf", "--png", "si222_cu.deck"}, s.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_page(s.dir / "si222_cu.dynamical.ps", "dynamical_si222");
  const std::string page = slurp_file(s.dir / "si222_cu.dynamical.ps");
  EXPECT_NE(page.find("(-1 -1 1) s"), std::string::npos);
  EXPECT_NE(page.find("(times "), std::string::npos);
  EXPECT_NE(page.find("(entrance surface (2 2 2), symmetric Bragg case; a semi-infinite crystal) s"),
            std::string::npos);
}

// talvo --dynamical's page of a deck with a measured scan (the CAD-4 scan
// of Si 2 2 2 about the event of 1 1 -1): the curve averaged over the beam
// and the measured scan drawn over it, each named in the key with the
// measured scan's offset and factor.
TEST(EveryPage, DynamicalPageWithAMeasuredScanRenders) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  Scratch s;
  std::string deck = slurp_file(kExamples / "si222_cu_cad4.deck");
  deck.replace(deck.find("-30. 30. 20."), 12, "6.7 7.7 20.");
  std::ofstream(s.dir / "si222_cu_cad4.deck") << deck;
  fs::copy_file(kExamples / "si222_cu_cad4.dat", s.dir / "si222_cu_cad4.dat");
  const auto r = run_program(TALVO_BINARY, {"-q", "--no-peaks", "--dynamical", "--pdf", "--png", "si222_cu_cad4.deck"},
                             s.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  expect_page(s.dir / "si222_cu_cad4.dynamical.ps", "dynamical_measured");
  const std::string page = slurp_file(s.dir / "si222_cu_cad4.dynamical.ps");
  EXPECT_NE(page.find("(averaged over) s"), std::string::npos);
  EXPECT_NE(page.find("(measured,) s"), std::string::npos);
  EXPECT_NE(page.find("(I - "), std::string::npos);
  EXPECT_NE(page.find(" 0.8 0 0.6 setrgbcolor"), std::string::npos);
}

// talvo-sweep's pages: the event map of a sweep of runs, and the map of a
// plan with its event-free windows and a glitch spectrum.
TEST(EveryPage, SweepAndPlanPagesRender) {
  if (!testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  if (!testing::talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  testing::TempFolder dir("every_page");
  const std::string deck = (kExamples / "gaas200_sync.deck").string();
  const fs::path sweep = dir.path() / "sweep", plan = dir.path() / "plan";
  const auto run = testing::run_sweep({"run", deck, "--out", sweep.string(), "--energy", "10.3,10.31,10.32,10.33",
                                       "--drumin", "deck", "--jobs", "2"},
                                      dir.path() / "run.log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto map = testing::run_sweep({"map", sweep.string(), "--min-width", "0.5", "--pdf", "--png"},
                                      dir.path() / "map.log");
  ASSERT_EQ(map.exit_code, 0) << map.output;
  expect_page(sweep / "map.ps", "sweep_map");

  const auto planned = testing::run_sweep({"plan", deck, "--energy", "10.300:10.315:0.005", "--psi", "-30", "30",
                                           "--out", plan.string(), "--at-psi", "0", "--pdf", "--png"},
                                          dir.path() / "plan.log");
  ASSERT_EQ(planned.exit_code, 0) << planned.output;
  EXPECT_FALSE(testing::read_table(plan / "windows.csv").rows.empty()) << "a plan map without windows";
  expect_page(plan / "map.ps", "plan_map");
  expect_page(plan / "glitches_0.ps", "glitch_spectrum");
}

}  // namespace
}  // namespace talvo
