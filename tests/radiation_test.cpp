// Deck line 4: the four forms of the radiation record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/radiation.h"

namespace talvo {
namespace {

// Each test hands one radiation line to decode(), which pads it, runs decode_radiation with an
// in-memory stream as the listing, and returns the filled record, the success flag and whatever
// was printed. The tests compare copied constants exactly and computed angles and widths within a
// tolerance. Some records go on to monochromator_width and wavelength_band. For a monochromatic
// line the width has to be stored in dlam1 before the band is taken, because the band is built
// from that field.
struct Decoded {
  std::unique_ptr<intensity_data> d = std::make_unique<intensity_data>();
  bool ok = false;
  std::string listing;
};

Decoded decode(const std::string& line) {
  Decoded r;
  char* buf = nullptr;
  std::size_t len = 0;
  // open_memstream brings buf and len up to date only on a flush or close, so the stream is closed
  // before the listing is copied. The buffer belongs to the caller and is freed here, and the
  // pointer in the record is cleared so that it does not outlive its stream.
  r.d->out = open_memstream(&buf, &len);
  // The record is blank-filled to 72 columns, so "Cu" gets 70 blanks. A test line may not exceed
  // 72 characters: the subtraction is unsigned and would wrap to a huge count.
  r.d->radline = line + std::string(72 - line.size(), ' ');
  r.ok = decode_radiation(*r.d, *r.d);
  std::fclose(r.d->out);
  r.listing.assign(buf, len);
  std::free(buf);
  r.d->out = nullptr;
  return r;
}

TEST(Radiation, Tubes) {
  struct Case {
    const char* line;
    float lam1, dlam1, lam2, dlam2, attfac, monoK;
  };
  const Case cases[] = {
      {"Cu", 1.540598f, 0.000306f, 1.544426f, 0.000413f, 12.179f, 0.89423f},
      {"Mo K-alpha", 0.7093f, 0.00041f, 0.71359f, 0.00045f, 16.68f, 0.97749f},
      {"Ag", 0.55942f, 0.00048f, 0.563811f, 0.00052f, 13.95f, 0.986f},
  };
  for (const auto& c : cases) {
    auto r = decode(c.line);
    ASSERT_TRUE(r.ok) << c.line;
    const auto& d = *r.d;
    // Only the first two characters name the anode, so "Mo K-alpha" must select the same constants
    // as a bare "Mo".
    EXPECT_EQ(d.anode, std::string(c.line, 2));
    EXPECT_EQ(d.radtype, 0);
    EXPECT_EQ(d.lam1, c.lam1);
    EXPECT_EQ(d.dlam1, c.dlam1);
    EXPECT_EQ(d.w1, 1.0f);
    EXPECT_EQ(d.lam2, c.lam2);
    EXPECT_EQ(d.dlam2, c.dlam2);
    EXPECT_EQ(d.w2, 0.5f);
    EXPECT_EQ(d.attfac, c.attfac);
    EXPECT_EQ(d.monoK, c.monoK);
    EXPECT_EQ(d.i0, 2.0E9f);
    EXPECT_EQ(d.polbeam, 0.0f);
  }
}

TEST(Radiation, UserDoubletGivenLongLineFirstIsExchanged) {
  auto r = decode("1.544426, 0.000413, 0.5, 1.540598, 0.000306, 1.0");
  ASSERT_TRUE(r.ok);
  const auto& d = *r.d;
  EXPECT_EQ(d.anode, "dl");
  EXPECT_EQ(d.radtype, 0);
  EXPECT_EQ(d.lam1, 1.540598f);
  EXPECT_EQ(d.dlam1, 0.000306f);
  EXPECT_EQ(d.w1, 1.0f);
  EXPECT_EQ(d.lam2, 1.544426f);
  EXPECT_EQ(d.w2, 0.5f);
  EXPECT_EQ(d.i0, 2.0E9f);
  EXPECT_EQ(d.monoK, 1.0f);
  EXPECT_EQ(d.attfac, 1.0f);
}

// A leading 1 also introduces the monochromated form, so the decoder must look past the first
// digit: "12.5" is a wavelength, not type 1.
TEST(Radiation, WavelengthStartingWithOneIsADoublet) {
  auto r = decode("12.5 0.001 1 12.6 0.001 0.5");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.d->radtype, 0);
  EXPECT_EQ(r.d->lam1, 12.5f);
  EXPECT_EQ(r.d->lam2, 12.6f);
}

TEST(Radiation, MonochromatedLine) {
  // Si 1 1 1 monochromator, a = 5.4309, |F| = 59.
  for (const char* line : {"1 1.275 5.4309 1 1 1 59.", "1 1.2750001 5.4309 1 1 1 59."}) {
    auto r = decode(line);
    ASSERT_TRUE(r.ok) << line;
    const auto& d = *r.d;
    EXPECT_EQ(d.radtype, 1);
    EXPECT_EQ(d.polbeam, 1.0f);
    // The two inputs round to neighbouring floats, and i0 drops from 1.1E10 to 1.0E10 between
    // them. The blank in "1.275 " keeps the search from matching "1.2750001".
    EXPECT_EQ(d.i0, std::string(line).find("1.275 ") != std::string::npos ? 1.1E10f : 1.0E10f);
    EXPECT_EQ(d.anode, "dl");
    EXPECT_EQ(d.w1, 1.0f);
    EXPECT_EQ(d.lam2, 0.0f);
    EXPECT_EQ(d.w2, 0.0f);
    // d(111) = a / sqrt(3); the Bragg angle and the Darwin width 2 r_e F d^2 / V.
    const double dsp = 5.4309 / std::sqrt(3.0);
    // With d = 3.1355 and a wavelength of 1.275, the sine is 0.2033 and the angle about 0.2047
    // radian.
    EXPECT_NEAR(d.thmono, std::asin(d.lam1 / (2 * dsp)), 1e-6);
    EXPECT_NEAR(d.darwin, 2 * 2.81793809e-5 * 59 * dsp * dsp / std::pow(5.4309, 3), 1e-9);
  }
  auto r2 = decode("2 1.0 5.4309 1 1 1 59.");
  ASSERT_TRUE(r2.ok);
  EXPECT_EQ(r2.d->radtype, 2);
  EXPECT_EQ(r2.d->polbeam, -1.0f);
  // The band of a single line: no half widths, lammax = lam1 (1 + dlam1/2).
  auto& d = *r2.d;
  d.div_par = 0.01f;
  // The divergence is in degrees, hence the factor to radians. Here the spread is about 0.00108
  // and the Darwin width 0.000204, which add in quadrature to about 0.00110.
  d.dlam1 = monochromator_width(d);
  const float spread = 0.01f * 0.0174532998f / std::tan(d.thmono);
  EXPECT_FLOAT_EQ(d.dlam1, std::sqrt(d.darwin * d.darwin + spread * spread));
  const WavelengthBand b = wavelength_band(d);
  EXPECT_EQ(b.hw1, 0.0f);
  EXPECT_EQ(b.hw2, 0.0f);
  EXPECT_FLOAT_EQ(b.lammax, d.lam1 * (1 + d.dlam1 / 2));
  EXPECT_EQ(b.lam, d.lam1);
  EXPECT_EQ(b.dlam, d.dlam1);
}

TEST(Radiation, Neutrons) {
  auto r = decode("3 1.0 0.01");
  ASSERT_TRUE(r.ok);
  const auto& d = *r.d;
  EXPECT_EQ(d.radtype, 3);
  EXPECT_EQ(d.i0, 1.0E12f);
  EXPECT_EQ(d.polbeam, 1.0f);
  EXPECT_EQ(d.dlam1, 0.01f);
  EXPECT_EQ(d.lam2, 0.0f);
  EXPECT_EQ(d.anode, "dl");
}

// Both half widths are relative widths turned into wavelengths: 0.000236 and 0.000319, so the band
// runs from about 1.540362 to 1.544745.
TEST(Radiation, DoubletBand) {
  auto r = decode("Cu");
  const WavelengthBand b = wavelength_band(*r.d);
  EXPECT_EQ(b.hw1, 1.540598f * 0.000306f * 0.5f);
  EXPECT_EQ(b.lammin, 1.540598f - b.hw1);
  EXPECT_EQ(b.hw2, 1.544426f * 0.000413f * 0.5f);
  EXPECT_EQ(b.lammax, 1.544426f + b.hw2);
  // The monochromator width leaves the line of a tube as decoded.
  EXPECT_EQ(monochromator_width(*r.d), 0.000306f);
}

// The failures cover a lower-case anode, missing trailing numbers and a letter where a number
// belongs. The listing is compared whole, so nothing else may be printed.
TEST(Radiation, UnreadableLines) {
  const std::string msg = "\n\nread-error in the fourth line of the input-file\n";
  for (const char* line : {"cu", "1 1.275 5.4309 1 1", "3 1.0", "1.5 0.001 1 1.6 x 0.5", ""}) {
    auto r = decode(line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_EQ(r.listing, msg) << line;
  }
}

TEST(Radiation, MonochromatorThatCannotReflect) {
  const std::string msg =
      "\n\nthe monochromator reflection cannot be reached: check the fourth line of the "
      "input-file\n";
  // These lines read well but give no Bragg angle: a zero cell edge, indices 0 0 0, a sine of 20 /
  // (2 * 3.135) = 3.19, and a negative wavelength. They need their own message, not the
  // read-error.
  for (const char* line : {"1 1.0 0 1 1 1 59.", "1 1.0 5.43 0 0 0 59.", "2 20.0 5.43 1 1 1 59.",
                           "1 -1.0 5.43 1 1 1 59."}) {
    auto r = decode(line);
    EXPECT_FALSE(r.ok) << line;
    EXPECT_EQ(r.listing, msg) << line;
  }
}

}  // namespace
}  // namespace talvo
