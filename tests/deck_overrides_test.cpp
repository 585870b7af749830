// talvo's deck edits on the command line (--energy, --wavelength,
// --primary, --psi, --steps-per-degree, --azimuthal-reference,
// --polarization, --dispersion, --write-deck): a run so edited equals the
// run of the deck edited by hand, the deck written as run repeats it, the
// events counted from an azimuthal reference stand where the crystal turned
// about the primary brings each reciprocal point onto the Ewald sphere, and
// bad values end with one line and status 2.
#include <gtest/gtest.h>

#include <gemmi/fprime.hpp>
#include <gemmi/unitcell.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "driver/deck_edit.h"
#include "driver/deck_title.h"
#include "tests/run_program.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using testing::run_talvo;
using testing::slurp_file;

// Checks the deck edits from two sides: whole runs of talvo and talvo-deck in scratch folders, and
// direct calls of edited_title, edited_deck and reference_ub. Example decks are read from the
// source tree, edited by option or by hand, and run; outputs then turns a run into name and text
// pairs with clock and folder masked, so that two runs compare as plain text. For the azimuthal
// reference the expected angles come from crossings, a root search on the Ewald sphere that shares
// no code with the program, and folded_gap compares them with the events table. A run's status is
// asserted before its files are read.
const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// Owns one fresh folder for the life of the object. mkdtemp replaces the XXXXXX of its argument in
// place, which is why name is a writable string and is taken over as the path afterwards; on
// failure path stays empty. Hold it in one place and do not copy it: the destructor of a copy
// would remove the folder while the other still uses it.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "talvo-overrides-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Scratch() {
    // The overload with an error code does not throw for a folder that cannot be removed; an
    // exception leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// program started next reads it whole. Binary mode keeps the bytes as given, and a file already
// there is overwritten.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Clock lines of the listing and the plot masked; the folder of the run
// (named in the JSON summary) replaced by a mark.
std::string masked(const std::string& text, const std::string& folder) {
  // Three kinds of line match, and each must match as a whole: the listing's Date and Time lines,
  // its CPU-time line, and a PostScript string such as "(09 . 41 . 07) s" in the plot. The
  // expression is static because compiling it for each text would be slow.
  static const std::regex clock(
      "^( {31}(Date|Time): [ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}|"
      " CPU-time since program start:.*|\\([0-9]{2} \\. [0-9]{2} \\. [0-9]{2}\\) s)$");
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline drops the line end and one is put back after each line, so a text without a final
    // newline gains one here. Both sides of a comparison pass through the same step.
    out += std::regex_match(line, clock) ? std::string("<clock>") : line;
    out += '\n';
  }
  // The search starts again from the front after each replacement and ends because the mark holds
  // no slash, while the folder names passed in end with one. An empty folder has to be excluded:
  // find would report it at position 0 forever.
  for (std::size_t at; !folder.empty() && (at = out.find(folder)) != std::string::npos;) {
    out.replace(at, folder.size(), "<folder>");
  }
  return out;
}

// Every output of a run: listing first, then each file of its folder.
std::vector<std::pair<std::string, std::string>> outputs(const testing::ProgramRun& run, const fs::path& dir) {
  // The slash after the folder's name limits the mask to paths. For the folder "hand", "hand/" is
  // replaced but the bare word "hand" in a listing or page stays and is still compared.
  std::vector<std::pair<std::string, std::string>> files{{"listing", masked(run.out, dir.filename().string() + "/")}};
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path());
  // A directory iterator gives entries in no fixed order. Sorting lets the caller pair the files
  // of two runs by index.
  std::sort(names.begin(), names.end());
  for (const auto& p : names) files.emplace_back(p.filename().string(), masked(slurp_file(p), dir.filename().string() + "/"));
  return files;
}

