// f' and f'' of each energy of a sweep: Cromer-Liberman values by default,
// a table of the user's own with --dispersion; the primary's structure
// factor across the Ga K edge of GaAs against an independent sum over the
// atoms of the cell.
#include <gtest/gtest.h>


#include <cmath>
#include <complex>
#include <memory>
#include <string>

#include <gemmi/fprime.hpp>
#include <gemmi/it92.hpp>

#include "driver/dispersion_table.h"
#include "planning/point_deck.h"
#include "driver/talvo.h"
#include "sweep_support.h"

namespace {

using namespace talvo::testing;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// F(2 0 0) of GaAs (F -4 3 m, a = 5.65325 A; Ga at 0 0 0, As at 1/4 1/4 1/4,
// U 0.0085 and 0.0070 A^2 as in the example deck) at an energy: the sum over
// the eight atoms of the cell of (f0 + f' + i f'') exp(-8 pi^2 U s^2)
// exp(2 pi i h.x), with f0 of the IT92 coefficients and f', f'' of
// Cromer-Liberman, both from gemmi.
double gaas200_fcalc(double energy_kev) {
  const double a = 5.65325;
  const double s = 1.0 / a;   // sin(theta)/lambda of 2 0 0: 1 / (2 d), d = a / 2
  const double fcc[4][3] = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
  struct Atom {
    gemmi::El el;
    int z;
    double u;
    double shift;
  };
  const Atom atoms[2] = {{gemmi::El::Ga, 31, 0.0085, 0.0}, {gemmi::El::As, 33, 0.0070, 0.25}};
  std::complex<double> f = 0;
  for (const Atom& at : atoms) {
    double fpp = 0;
    const double fp = gemmi::cromer_liberman(at.z, energy_kev * 1000.0, &fpp);
    const double f0 = gemmi::IT92<double>::get(at.el).calculate_sf(s * s);
    const double t = std::exp(-8 * M_PI * M_PI * at.u * s * s);
    for (const auto& c : fcc) {
      const double x = c[0] + at.shift;
      f += std::complex<double>(f0 + fp, fpp) * t * std::polar(1.0, 2 * M_PI * (2 * x));
    }
  }
  return std::abs(f);
}

TEST(SweepDispersion, PrimaryStructureFactorFollowsTheGaEdge) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("edge_fcalc");
  const auto run = run_sweep({"run", (kExamples / "gaas200_sync.deck").string(), "--out",
                              (dir.path() / "s").string(), "--energy", "10.30:10.40:0.02",
                              "--drumin", "deck", "--jobs", "2"},
                             dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("f' and f'' of each energy from Cromer-Liberman (gemmi)"), std::string::npos)
      << run.output;
  const auto points = read_table(dir.path() / "s" / "points.csv");
  const auto energy = column(points, "energy");
  const auto fcalc = column(points, "primary_fcalc");
  ASSERT_EQ(fcalc.size(), 6u);
  double lowest = 1e30, highest = 0;
  for (std::size_t i = 0; i < fcalc.size(); ++i) {
    SCOPED_TRACE(energy[i] + " keV");
    const double want = gaas200_fcalc(std::stod(energy[i]));
    EXPECT_NEAR(std::stod(fcalc[i]), want, 0.01 * want);
    lowest = std::min(lowest, want);
    highest = std::max(highest, want);
  }
  // The edge changes the structure factor several-fold (else the test says little).
  EXPECT_GT(highest / lowest, 1.4);
  EXPECT_FALSE(column(points, "primary_phase").front().empty());

  // The plan of the same energies in one process: primary.csv.
  const auto plan = run_sweep({"plan", (kExamples / "gaas200_sync.deck").string(), "--out",
                               (dir.path() / "plan").string(), "--energy", "10.30:10.40:0.02"},
                              dir.path() / "log2");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find("f' and f'' of each energy from Cromer-Liberman (gemmi)"), std::string::npos);
  const auto primary = read_table(dir.path() / "plan" / "primary.csv");
  const auto plan_energy = column(primary, "energy");
  const auto plan_fcalc = column(primary, "fcalc");
  ASSERT_EQ(plan_fcalc.size(), 6u);
  for (std::size_t i = 0; i < plan_fcalc.size(); ++i) {
    SCOPED_TRACE("plan at " + plan_energy[i] + " keV");
    const double want = gaas200_fcalc(std::stod(plan_energy[i]));
    EXPECT_NEAR(std::stod(plan_fcalc[i]), want, 0.01 * want);
  }
}

