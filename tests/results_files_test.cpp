// The machine-readable results of --csv read back and compared with the
// listing and the profile file of the same run, value by value, to the
// precision the listing prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulation/results_csv.h"
#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using talvo::testing::lines_of;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

// TALVO_SOURCE_DIR has to come from the build as a string. Runs never start in this folder: their
// inputs are copied to a scratch folder first, so outputs do not land among the examples.
const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";


// Cuts at every separator and keeps empty fields: "1,2," gives three fields, the last one empty,
// and an empty line gives one empty field. The scan table checks depend on this to see a missing
// measured value. Quotes have no special meaning.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::size_t p = 0;
  for (;;) {
    const std::size_t q = line.find(sep, p);
    out.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) return out;
    p = q + 1;
  }
}

// Strips spaces only, not tabs or carriage returns; a blank field becomes "".
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// A printed value with its number of decimals.
struct Printed {
  double value;
  // Digits after the decimal point; they set how far the exact value may lie from the printed one.
  int decimals;
};

// "  12.50" gives 12.5 with 2 decimals, and "20" gives 20 with 0. Everything after the point
// counts as a decimal, so callers must cut off trailing text first. A blank field makes std::stod
// throw, which fails the test.
Printed printed(const std::string& field) {
  const std::string t = trim(field);
  const auto dot = t.find('.');
  return {std::stod(t), dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1)};
}

// The exact value agrees with its printed form: it rounds to it.  The
// files hold 32-bit reals: their texts are read back as such.
void expect_prints_as(double exact, const Printed& p, const std::string& what) {
  // Half a unit of the last printed place: with 2 decimals 0.005, so 1.234 may be printed as 1.23
  // but not as 1.24. The small extra terms below let exact ties and the rounding of the
  // subtraction pass.
  const double half = 0.5 * std::pow(10.0, -p.decimals);
  EXPECT_LE(std::fabs(exact - p.value), half * (1 + 1e-6) + 1e-9 * std::fabs(exact))
      << what << ": " << exact << " printed as " << p.value;
}

// One event row of a pass listing, cut into its fields
// (2(3I4,F8.2,F7.1,F7.2),2F12.2,2F6.2,A5,F6.3,F8.2,F9.3).
struct ListingRow {
  // The raw cuts, padding included; readers trim them.
  std::vector<std::string> fields;
  // Counted from 1 by the event headings seen so far.
  int pass;
  std::string wavelength;
  std::string primary_phase;
};

// Walks the listing once and carries the pass number, wavelength and primary phase forward, so
// each row gets the values printed most recently above it. This relies on those lines preceding
// the rows they belong to.
std::vector<ListingRow> listing_rows(const std::string& listing) {
  // The widths add up to 132: twice 34 for the two reflections, then 12+12+6+6+5+6+8+9 = 64. The
  // length test below uses the same total, so a change of the row format must change both.
  static const int widths[] = {4, 4, 4, 8, 7, 7, 4, 4, 4, 8, 7, 7, 12, 12, 6, 6, 5, 6, 8, 9};
  std::vector<ListingRow> out;
  int pass = 0;
  std::string lambda, phase;
  for (const std::string& line : lines_of(listing)) {
    if (line.find("*** Multiple diffraction events ***") != std::string::npos) ++pass;
    // rfind with position 0 tests for a prefix. The 20 here and the 48 below are the lengths of
    // the prefixes, so what remains is the value alone.
    if (line.rfind(" wavelength        :", 0) == 0) lambda = line.substr(20);
    if (line.rfind(" phase                of the primary reflection:", 0) == 0) phase = line.substr(48);
    // An exact length guarantees that every cut below lies inside the line.
    if (line.size() != 132) continue;
    ListingRow row{{}, pass, lambda, phase};
    std::size_t p = 0;
    for (int w : widths) {
      row.fields.push_back(line.substr(p, static_cast<std::size_t>(w)));
      p += static_cast<std::size_t>(w);
    }
    // Other lines may also be 132 characters long; only a direction in field 16 marks an event
    // row.
    const std::string dir = trim(row.fields[16]);
    if (dir == "i-o" || dir == "o-i") out.push_back(row);
  }
  return out;
}

// The text after a heading of the listing ("" when it is not there).
std::string after(const std::string& listing, const std::string& head) {
  // The first match wins, so for a heading repeated in each pass this returns the value of the
  // first pass only.
  for (const std::string& line : lines_of(listing))
    if (line.rfind(head, 0) == 0) return line.substr(head.size());
  return "";
}