// Indices count from 0, so index 3 is the fourth line of the deck. They are not checked: an index
// must lie within the deck. All lines are written back with a newline, the last one too.
std::string lines_replaced(const std::string& deck, const std::vector<std::pair<int, std::string>>& edits) {
  std::vector<std::string> lines = testing::lines_of(deck);
  for (const auto& [index, text] : edits) lines[static_cast<std::size_t>(index)] = text;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Three runs of one physical setup: si222_cu.deck changed by options, the same deck changed by
// hand, and as_run.deck written by the first run. All their outputs must agree as text once
// masked.
TEST(DeckOverrides, EditedRunEqualsTheHandEditedDeckAndTheWrittenDeckRepeatsIt) {
  Scratch s;
  // f' and f'' of silicon at 9.65 keV from a table of the user's own, so
  // that the hand edit types the very values.
  write(s.path / "fprime.txt", "9.6 Siv 0.25 0.34\n9.7 Siv 0.15 0.30\n");
  const std::string deck = slurp_file(kExamples / "si222_cu.deck");
  write(s.path / "si222_cu.deck", deck);
  // lambda = 12.398419843320026 / 9.65 keV, f' and f'' halfway in the table.
  // The title names what the run is now (the old one said Cu K-alpha and
  // -30 to 30 degrees).
  const std::string by_hand = lines_replaced(deck, {{0, "Silicon 2 2 2 with Cu K-alpha: "
                                                        "[as run: 9.65 keV, 0 0 2, psi -60 to 60]"},
                                                    {3, "1 1.2848103 5.4309 1 1 1 59."},
                                                    {5, "-60. 60. 20. 1 0.5 0."},
                                                    {7, std::string("Siv ") + "       0.2" + "      0.32" + "1"},
                                                    {9, "0 0 2 0. 0. -1. 1."}});
  // The scattering-type line has fixed columns: four for the symbol, then ten for f' and ten for
  // f'', so the values are padded to that width. At 9.65 keV, midway between the table rows, f' =
  // (0.25 + 0.15) / 2 = 0.2 and f'' = (0.34 + 0.30) / 2 = 0.32.
  write(s.path / "hand.deck", by_hand);
  // The runs need a folder apiece because their files carry the same names, whatever the deck file
  // is called; in one folder a later run would overwrite an earlier one.
  for (const char* d : {"edited", "hand", "again"}) fs::create_directory(s.path / d);
  const auto edited = run_talvo({"--energy", "9.65", "--primary", "0", "0", "2", "--psi", "-60", "60",
                                 "--dispersion", "fprime.txt", "--write-deck", "as_run.deck", "--csv",
                                 "--html", "-o", "edited", "si222_cu.deck"},
                                s.path);
  ASSERT_EQ(edited.status, 0) << edited.err;
  const auto hand = run_talvo({"--csv", "--html", "-o", "hand", "hand.deck"}, s.path);
  ASSERT_EQ(hand.status, 0) << hand.err;
  const auto again = run_talvo({"--csv", "--html", "-o", "again", "as_run.deck"}, s.path);
  ASSERT_EQ(again.status, 0) << again.err;
  const auto a = outputs(edited, s.path / "edited");
  const auto b = outputs(hand, s.path / "hand");
  const auto c = outputs(again, s.path / "again");
  ASSERT_EQ(a.size(), 7u);   // listing, .cal, .ps, events, scan, json, html
  // Equal counts are asserted before the loop, since it reads b and c with the indices of a and
  // would run past the end of a shorter list.
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), c.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].first, b[i].first);
    EXPECT_EQ(a[i].second, b[i].second) << a[i].first << " differs from the hand-edited deck's";
    EXPECT_EQ(a[i].second, c[i].second) << a[i].first << " differs from the written deck's";
  }
  // Index 9 is the primary reflection line. The loop above shows that the written deck runs alike;
  // this shows that the edit stands in its text, with the four numbers after H K L as in the
  // hand-edited deck.
  EXPECT_EQ(testing::lines_of(slurp_file(s.path / "as_run.deck"))[9], "0 0 2 0. 0. -1. 1.");
  // The summary gives the energy beside the wavelength.
  const auto summary = nlohmann::json::parse(slurp_file(s.path / "edited" / "si222_cu.json"));
  // The tolerances leave room for the rounding of the wavelength in the deck's radiation line,
  // which reads 1.2848103.
  EXPECT_NEAR(summary["radiation"]["energies_kev"][0].get<double>(), 9.65, 1e-5);
  EXPECT_NEAR(summary["radiation"]["wavelengths"][0].get<double>(), 12.3984198 / 9.65, 1e-6);
}

