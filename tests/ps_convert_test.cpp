// PDF and PNG of the plot page through Ghostscript: the picture is the page
// as drawn (landscape, the title at the top left), not blank, and a missing
// Ghostscript is one line on standard error with the run ending normally.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <stb/stb_image.h>

#include "plot/ps_convert.h"
#include "tests/ghostscript.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";


struct Image {
  int width = 0, height = 0;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};
  // Share of dark pixels (below half brightness) in the box of fractions.
  double ink(double x0, double y0, double x1, double y1) const {
    long dark = 0, all = 0;
    for (int y = static_cast<int>(y0 * height); y < static_cast<int>(y1 * height); ++y) {
      for (int x = static_cast<int>(x0 * width); x < static_cast<int>(x1 * width); ++x) {
        const unsigned char* p = pixels.get() + 3 * (static_cast<long>(y) * width + x);
        ++all;
        if (p[0] + p[1] + p[2] < 3 * 128) ++dark;
      }
    }
    return all == 0 ? 0 : static_cast<double>(dark) / static_cast<double>(all);
  }
};

Image load_png(const fs::path& png) {
  Image im;
  int channels = 0;
  im.pixels.reset(stbi_load(png.c_str(), &im.width, &im.height, &channels, 3));
  return im;
}

TEST(PsConvert, PlotPageBecomesALandscapePdfAndPngTheRightWayUp) {
  if (!talvo::testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  Scratch work, out;
  fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
  const auto r = run_talvo({"--pdf", "--png", "-q", "-o", out.dir.string(), "si222_cu.deck"}, work.dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(fs::is_regular_file(out.dir / "si222_cu.ps"));
  const std::string pdf = slurp_file(out.dir / "si222_cu.pdf");
  ASSERT_GT(pdf.size(), 1000u);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");

  const Image im = load_png(out.dir / "si222_cu.png");
  ASSERT_NE(im.pixels, nullptr);
  // A4 landscape at 150 dpi: 297 mm x 210 mm.
  EXPECT_EQ(im.width, 1754);
  EXPECT_EQ(im.height, 1240);
  const double all = im.ink(0, 0, 1, 1);
  EXPECT_GT(all, 0.005);
  EXPECT_LT(all, 0.3);
  // The title runs along the top left; the psi axis labels along the bottom.
  EXPECT_GT(im.ink(0.05, 0.0, 0.5, 0.06), 0.01);
  EXPECT_LT(im.ink(0.5, 0.94, 0.95, 1.0), im.ink(0.05, 0.0, 0.5, 0.06));
  // The page's right margin holds the text column, the left the plot frame:
  // turned upside down, the title would stand at the bottom right.
  EXPECT_LT(im.ink(0.5, 0.94, 1.0, 1.0), 0.01);
}

TEST(PsConvert, ConvertsAnyPageBesideItAndReportsFailures) {
  if (!talvo::testing::have_ghostscript()) GTEST_SKIP() << "gs not installed";
  Scratch s;
  // A portrait page with one filled box; a name with a '%' that gs must not expand.
  const fs::path ps = s.dir / "page 100%.ps";
  {
    std::ofstream(ps) << "%!\n100 400 moveto 300 400 lineto 300 700 lineto 100 700 lineto closepath fill\n"
                         "/Times-Roman findfont 20 scalefont setfont 100 750 moveto (Upright) show\nshowpage\n";
  }
  EXPECT_EQ(convert_postscript(ps.string(), false, true), "");
  EXPECT_FALSE(fs::exists(s.dir / "page 100%.pdf"));   // only what was asked for
  const Image im = load_png(s.dir / "page 100%.png");
  ASSERT_NE(im.pixels, nullptr);
  EXPECT_EQ(im.width, 1240);
  EXPECT_EQ(im.height, 1754);
  EXPECT_GT(im.ink(0.2, 0.2, 0.45, 0.5), 0.9);   // the box, upright in the upper left
  EXPECT_LT(im.ink(0.55, 0.55, 0.95, 0.95), 0.01);
  EXPECT_EQ(convert_postscript(ps.string(), true, false), "");
  EXPECT_TRUE(fs::exists(s.dir / "page 100%.pdf"));
  EXPECT_EQ(convert_postscript(ps.string(), false, false), "");

  // Not PostScript: one line naming the file.
  const fs::path bad = s.dir / "bad.ps";
  {
    std::ofstream(bad) << "%!\n this is not { PostScript\n";
  }
  const std::string m = convert_postscript(bad.string(), true, false);
  EXPECT_EQ(m.rfind("Ghostscript failed to write the PDF " + (s.dir / "bad.pdf").string() + ": ", 0), 0u) << m;
  EXPECT_EQ(m.find('\n'), std::string::npos);
}

TEST(PsConvert, MissingGhostscriptIsOneLineAndTheRunEndsNormally) {
  Scratch work, out;
  fs::copy_file(kExamples / "si222_cu.deck", work.dir / "si222_cu.deck");
  const auto r = run_talvo({"--pdf", "--png", "-o", out.dir.string(), "si222_cu.deck"}, work.dir, {},
                           "/nonexistent-talvo-path");
  // The files asked for and not written are named at the end of the
  // listing, and the status says so.
  EXPECT_EQ(r.status, 3);
  for (const char* ext : {".pdf", ".png"}) {
    const std::string named = "\n     " + (out.dir / "si222_cu").string() + ext +
                              "\n the file cannot be written: Ghostscript (gs) not found\n";
    EXPECT_NE(r.out.find(named), std::string::npos) << ext;
  }
  EXPECT_EQ(r.err, "talvo: Ghostscript (gs) not found: no PDF or PNG of " + (out.dir / "si222_cu.ps").string() +
                       " written\n");
  EXPECT_NE(r.out.find(" CPU-time since program start:"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(out.dir / "si222_cu.ps"));
  EXPECT_TRUE(fs::is_regular_file(out.dir / "si222_cu.cal"));
  EXPECT_FALSE(fs::exists(out.dir / "si222_cu.pdf"));
  EXPECT_FALSE(fs::exists(out.dir / "si222_cu.png"));
}

}  // namespace
}  // namespace talvo