// Splits at runs of white space, so unlike split it never yields empty fields, and blank text
// gives an empty vector.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Filled by run_example through a reference, because the ASSERT macros need a function that
// returns void. The base is the path in the scratch folder without an extension; tests append
// ".events.csv", ".cal" and so on.
struct CsvRun {
  Scratch s;
  std::string listing;
  std::string base;
};

// Runs an example deck (with its data file) with --csv in a fresh folder.
void run_example(CsvRun& r, const std::string& name, const std::string& data) {
  fs::copy_file(kExamples / (name + ".deck"), r.s.dir / (name + ".deck"));
  if (!data.empty()) fs::copy_file(kExamples / data, r.s.dir / data);
  // The deck is passed by its bare name with the scratch folder as working directory, so the file
  // names the run reports are relative to that folder.
  const auto run = run_talvo({"--csv", name + ".deck"}, r.s.dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing on standard error but, with a measured scan, the line of the
  // peak indexing.
  const std::string peaks = " peak indexing: " + name + ".peaks.txt, " + name + ".peaks.csv, " + name + ".peaks.ps";
  if (data.empty()) {
    ASSERT_EQ(run.err, "");
  } else {
    ASSERT_EQ(run.err.substr(0, peaks.size()), peaks) << run.err;
    // Together with the prefix check, exactly one newline means that no second message follows the
    // indexing line.
    ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  r.listing = run.out;
  r.base = (r.s.dir / name).string();
}

// An empty data name stands for a deck without a measured scan; the tests switch their
// expectations on it.
struct ExampleCase {
  std::string deck, data;
};

class CsvReadBack : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(CsvReadBack, EventTableHoldsEveryListedRowInFullPrecision) {
  CsvRun r;
  ASSERT_NO_FATAL_FAILURE(run_example(r, GetParam().deck, GetParam().data));
  const std::vector<std::string> csv = lines_of(slurp_file(r.base + ".events.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv[0],
            "hs,ks,ls,fs,phis,hc,kc,lc,fc,phic,italvo,iaufhe,p12,abs,direction,fwhm,beta,psi,pass,lambda,"
            "triplet_phase,energy_kev");
  const std::vector<ListingRow> rows = listing_rows(r.listing);
  const bool neutrons = std::string(GetParam().deck).find("neutron") != std::string::npos;
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(csv.size() - 1, rows.size());
  // CSV column of each listed field; -1: not in the table (the THETA columns).
  const int column[] = {0, 1, 2, 3, 4, -1, 5, 6, 7, 8, 9, -1, 10, 11, 12, 13, 14, 15, 16, 17};
  bool more_digits = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<std::string> v = split(csv[i + 1], ',');
    ASSERT_EQ(v.size(), 22u) << csv[i + 1];
    const ListingRow& row = rows[i];
    for (std::size_t f = 0; f < row.fields.size(); ++f) {
      if (column[f] < 0) continue;
      const std::string& value = v[static_cast<std::size_t>(column[f])];
      const std::string what = "row " + std::to_string(i + 1) + " field " + std::to_string(f);
      if (f == 16) {
        EXPECT_EQ(value, trim(row.fields[f])) << what;
      } else if (f < 3 || (f >= 6 && f < 9)) {
        EXPECT_EQ(value, trim(row.fields[f])) << what;
      } else {
        const float x = std::stof(value);
        expect_prints_as(x, printed(row.fields[f]), what);
        if (value.size() > trim(row.fields[f]).size()) more_digits = true;
      }
    }
    EXPECT_EQ(v[18], std::to_string(row.pass)) << i;
    expect_prints_as(std::stof(v[19]), printed(row.wavelength), "lambda");
    // The triplet phase from the listed phases of Hs, Hc and Hp.
    const double t = printed(row.fields[4]).value + printed(row.fields[10]).value -
                     printed(row.primary_phase).value;
    const double diff = std::remainder(std::stod(v[20]) - t, 360.0);
    EXPECT_LE(std::fabs(diff), 0.05 + 0.05 + 0.005 + 1e-4) << "triplet phase, row " << i + 1;
    const double tp = std::stod(v[20]);
    EXPECT_TRUE(tp > -180 && tp <= 180) << tp;
    // The photon energy of the wavelength, E lambda = hc = 12.3984198 keV
    // Angstrom; none for neutrons.
    if (neutrons) {
      EXPECT_EQ(v[21], "") << i;
    } else {
      EXPECT_NEAR(std::stod(v[21]) * std::stod(v[19]), 12.3984198, 2e-5) << csv[i + 1];
    }
  }
  EXPECT_TRUE(more_digits);
}

TEST_P(CsvReadBack, ScanTableHoldsTheProfileFile) {
  CsvRun r;
  ASSERT_NO_FATAL_FAILURE(run_example(r, GetParam().deck, GetParam().data));
  const std::vector<std::string> csv = lines_of(slurp_file(r.base + ".scan.csv"));
  const std::vector<std::string> cal = lines_of(slurp_file(r.base + ".cal"));
  ASSERT_FALSE(cal.empty());
  // The profile file has no heading line, the table has one.
  ASSERT_EQ(csv.size(), cal.size() + 1);
  EXPECT_EQ(csv[0], "psi,calculated,measured");
  int measured = 0;
  for (std::size_t i = 0; i < cal.size(); ++i) {
    const std::vector<std::string> v = split(csv[i + 1], ',');
    ASSERT_EQ(v.size(), 3u) << csv[i + 1];
    const std::string& rec = cal[i];
    // Profile records have fixed columns: 10 characters for psi, 20 for the calculated value and,
    // if present, 20 for the measured one.
    expect_prints_as(std::stof(v[0]), printed(rec.substr(0, 10)), "psi");
    expect_prints_as(std::stof(v[1]), printed(rec.substr(10, 20)), "calculated");
    // A record without a measured value ends at column 30. Single steps of a measured scan may
    // lack one, so only the presence of some value is tied to the data file at the end.
    if (rec.size() > 30) {
      ASSERT_FALSE(v[2].empty()) << i;
      expect_prints_as(std::stof(v[2]), printed(rec.substr(30, 20)), "measured");
      ++measured;
    } else {
      EXPECT_EQ(v[2], "") << i;
    }
  }
  EXPECT_EQ(measured > 0, !GetParam().data.empty());
}

TEST_P(CsvReadBack, SummaryAgreesWithTheListing) {
  CsvRun r;
  ASSERT_NO_FATAL_FAILURE(run_example(r, GetParam().deck, GetParam().data));
  const json j = json::parse(slurp_file(r.base + ".json"));
  const std::string& L = r.listing;
  const std::vector<std::string> deck = lines_of(slurp_file(kExamples / (GetParam().deck + ".deck")));

  EXPECT_EQ(j.at("status"), "ok");
  EXPECT_EQ(j.at("title"), trim(deck[0]));
  const std::vector<std::string> cell = words(deck[2]);
  const char* cell_keys[] = {"a", "b", "c", "alpha", "beta", "gamma"};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(j.at("cell").at(cell_keys[i]).get<float>(), std::stof(cell[static_cast<std::size_t>(i)]));
  EXPECT_EQ(j.at("space_group").at("number").get<int>(), std::stoi(words(after(L, " Space-group-Nr.   :"))[0]));

  const std::vector<std::string> hkl = words(after(L, "           calculated for the primary reflection:"));
  EXPECT_EQ(j.at("primary").at("h").get<int>(), std::stoi(hkl.at(0)));
  EXPECT_EQ(j.at("primary").at("k").get<int>(), std::stoi(hkl.at(1)));
  EXPECT_EQ(j.at("primary").at("l").get<int>(), std::stoi(hkl.at(2)));
  const std::string iprim = after(L, " I-prim                                          (cps)    :");
  expect_prints_as(j.at("primary").at("intensity").get<float>(), printed(iprim), "I-prim");
  expect_prints_as(j.at("primary").at("fcalc").get<float>(),
                   printed(after(L, " fcalc                of the primary reflection:")), "fcalc");

  // "intensity ... at psi =psi" after a heading.
  const auto extreme = [&](const char* head, const char* key) {
    // The intensity is the first word, and the psi is all that follows the 8 characters of "at psi
    // =". Passing the whole line to printed would spoil its count of decimals.
    const std::string text = after(L, head);
    const auto at = text.find("at psi =");
    ASSERT_NE(at, std::string::npos) << head;
    expect_prints_as(j.at("extremes").at(key).at("intensity").get<float>(), printed(words(text)[0]), key);
    expect_prints_as(j.at("extremes").at(key).at("psi").get<float>(), printed(text.substr(at + 8)), key);
  };
  extreme(" Maximum calculated intensity                    (cps)    :", "calculated_max");
  extreme(" Minimum calculated intensity                    (cps)    :", "calculated_min");

  expect_prints_as(j.at("psi_range").at("start").get<float>(), printed(after(L, " psia                        :")), "psia");
  expect_prints_as(j.at("psi_range").at("end").get<float>(), printed(after(L, " psie                        :")), "psie");
  expect_prints_as(j.at("psi_range").at("steps_per_degree").get<float>(),
                   printed(after(L, " number of steps per degree  :")), "zsw");

  // The wavelengths of the passes.
  std::vector<std::string> lambdas;
  // Collects the line of every pass in order, where after would stop at the first.
  for (const std::string& line : lines_of(L))
    if (line.rfind(" wavelength        :", 0) == 0) lambdas.push_back(line.substr(20));
  ASSERT_EQ(j.at("radiation").at("wavelengths").size(), lambdas.size());
  for (std::size_t i = 0; i < lambdas.size(); ++i)
    expect_prints_as(j.at("radiation").at("wavelengths")[i].get<float>(), printed(lambdas[i]), "lambda");

  // Each pass prints its own count, and the summary holds their sum.
  long long found = 0;
  for (const std::string& line : lines_of(L))
    if (line.rfind(" Number of events in a 360 degree scan", 0) == 0) found += std::stoll(line.substr(line.find(':') + 1));
  EXPECT_EQ(j.at("events").at("found").get<long long>(), found);
  EXPECT_EQ(j.at("events").at("listed").get<std::size_t>(), listing_rows(L).size());

  if (GetParam().data.empty()) {
    // Without data the deviation is present as null, but the measured extremes are left out
    // altogether.
    EXPECT_TRUE(j.at("psi_deviation").is_null());
    EXPECT_FALSE(j.at("extremes").contains("measured_max"));
  } else {
    expect_prints_as(j.at("psi_deviation").get<float>(),
                     printed(after(L, " Deviation between calculated and measured psi    :")), "dpsi");
    extreme(" Maximum background corrected measured intensity (cps)    :", "measured_max");
    extreme(" Minimum background corrected measured intensity (cps)    :", "measured_min");
  }
  // Every file it names exists (named as the run names them, here relative
  // to its folder); the plot, profile, tables and itself are named.
  for (const char* kind : {"plot", "profile", "events_csv", "scan_csv", "json"}) {
    ASSERT_TRUE(j.at("files").contains(kind)) << kind;
    EXPECT_TRUE(fs::is_regular_file(r.s.dir / j.at("files").at(kind).get<std::string>())) << kind;
  }
  EXPECT_EQ(r.s.dir / j.at("files").at("json").get<std::string>(), fs::path(r.base + ".json"));
}

// The deck name becomes the test name, so it must be unique and hold only letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Examples, CsvReadBack,
                         ::testing::Values(ExampleCase{"si222_cu", ""},
                                           ExampleCase{"si222_cu_cad4", "si222_cu_cad4.dat"},
                                           ExampleCase{"nacl111_neutron", ""},
                                           ExampleCase{"gaas200_sync_scan", "gaas200_sync_scan.dat"}),
                         [](const ::testing::TestParamInfo<ExampleCase>& info) { return info.param.deck; });

// Sodium chloride is centrosymmetric and its neutron scattering lengths are
// real: every structure factor has the phase 0 or 180 degrees, and so has
// every triplet phase.
TEST(CsvResults, TripletPhasesOfACentrosymmetricCrystalWithoutAbsorptionAre0Or180) {
  CsvRun r;
  ASSERT_NO_FATAL_FAILURE(run_example(r, "nacl111_neutron", ""));
  const std::vector<std::string> csv = lines_of(slurp_file(r.base + ".events.csv"));
  ASSERT_GT(csv.size(), 10u);
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const double t = std::stod(split(csv[i], ',').at(20));
    // Distance to the nearer of 0 and 180 in either sign: -179.9995 gives 0.0005 and passes.
    EXPECT_LT(std::min(std::fabs(t), std::fabs(std::fabs(t) - 180)), 1e-3) << csv[i];
  }
}