TEST(DeckOverrides, TheTitleNamesTheBeamAndPrimaryAsRun) {
  // The values of change are given by position: energy in keV, wavelength in angstroms, neutron
  // beam or not, primary, psi range, polarization. A field added to TitleChange anywhere but at
  // its end shifts them.
  struct Case {
    const char* title;
    TitleChange change;
    const char* expected;
  };
  // In the form rewritten in place 9.65 keV appears as its wavelength, 12.39842 / 9.65 = 1.2848,
  // written 1.285 A. A polarization (second case) or psi range (third case) adds nothing to such a
  // title, whereas the bracket added to other titles names them.
  const Case cases[] = {
      // talvo-deck's form: primary and radiation rewritten in place.
      {"Silicon 2 2 2, Cu K-alpha", {9.65, {}, false, std::array<int, 3>{0, 0, 2}, {}, {}}, "Silicon 0 0 2, 1.285 A"},
      {"ZnO 0 0 1, 1.292 A, moved to setting of group 186", {{}, 1.3, false, {}, {}, std::string("pi")},
       "ZnO 0 0 1, 1.3 A, moved to setting of group 186"},
      {"NaCl 1 1 1, neutrons 1 A", {{}, 1.5, true, {}, std::array<double, 2>{-90, 90}, {}}, "NaCl 1 1 1, neutrons 1.5 A"},
      // Any other title keeps its words and says what the edit set.
      {"Gallium arsenide 2 0 0", {10.35, {}, false, {}, {}, std::string("sigma")},
       "Gallium arsenide 2 0 0 [as run: 10.35 keV, sigma]"},
      {"Sodium chloride, neutrons", {{}, 1.5, true, std::array<int, 3>{2, 0, 0}, {}, {}},
       "Sodium chloride, neutrons [as run: neutrons 1.5 A, 2 0 0]"},
      {"A title of sixty characters, give or take a few, and then some", {{}, {}, false, {}, std::array<double, 2>{-60, 60}, {}},
       "A title of sixty characters, give or take a few, and [as run: psi -60 to 60]"},
      {"Nothing changed", {}, "Nothing changed"},
  };
  for (const Case& c : cases) {
    const std::string title = edited_title(c.title, c.change);
    EXPECT_EQ(title, c.expected) << c.title;
    // A title has at most 80 characters, so the old words give way to the bracket, cut between
    // words. The long title has 62 characters and its bracket with the space 24, together 86;
    // without "some" it is still 81, and without "then" it is 76, which fits.
    EXPECT_LE(title.size(), 80u) << c.title;
  }
}

// Calls edited_deck without a dispersion table, so the values of both types must be calculated for
// the new energy. So close to the gallium edge f' changes fast with energy, and values left over
// from another energy would not match.
TEST(DeckOverrides, NewEnergyBringsCromerLibermanValuesOfEveryType) {
  const std::string deck = slurp_file(kExamples / "gaas200_sync.deck");
  DeckOverrides o;
  o.energy_kev = 10.3;   // just below the K edge of Ga (10.367 keV)
  std::string error;
  const auto edited = edited_deck(deck, o, error);
  ASSERT_TRUE(edited) << error;
  const auto lines = testing::lines_of(*edited);
  // The wavelength follows from the energy: 12.39842 / 10.3 = 1.2037301.
  EXPECT_EQ(lines[3], "1 1.2037301 5.4309 1 1 1 59.");   // the deck's own monochromator kept
  // Pairs of a deck line, counted from 0, and the atomic number of its element: 31 is gallium, 33
  // arsenic.
  const std::array<std::pair<int, int>, 2> types{{{7, 31}, {8, 33}}};
  for (const auto& [line, z] : types) {
    double fpp = 0;
    // gemmi takes the energy in electronvolts, hence 10300 for 10.3 keV, and returns f' while
    // storing f'' through the pointer.
    const double fp = gemmi::cromer_liberman(z, 10300.0, &fpp);
    // Columns 5 to 14 hold f' and 15 to 24 hold f''. Comparing as float with no tolerance asks
    // that the typed digits bring back the very 32-bit value of gemmi's result.
    EXPECT_EQ(std::stof(lines[static_cast<std::size_t>(line)].substr(4, 10)), static_cast<float>(fp)) << z;
    EXPECT_EQ(std::stof(lines[static_cast<std::size_t>(line)].substr(14, 10)), static_cast<float>(fpp)) << z;
  }
}