// The values of a table reach the decks of the points exactly (as talvo
// reads them), interpolated linearly between its energies.
TEST(SweepDispersion, TableValuesAreUsedExactly) {
  if (!talvo_writes_csv()) GTEST_SKIP() << "this talvo writes no CSV results (--csv)";
  TempFolder dir("edge_table");
  const fs::path table = dir.path() / "fprime.txt";
  ASSERT_TRUE(talvo::sweep::write_file_atomically(table.string(),
      "# measured near the Ga K edge\n"
      "10.30 Ga -4.123457 0.5432109\n10.40 Ga -7.876543 3.9876543\n"
      "10.30\tAs -1.75  0.875\n10.40 As -1.625 0.9375\n"));
  const auto run = run_sweep({"run", (kExamples / "gaas200_sync.deck").string(), "--out",
                              (dir.path() / "s").string(), "--energy", "10.3,10.35,10.4",
                              "--drumin", "deck", "--jobs", "2", "--dispersion", table.string()},
                             dir.path() / "log");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("f' and f'' of each energy from the table " + table.string()), std::string::npos);
  struct Want {
    const char* deck;
    float ga_fp, ga_fpp, as_fp, as_fpp;
  };
  const Want wants[] = {
      {"p0001.deck", -4.123457f, 0.5432109f, -1.75f, 0.875f},
      {"p0002.deck", static_cast<float>(-4.123457 + 0.5 * (-7.876543 + 4.123457)),
       static_cast<float>(0.5432109 + 0.5 * (3.9876543 - 0.5432109)), -1.6875f, 0.90625f},
      {"p0003.deck", -7.876543f, 3.9876543f, -1.625f, 0.9375f},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.deck);
    const std::string text = talvo::sweep::read_file((dir.path() / "s" / "points" / w.deck).string()).value();
    // talvo's reader of the deck (the atom arrays kept after the run).
    std::FILE* null = std::fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    const talvo::CalculatedDeck c = talvo::calculate_deck(text, null, 0);
    std::fclose(null);
    EXPECT_TRUE(c.ok) << c.message;
    const auto& d = c.d;
    ASSERT_EQ(d->fjs.size(), 2u);
    EXPECT_EQ(d->fjs[0], w.ga_fp);
    EXPECT_EQ(d->fj2s[0], w.ga_fpp);
    EXPECT_EQ(d->fjs[1], w.as_fp);
    EXPECT_EQ(d->fj2s[1], w.as_fpp);
    EXPECT_EQ(d->iuij, 1);   // the flag of column 25 stays
  }
  // The plan with the same table: the primary of each energy as the runs of
  // those decks calculated it.
  const auto plan = run_sweep({"plan", (kExamples / "gaas200_sync.deck").string(), "--out",
                               (dir.path() / "plan").string(), "--energy", "10.3,10.35,10.4", "--dispersion",
                               table.string()},
                              dir.path() / "log2");
  ASSERT_EQ(plan.exit_code, 0) << plan.output;
  EXPECT_NE(plan.output.find("f' and f'' of each energy from the table " + table.string()), std::string::npos);
  const auto points = read_table(dir.path() / "s" / "points.csv");
  const auto primary = read_table(dir.path() / "plan" / "primary.csv");
  EXPECT_EQ(column(primary, "fcalc"), column(points, "primary_fcalc"));
  EXPECT_EQ(column(primary, "phase"), column(points, "primary_phase"));
}