// The cases sit on both sides of the wrap: 170 + 20 - 0 = 190 becomes -170, and -90 - 90 - 0 =
// -180 becomes 180, the closed end of the range.
TEST(CsvResults, TripletPhaseIsTheWrappedSumOfTheSecondaryAndCouplingPhasesLessThePrimary) {
  struct Case {
    float phis, phic, phip, expected;
  };
  const Case cases[] = {
      {10, 20, 5, 25}, {170, 20, 0, -170}, {-170, -20, 0, 170}, {90, 90, 0, 180}, {-90, -90, 0, 180},
      {1.75f, 2.54f, 0, 4.29f}, {0, 0, 180, 180}, {180, 180, 180, 180},
  };
  for (const Case& c : cases) {
    ListedEvent e;
    e.phis = c.phis;
    e.phic = c.phic;
    e.primary_phase = c.phip;
    EXPECT_NEAR(triplet_phase(e), c.expected, 1e-4) << c.phis << " " << c.phic << " " << c.phip;
  }
}

// A plot cap (the last value of the sixth deck line) below both maxima
// clips the drawn profiles only: the summary keeps the largest calculated
// and measured intensities, as the scan table holds them.
TEST(CsvResults, SummaryKeepsTheTrueMaximaUnderAPlotCap) {
  Scratch s;
  std::string deck = slurp_file(kExamples / "si222_cu_cad4.deck");
  const std::string range = "\n-30. 30. 20. 1 0.5 0.\n";
  // Guards the replacement below: if the example deck is edited and this line changes, the test
  // stops here and the text must be updated.
  ASSERT_NE(deck.find(range), std::string::npos);
  deck.replace(deck.find(range), range.size(), "\n-30. 30. 20. 1 0.5 10.\n");
  std::ofstream(s.dir / "capped.deck") << deck;
  fs::copy_file(kExamples / "si222_cu_cad4.dat", s.dir / "si222_cu_cad4.dat");
  const auto run = run_talvo({"--csv", "capped.deck"}, s.dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // The results carry the example's name although the deck is called capped.deck: their base name
  // does not follow the name of the deck file.
  const std::vector<std::string> csv = lines_of(slurp_file(s.dir / "si222_cu_cad4.scan.csv"));
  ASSERT_GT(csv.size(), 2u);
  // The largest value of each column, with its psi (the last of equal ones;
  // the measured psi is the data file's, the table's that of the step).
  float calc = -1, calc_psi = 0, meas = -1, meas_psi = 0;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    const std::vector<std::string> v = split(csv[i], ',');
    ASSERT_EQ(v.size(), 3u) << csv[i];
    const float psi = std::stof(v[0]);
    if (std::stof(v[1]) >= calc) {
      calc = std::stof(v[1]);
      calc_psi = psi;
    }
    if (!v[2].empty() && std::stof(v[2]) >= meas) {
      meas = std::stof(v[2]);
      meas_psi = psi;
    }
  }
  // Both maxima must exceed the cap of 10, or the cap would clip nothing and the comparisons below
  // would prove nothing.
  ASSERT_GT(calc, 10.0f);
  ASSERT_GT(meas, 10.0f);
  const json j = json::parse(slurp_file(s.dir / "si222_cu_cad4.json"));
  const json& e = j.at("extremes");
  // Exact equality works only if both files print enough digits to restore the same 32-bit value.
  EXPECT_EQ(e.at("calculated_max").at("intensity").get<float>(), calc);
  EXPECT_NEAR(e.at("calculated_max").at("psi").get<float>(), calc_psi, 1e-4);
  EXPECT_EQ(e.at("measured_max").at("intensity").get<float>(), meas);
  EXPECT_NEAR(e.at("measured_max").at("psi").get<float>(), meas_psi, 1e-4);
}