// The first number of an edited radiation line tells its form: 1 for sigma, 2 for pi, 3 for
// neutrons. An edit of the polarization alone keeps the wavelength, and one of the wavelength
// alone keeps the form, except that a tube's line becomes a monochromated one.
TEST(DeckOverrides, RadiationFormsOfTheEdits) {
  struct Case {
    const char* deck;
    DeckOverrides o;
    const char* line4;
  };
  DeckOverrides pi_only, tube_energy, neutron_lambda, mono_lambda_sigma;
  pi_only.polarization = DeckOverrides::Polarization::pi;
  tube_energy.energy_kev = 8.0;
  neutron_lambda.wavelength = 2.4;
  mono_lambda_sigma.wavelength = 0.8;
  mono_lambda_sigma.polarization = DeckOverrides::Polarization::sigma;
  // The tube's deck shows that change of form: at 8 keV its line starts with 1 and 12.39842 / 8 =
  // 1.5498, and the monochromator values 5.4309 1 1 1 59. are filled in. A null line4 marks the
  // neutron deck, whose line is checked in parts.
  const Case cases[] = {
      {"gaas200_sync.deck", pi_only, "2 1. 5.4309 1 1 1 59."},
      {"si222_cu.deck", tube_energy, "1 1.5498024 5.4309 1 1 1 59."},
      {"nacl111_neutron.deck", neutron_lambda, nullptr},
      {"gaas200_sync.deck", mono_lambda_sigma, "1 0.8 5.4309 1 1 1 59."},
  };
  for (const Case& c : cases) {
    const std::string deck = slurp_file(kExamples / c.deck);
    std::string error;
    const auto edited = edited_deck(deck, c.o, error);
    ASSERT_TRUE(edited) << c.deck << ": " << error;
    const std::string line4 = testing::lines_of(*edited)[3];
    if (c.line4 != nullptr) {
      EXPECT_EQ(line4, c.line4) << c.deck;
    } else {   // a neutron line keeps its relative width
      // In a line such as "3 1.0 0.01" the search from position 2 finds the space after the
      // wavelength, and the width starts behind it. In the edited line the width starts at 6,
      // after the six characters "3 2.4 ".
      const std::string old = testing::lines_of(deck)[3];
      EXPECT_EQ(line4.substr(0, 6), "3 2.4 ") << line4;
      EXPECT_EQ(std::stof(line4.substr(6)), std::stof(old.substr(old.find(' ', 2) + 1))) << old;
      // A neutron line has no photon energy in the summary.
      Scratch s;
      write(s.path / "n.deck", *edited);
      ASSERT_EQ(run_talvo({"--csv", "-q", "n.deck"}, s.path).status, 0);
      const auto summary = nlohmann::json::parse(slurp_file(s.path / "nacl111_neutron.json"));
      EXPECT_TRUE(summary["radiation"]["energies_kev"].is_null());
    }
  }
}