// Tables and grids that cannot be used: one line, status 2, nothing written.
TEST(SweepDispersion, BadTablesGetOneLineMessages) {
  TempFolder dir("edge_bad");
  struct Case {
    const char* name;
    std::string table;
    const char* energies;
    std::string message;
  };
  const std::string file = (dir.path() / "t.txt").string();
  const std::vector<Case> cases = {
      {"outside", "10.30 Ga -4 0.5\n10.40 Ga -7 3.9\n10.30 As -1 0.8\n10.45 As -1 0.9\n", "10.3:10.42:0.01",
       "talvo-sweep: " + (kExamples / "gaas200_sync.deck").string() + ": the dispersion table " + file +
           " covers Ga from 10.3 to 10.4 keV; 10.41 keV is outside it\n"},
      {"missing type", "10.30 Ga -4 0.5\n10.40 Ga -7 3.9\n", "10.3:10.4:0.05",
       "talvo-sweep: " + (kExamples / "gaas200_sync.deck").string() + ": the dispersion table " + file +
           " has no lines of the type As of the deck\n"},
      {"bad line", "10.30 Ga -4 0.5\n10.40 Ga -7\n", "10.3",
       "talvo-sweep: " + file + ", line 2: not \"energy_keV type f' f''\"\n"},
      {"decreasing", "10.40 Ga -4 0.5\n10.30 Ga -7 3\n", "10.3",
       "talvo-sweep: " + file + ", line 2: the energies of Ga must increase\n"},
      {"empty", "# nothing\n", "10.3", "talvo-sweep: " + file + " holds no line \"energy_keV type f' f''\"\n"},
      // f'' is proportional to the photoabsorption cross-section: a negative
      // value would give a negative absorption coefficient.
      {"negative f''", "10.30 Ga -4 0.5\n10.40 Ga -7 -0.5\n", "10.3",
       "talvo-sweep: " + file + ", line 2: f'' is -0.5: f'' is the absorption term and is never negative\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(talvo::sweep::write_file_atomically(file, c.table));
    const auto run = run_sweep({"run", (kExamples / "gaas200_sync.deck").string(), "--out",
                                (dir.path() / "s").string(), "--energy", c.energies, "--dispersion", file},
                               dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, c.message);
    EXPECT_FALSE(fs::exists(dir.path() / "s"));
  }
}

// A UTF-8 byte-order mark before the first line (a comment or a value line)
// is no part of the table: the table reads as without it.
TEST(SweepDispersion, ByteOrderMarkIsNoPartOfTheTable) {
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string& table : {std::string("# f' f'' of Ga\n10.30 Ga -4 0.5\n10.40 Ga -7 3.9\n"),
                                  std::string("10.30 Ga -4 0.5\n10.40 Ga -7 3.9\n")}) {
    std::string error;
    const auto plain = talvo::parse_dispersion_table(table, "t.txt", error);
    ASSERT_TRUE(plain) << error;
    const auto marked = talvo::parse_dispersion_table(bom + table, "t.txt", error);
    ASSERT_TRUE(marked) << error;
    ASSERT_EQ(marked->types.size(), 1u);
    const auto& samples = marked->types.at("Ga");
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].energy, 10.30);
    EXPECT_EQ(samples[1].fpp, 3.9);
    EXPECT_EQ(plain->types.at("Ga").size(), 2u);
  }
}

// The chemical symbol line keeps its name and the flag of column 25; the
// values take the two fields of 10 columns, as many digits as fit.
TEST(SweepDispersion, TypeLinesCarryTheValues) {
  using talvo::type_line_with;
  EXPECT_EQ(type_line_with("Ga     -0.6506    2.86681", -5.25f, 0.5f), "Ga       -5.25       0.51");
  EXPECT_EQ(type_line_with("As", -2.2539f, 3.52151f), "As     -2.2539   3.52151");
  // Wider than the field in its shortest form: fewer digits.
  EXPECT_EQ(type_line_with("Ga", -1.2345678e-5f, 123456.79f), "Ga  -1.235e-05 123456.79");
  EXPECT_EQ(type_line_with("Siv   0.1  0.2", -12.345679f, 1e-7f), "Siv -12.345679     1e-07");
}

}  // namespace