// A run ended by a deck error: the summary carries the message, and no
// table is written.
TEST(CsvResults, SummaryOfARunEndedByAnErrorCarriesItsMessage) {
  struct Case {
    std::string deck, status;
  };
  // The first deck fails at its fourth line, after a valid cell; the second already at the cell in
  // its third line.
  const std::vector<Case> cases = {
      {"bad radiation\nbad.ps\n5.43 5.43 5.43 90 90 90\nQQ\n", "read-error in the fourth line of the input-file"},
      {"bad cell\nbad.ps\nfive five five\n", "read-error in the third line of the input-file"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that files of the previous case cannot affect the checks
    // that none were left.
    Scratch s;
    {
      // The temporary stream closes at the end of the statement, so the deck is complete on disk
      // before the program starts.
      std::ofstream(s.dir / "bad.deck") << c.deck;
    }
    const auto run = run_talvo({"--csv", "bad.deck"}, s.dir);
    EXPECT_EQ(run.status, 1);
    // The same status text has to appear on standard error and in the summary.
    EXPECT_EQ(run.err, "talvo: deck error: " + c.status + "\n");
    const json j = json::parse(slurp_file(s.dir / "bad.json"));
    EXPECT_EQ(j.at("status"), c.status);
    // The title comes before the faulty line, so it still reaches the summary.
    EXPECT_EQ(j.at("title"), c.deck.substr(0, c.deck.find('\n')));
    EXPECT_EQ(j.at("events").at("listed"), 0);
    EXPECT_FALSE(fs::exists(s.dir / "bad.events.csv"));
    // The plot file was opened, but its page never drawn: no file is left
    // and the summary does not name it.
    EXPECT_FALSE(j.at("files").contains("plot"));
    EXPECT_FALSE(fs::exists(s.dir / "bad.ps"));
    EXPECT_EQ(j.at("files").at("json"), "bad.json");
  }
}

}  // namespace
}  // namespace talvo