// The events of a crystal counted from an azimuthal reference R: at psi =
// 0, R (its part normal to the primary Hp) points against the incident
// beam's part normal to Hp; turning the crystal by psi about Hp (right-handed)
// brings the point of azimuth psi (counted from R towards R x Hp) there.
// Each point Hs gives an event where |k0 + Hs| = |k0|.
std::vector<double> crossings(const gemmi::UnitCell& cell, const std::array<int, 3>& hp,
                              const std::array<double, 3>& ref, const std::array<int, 3>& hs, double lambda) {
  // The rows of gemmi's fractionalization matrix are the reciprocal axes a*, b* and c*, so its
  // transpose times (h, k, l) is h a* + k b* + l c* in Cartesian axes, in reciprocal angstroms. It
  // takes real numbers because a reference need not be whole.
  const auto recip = [&](double h, double k, double l) {
    const gemmi::Vec3 v = cell.frac.mat.transpose().multiply(gemmi::Vec3(h, k, l));
    return v;
  };
  const gemmi::Vec3 p = recip(hp[0], hp[1], hp[2]);
  const gemmi::Vec3 u = p.normalized();
  gemmi::Vec3 r = recip(ref[0], ref[1], ref[2]);
  // Taking away the part along the primary leaves the part normal to it, which fixes psi = 0. The
  // reference must not be parallel to the primary, or nothing is left to normalize.
  r = (r - u * r.dot(u)).normalized();
  const gemmi::Vec3 t = r.cross(u);   // R x Hp
  const gemmi::Vec3 h = recip(hs[0], hs[1], hs[2]);
  // The point is split along u, r and t. Turning about u keeps the part along u, so miss has to
  // turn x and y only.
  const double along = h.dot(u), x = h.dot(r), y = h.dot(t);
  // With k0 = -half u - rho r, both k0 and k0 + Hp have the length k, so the primary stays on the
  // sphere at every psi. The root needs half below k, that is a wavelength under twice the spacing
  // of the primary. For 0 0 1 of the hexagonal cell at 6 keV, k = 0.4839 and half = 0.0960 give
  // rho = 0.4743.
  const double k = 1 / lambda, half = p.length() / 2, rho = std::sqrt(k * k - half * half);
  // k0 = -half u - rho r (its normal part against R at psi = 0).
  const auto miss = [&](double psi_deg) {
    const double a = psi_deg * M_PI / 180;
    // The turn lowers an azimuth counted from r towards t by a. At a = 90 a point on t (x = 0, y =
    // 1) gets xr = 1 and yr = 0: it has arrived on r, as the point of azimuth 90 should.
    const double xr = x * std::cos(a) + y * std::sin(a), yr = -x * std::sin(a) + y * std::cos(a);
    const gemmi::Vec3 hl = u * along + r * xr + t * yr;
    const gemmi::Vec3 kh = hl - u * half - r * rho;
    // Negative inside the Ewald sphere, positive outside, 0 on it. The difference of squares has
    // the same sign as that of the lengths and needs no root.
    return kh.length_sq() - k * k;
  };
  std::vector<double> roots;
  const double step = 0.01;
  for (double a = -180; a < 180; a += step) {
    double lo = a, hi = a + step;
    // Equal signs at both ends of a step mean no bracket to refine, and the step is passed over.
    if ((miss(lo) < 0) == (miss(hi) < 0)) continue;
    // Sixty halvings of 0.01 degrees go below the resolution of a double. The conditional picks a
    // variable to assign to: whichever end lies on the same side of the sphere as mid moves there,
    // so the crossing stays between lo and hi.
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      ((miss(mid) < 0) == (miss(lo) < 0) ? lo : hi) = mid;
    }
    roots.push_back((lo + hi) / 2);
  }
  return roots;
}

// Distance of two angles on the circle, from 0 to 180. For 179 and -179 the plain difference is
// 358, and 360 - 358 = 2 is returned.
double folded_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

// The cell is kept as text because it serves twice: pasted into the deck and parsed for gemmi, so
// that program and check work on the same numbers.
struct ReferenceCase {
  const char* crystal;
  const char* cell;   // deck line 3
  std::array<int, 3> primary;
  std::array<double, 3> reference;
};

// Scans the full circle and asks of each event listed that a calculated crossing lies at its psi.
// The reverse is not asked: a crossing without an event passes.
TEST(DeckOverrides, EventsFollowTheAzimuthalReference) {
  // In the cubic cell direct and reciprocal axes are parallel, so a mix-up of the two shows in the
  // other two cells, whose angles of 120 and 104.5 degrees separate them.
  const ReferenceCase cases[] = {
      {"cubic", "5.43102 5.43102 5.43102 90. 90. 90.", {2, 2, 2}, {1, 0, 0}},            // not normal: projected
      {"hexagonal", "3.2498 3.2498 5.2066 90. 90. 120.", {0, 0, 1}, {1, 2, 0.5}},
      {"monoclinic, unique axis c", "4.1 5.3 6.2 90. 90. 104.5", {1, 0, 1}, {0, 1, 0}},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.crystal);
    Scratch s;
    write(s.path / "crystal.deck", std::string("Events from a reference\nc.ps\n") + c.cell +
                                       "\nCu\n0.05 0.05 150. 5. 0.005\n-30. 30. 20. 0 0.01 0.\n1 1 1\n"
                                       "Siv         0.        0.1\n"
                                       "1. 1. 0.1 0.2 0.3 0.005 0.005 0.005 0. 0. 0.\n" +
                                       std::to_string(c.primary[0]) + " " + std::to_string(c.primary[1]) + " " +
                                       std::to_string(c.primary[2]) + " 0. 0. -1. 1.\n");
    // The options replace the deck's tube line, its range of -30 to 30 and its 20 steps per
    // degree, so the events rest on the edited values.
    const auto run = run_talvo({"--energy", "6", "--psi", "-180", "180", "--steps-per-degree", "10",
                                "--azimuthal-reference", std::to_string(c.reference[0]),
                                std::to_string(c.reference[1]), std::to_string(c.reference[2]), "--csv",
                                "-q", "crystal.deck"},
                               s.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = testing::lines_of(slurp_file(s.path / "c.events.csv"));
    // Row 0 is skipped as the heading. Asking for more than 20 rows keeps the loop below from
    // passing on an almost empty table.
    ASSERT_GT(rows.size(), 20u);
    double cellv[6];
    std::sscanf(c.cell, "%lf %lf %lf %lf %lf %lf", &cellv[0], &cellv[1], &cellv[2], &cellv[3], &cellv[4],
                &cellv[5]);
    const gemmi::UnitCell cell(cellv[0], cellv[1], cellv[2], cellv[3], cellv[4], cellv[5]);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      std::vector<std::string> f;
      std::stringstream row(rows[i]);
      for (std::string x; std::getline(row, x, ',');) f.push_back(x);
      // Columns counted from 0: 0 to 2 hold the indices, 17 psi and 19 the wavelength, which is
      // taken from the row itself.
      const std::array<int, 3> hs{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2])};
      const double psi = std::stod(f[17]), lambda = std::stod(f[19]);
      const auto roots = crossings(cell, c.primary, c.reference, hs, lambda);
      // Starts above the largest gap folded_gap can return, so a reflection with no crossing at
      // all fails the check. The limit of 0.01 degrees is a tenth of the scan's step, 1 / 10
      // degree.
      double best = 360;
      for (const double r : roots) best = std::min(best, folded_gap(r, psi));
      EXPECT_LT(best, 0.01) << rows[i];
    }
  }
}

// talvo-deck writes the polarization and the reference as talvo's deck
// edit writes them into the deck talvo-deck makes without them.
TEST(DeckOverrides, TalvoDeckWritesTheEditsTalvoMakes) {
  Scratch s;
  const std::string cif = (kExamples / "silicon.cif").string();
  const auto plain = testing::run_program(TALVO_DECK_BINARY, {cif, "--primary", "2", "2", "2", "--energy", "9.65", "--plot", "si.ps", "--drumin", "0.5",
                                                              "-o", "plain.deck"}, s.path);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto made = testing::run_program(TALVO_DECK_BINARY, {cif, "--primary", "2", "2", "2", "--energy", "9.65", "--plot", "si.ps", "--drumin", "0.5",
                                                             "--polarization", "pi", "--azimuthal-reference", "1",
                                                             "0", "0", "-o", "made.deck"}, s.path);
  ASSERT_EQ(made.status, 0) << made.err;
  const auto edited = run_talvo({"--polarization", "pi", "--azimuthal-reference", "1", "0", "0", "--write-deck",
                                 "edited.deck", "-q", "plain.deck"}, s.path);
  ASSERT_EQ(edited.status, 0) << edited.err;
  const std::string deck = slurp_file(s.path / "made.deck");
  EXPECT_EQ(deck, slurp_file(s.path / "edited.deck"));
  EXPECT_EQ(testing::lines_of(deck)[3], "2 1.2848103 5.4309 1 1 1 59.");
  // The reference adds three lines, the rows of the UB matrix in which a deck keeps it. The
  // polarization changes a line in place and adds none.
  EXPECT_EQ(testing::lines_of(deck).size(), testing::lines_of(slurp_file(s.path / "plain.deck")).size() + 3);
  // A reference along the primary is a bad value of the option.
  const auto along = testing::run_program(TALVO_DECK_BINARY, {cif, "--primary", "2", "2", "2", "--energy", "9.65",
                                                              "--azimuthal-reference", "-1", "-1", "-1"}, s.path);
  // The direction -1 -1 -1 points opposite to 2 2 2 and is refused like one along it, as it has no
  // normal part either.
  EXPECT_EQ(along.status, 2);
  EXPECT_EQ(along.err, "talvo-deck: option --azimuthal-reference: -1 -1 -1 is parallel to the primary reflection: "
                       "give a direction with a part normal to it\n");
  EXPECT_TRUE(along.out.empty());
}

// With a UB matrix the diffractometer's psi = 0 is fixed, so a reference
// of one's own changes the listing's Reference direction and PsiD (by the
// angle between the two references about the primary), not where the
// events stand on the diffractometer's psi.
TEST(DeckOverrides, AReferenceWithAUbMatrixMovesPsiDAndNotTheEvents) {
  Scratch s;
  fs::create_directories(s.path / "own");
  fs::create_directories(s.path / "given");
  // Runs inside the examples folder, where the deck finds the data file it names. The output
  // folders are given by their full paths, so the results go to the scratch folder and not into
  // the source tree.
  const auto own = run_talvo({"--csv", "-o", (s.path / "own").string(), "si222_cu_cad4.deck"}, kExamples);
  ASSERT_EQ(own.status, 0) << own.err;
  const auto given = run_talvo({"--csv", "--azimuthal-reference", "1", "0", "0", "-o", (s.path / "given").string(),
                                "si222_cu_cad4.deck"},
                               kExamples);
  ASSERT_EQ(given.status, 0) << given.err;
  // Gives the text from start to the end of its line, or an empty string when start does not
  // occur, so that a comparison fails with a message instead of substr throwing.
  const auto line_of = [](const std::string& listing, const std::string& start) {
    const std::size_t at = listing.find(start);
    return at == std::string::npos ? std::string() : listing.substr(at, listing.find('\n', at) - at);
  };
  EXPECT_EQ(line_of(own.out, " Reference direction"), " Reference direction       : -1.0  1.0  0.0   ");
  // 1 0 0 less its part along 2 2 2: (2, -1, -1) / 3.
  EXPECT_EQ(line_of(given.out, " Reference direction"), " Reference direction       :  0.7 -0.3 -0.3   ");
  // The label itself holds an equals sign, "Psi=0", so the number is sought behind the last one.
  // For the angle expected below: the product of (-1, 1, 0) and (2, -1, -1) is -3, their lengths
  // multiply to 3.4641, and the cosine -0.866 belongs to 150 degrees. folded_gap drops the sign of
  // the difference.
  const auto psid = [&](const std::string& listing) {
    const std::string line = line_of(listing, " Psi=0 difference");
    return std::stod(line.substr(line.rfind('=') + 1));
  };
  // (-1, 1, 0) and (2, -1, -1) are 150 degrees apart about 2 2 2.
  EXPECT_NEAR(folded_gap(psid(given.out) - psid(own.out), 0), 150.0, 0.01);
  const auto own_rows = testing::lines_of(slurp_file(s.path / "own" / "si222_cu_cad4.events.csv"));
  const auto given_rows = testing::lines_of(slurp_file(s.path / "given" / "si222_cu_cad4.events.csv"));
  ASSERT_EQ(own_rows.size(), given_rows.size());
  ASSERT_GT(own_rows.size(), 10u);
  for (std::size_t i = 1; i < own_rows.size(); ++i) {
    // Gives column n of a row, counted from 0, by reading n + 1 fields and keeping the last.
    const auto field = [](const std::string& row, int n) {
      std::stringstream in(row);
      std::string x;
      for (int j = 0; j <= n; ++j) std::getline(in, x, ',');
      return x;
    };
    EXPECT_EQ(field(own_rows[i], 0) + field(own_rows[i], 1) + field(own_rows[i], 2),
              field(given_rows[i], 0) + field(given_rows[i], 1) + field(given_rows[i], 2));
    // psi: the same within the rounding of a 32-bit PsiD.
    EXPECT_NEAR(std::stod(field(own_rows[i], 17)), std::stod(field(given_rows[i], 17)), 1e-3) << own_rows[i];
  }
}

// reference_ub returns nothing and puts the reason into error. The reference 0 0 2.5 differs from
// 0 0 1 in length alone, so direction decides; 0 0 0 has none and gets a message of its own.
TEST(DeckOverrides, ReferenceAlongThePrimaryIsRefused) {
  std::string error;
  EXPECT_FALSE(reference_ub({4, 4, 6, 90, 90, 120}, {0, 0, 1}, {0, 0, 2.5}, error));
  EXPECT_NE(error.find("parallel to the primary"), std::string::npos) << error;
  EXPECT_FALSE(reference_ub({4, 4, 6, 90, 90, 120}, {0, 0, 1}, {0, 0, 0}, error));
  EXPECT_NE(error.find("no direction"), std::string::npos) << error;
}

TEST(DeckOverrides, BadValuesEndWithOneLineAndStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages are given whole or in part, as find looks for them anywhere in the error text. The
  // limits of energy and wavelength belong together: 2 keV is 12.39842 / 2 = 6.199 angstroms, just
  // within the 6.2 allowed.
  const Case cases[] = {
      {{"--energy", "9", "nacl111_neutron.deck"}, "talvo: option --energy: the deck's beam is neutrons"},
      {{"--energy", "0.5", "si222_cu.deck"}, "talvo: option --energy: expected a photon energy from 2"},
      {{"--energy", "x", "si222_cu.deck"}, "talvo: option --energy: expected a photon energy"},
      {{"--energy", "9", "--wavelength", "1", "si222_cu.deck"}, "exclude each other"},
      {{"--wavelength", "7", "si222_cu.deck"}, "talvo: option --wavelength: expected a wavelength from 0.01 to 6.2"},
      {{"--primary", "1", "1", "si222_cu.deck"}, "talvo: option --primary: H K L must be whole numbers"},
      {{"--primary", "0", "0", "0", "si222_cu.deck"}, "0 0 0 is no reflection"},
      {{"--psi", "30", "-30", "si222_cu.deck"}, "talvo: option --psi: expected FROM TO in degrees with FROM < TO"},
      {{"--psi", "0", "360", "si222_cu.deck"}, "within -180 to 180 for a tube"},
      {{"--steps-per-degree", "20000", "si222_cu.deck"}, "above 0 up to 10000"},
      {{"--polarization", "pi", "si222_cu.deck"}, "not a monochromated line: give --energy or --wavelength"},
      {{"--polarization", "circular", "si222_cu.deck"}, "expected sigma or pi"},
      {{"--azimuthal-reference", "1", "1", "1", "si222_cu.deck"}, "is parallel to the primary reflection"},
      {{"--azimuthal-reference", "1", "0", "0", "--write-deck", "x.deck", "si222_cu_cad4.deck"},
       "talvo: option --write-deck: the deck keeps a reference only as a UB matrix, and has one"},
      {{"--energy", "8.05", "si222_cu_cad4.deck"}, "si222_cu_cad4.dat is read as a CAD-4 file for a tube's beam"},
      {{"--polarization", "pi", "gaas200_sync_scan.deck"}, "gaas200_sync_scan.dat would not be read"},
      {{"--energy", "9", "bad.deck"}, "talvo: cannot edit the deck, its third line stops the reader: read-error"},
      {{"--dispersion", "none.txt", "--energy", "9", "si222_cu.deck"}, "cannot read the dispersion table none.txt"},
      {{"--dispersion", "none.txt", "si222_cu.deck"}, "give --energy or --wavelength too"},
      {{"--write-deck", "/nonexistent/x.deck", "si222_cu.deck"}, "cannot write the deck /nonexistent/x.deck"},
  };
  for (const Case& c : cases) {
    // A new folder per case makes the count of files at the end meaningful. The .dat files named
    // by two of the decks are not copied, so the messages about them must come without the files
    // being there.
    Scratch s;
    const char* const decks[] = {"si222_cu.deck", "nacl111_neutron.deck", "si222_cu_cad4.deck",
                                 "gaas200_sync_scan.deck"};
    for (const char* d : decks) {
      fs::copy_file(kExamples / d, s.path / d);
    }
    write(s.path / "bad.deck", "A deck with a cell that is no number\nbad.ps\n5.4 5.4 abc 90. 90. 90.\nCu\n");
    const auto run = run_talvo(c.args, s.path);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // One newline in the whole error text means one line, ended properly.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << c.args[0];
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.path)) ++files;
    // The four copied decks and bad.deck make five. A sixth entry would mean that a refused run
    // had already created an output.
    EXPECT_EQ(files, std::size(decks) + 1) << c.args[0] << ": a file was made";
  }
}

}  // namespace
}  // namespace talvo
