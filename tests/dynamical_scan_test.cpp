// talvo --dynamical as a user runs it: its options and their messages, the
// refusal of a neutron deck, the mosaic model's files unchanged beside the
// dynamical ones, the event of Si 2 2 2 / -1 -1 1 where the mosaic model puts
// it, the scan's symmetry under the three-fold axis and a mirror, and the
// lean of GaAs profiles with the triplet phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/run_deck.h"
#include "tests/run_program.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;
using talvo::testing::run_talvo;
using talvo::testing::Scratch;
using talvo::testing::slurp_file;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

// The silicon example with the psi range `range` (line 6's first three values).
void write_si_deck(const fs::path& dir, const std::string& range) {
  std::string deck = slurp_file(kExamples / "si222_cu.deck");
  const std::string old = "-30. 30. 20.";
  deck.replace(deck.find(old), old.size(), range);
  std::ofstream(dir / "si222_cu.deck") << deck;
}

struct Row {
  double psi = 0, r_beam = 0;
  std::string hkl, geometry;
  std::string text;
};

std::vector<Row> read_rows(const fs::path& csv) {
  std::istringstream in(slurp_file(csv));
  std::string line;
  std::getline(in, line);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() != 13) ADD_FAILURE() << line;
    if (f.size() != 13) continue;
    rows.push_back({std::stod(f[0]), f[3].empty() ? NAN : std::stod(f[3]), f[7] + " " + f[8] + " " + f[9], f[10], line});
  }
  return rows;
}

std::string masked_plot(const std::string& ps) {
  static const std::regex clock("\\([ 0-9]{2} \\. [ 0-9]{2} \\. [ 0-9]{2}\\)");
  return std::regex_replace(ps, clock, "(<clock>)");
}

TEST(DynamicalScan, OptionsAndNeutronDecksGiveOneLineAndStatusTwo) {
  Scratch s;
  fs::copy_file(kExamples / "nacl111_neutron.deck", s.dir / "n.deck");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--dynamical", "--surface", "1", "1"}, "talvo: option --surface needs three indices H K L\n"},
      {{"--dynamical", "--surface", "1", "x", "1", "n.deck"}, "talvo: option --surface: 'x' is not a whole number\n"},
      {{"--dynamical", "--surface", "0", "0", "0", "n.deck"}, "talvo: option --surface: 0 0 0 is no plane\n"},
      {{"--dynamical", "--thickness"}, "talvo: option --thickness needs a thickness in microns\n"},
      {{"--dynamical", "--thickness", "-3", "n.deck"},
       "talvo: option --thickness: '-3' is not a positive number of microns\n"},
      {{"--surface", "1", "0", "0", "n.deck"}, "talvo: option --surface needs --dynamical\n"},
      {{"--thickness", "20", "n.deck"}, "talvo: option --thickness needs --dynamical\n"},
      {{"--dynamical", "-q", "n.deck"},
       "talvo: --dynamical computes the diffraction of X-rays; this deck is a neutron deck\n"},
  };
  for (const Case& c : cases) {
    const auto r = run_talvo(c.args, s.dir);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  for (const auto& e : fs::directory_iterator(s.dir)) {
    EXPECT_EQ(e.path().string().find("dynamical"), std::string::npos) << e.path();
  }
}

// Beside the dynamical files the listing, profile file and plot are those
// of the run without --dynamical; the strongest point of the dynamical scan
// lies at the mosaic model's event of -1 -1 1 near psi -29.908 (from its
// own BASE.events.csv) and names that point.
TEST(DynamicalScan, MosaicFilesUnchangedAndTheEventWhereTheMosaicModelPutsIt) {
  Scratch plain, dyn;
  write_si_deck(plain.dir, "-29.95 -29.85 20.");
  write_si_deck(dyn.dir, "-29.95 -29.85 20.");
  const auto a = run_talvo({"--csv", "si222_cu.deck"}, plain.dir);
  const auto b = run_talvo({"--csv", "--dynamical", "si222_cu.deck"}, dyn.dir);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, "");
  EXPECT_EQ(talvo::testing::mask_clock(a.out), talvo::testing::mask_clock(b.out));
  for (const char* f : {"si222_cu.cal", "si222_cu.events.csv", "si222_cu.scan.csv"}) {
    EXPECT_EQ(slurp_file(plain.dir / f), slurp_file(dyn.dir / f)) << f;
  }
  EXPECT_EQ(masked_plot(slurp_file(plain.dir / "si222_cu.ps")), masked_plot(slurp_file(dyn.dir / "si222_cu.ps")));
  const std::string main = slurp_file(dyn.dir / "si222_cu.dynamical.csv");
  EXPECT_EQ(main.substr(0, main.find('\n') + 1), "psi,r_sigma,r_pi,r_beam,peak_sigma,peak_pi,beams,h,k,l,geometry,r_averaged,spread\n");
  const std::string beams = slurp_file(dyn.dir / "si222_cu.dynamical_beams.csv");
  EXPECT_EQ(beams.substr(0, beams.find('\n') + 1), "psi,h,k,l,r_sigma,r_pi,r_beam\n");
  // the mosaic model's event of -1 -1 1 in the range
  double event = NAN;
  std::istringstream events(slurp_file(plain.dir / "si222_cu.events.csv"));
  for (std::string line; std::getline(events, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() > 17 && f[0] == "-1" && f[1] == "-1" && f[2] == "1" && std::fabs(std::stod(f[17]) + 29.9) < 0.05)
      event = std::stod(f[17]);
  }
  ASSERT_TRUE(std::isfinite(event));
  const std::vector<Row> rows = read_rows(dyn.dir / "si222_cu.dynamical.csv");
  ASSERT_GT(rows.size(), 3u);   // the deck's 3 points and the refined ones
  const Row* best = &rows[0];
  for (const Row& r : rows) {
    EXPECT_EQ(r.geometry, "bragg") << r.text;
    if (r.r_beam > best->r_beam) best = &r;
  }
  EXPECT_NEAR(best->psi, event, 0.002) << best->text;
  EXPECT_EQ(best->hkl, "-1 -1 1") << best->text;
  EXPECT_GT(best->r_beam, 1.0) << best->text;   // microradians
  EXPECT_LT(rows.back().r_beam, 1e-3 * best->r_beam) << rows.back().text;   // far from the event
}

// The psi grid refined about the event of -1 -1 1 resolves its profile: the
// straight line between the points of the deck's 0.05-degree scan stays
// within 4 % of the peak of a scan computed directly at every 0.0001 degree
// across the profile (the fine scan's own points).  Both files are the same
// byte for byte for one thread and for three.
TEST(DynamicalScan, RefinedGridResolvesTheEventForAnyThreadCount) {
  Scratch coarse, again, fine;
  write_si_deck(coarse.dir, "-29.95 -29.85 20.");
  write_si_deck(again.dir, "-29.95 -29.85 20.");
  write_si_deck(fine.dir, "-29.912 -29.904 10000.");
  const char* threads[] = {"1", "3", "4"};
  const Scratch* dirs[] = {&coarse, &again, &fine};
  for (int i = 0; i < 3; ++i) {
    ::setenv("TALVO_THREADS", threads[i], 1);
    EXPECT_EQ(run_talvo({"--dynamical", "-q", "si222_cu.deck"}, dirs[i]->dir).status, 0);
  }
  ::unsetenv("TALVO_THREADS");
  for (const char* f : {"si222_cu.dynamical.csv", "si222_cu.dynamical_beams.csv"})
    EXPECT_EQ(slurp_file(coarse.dir / f), slurp_file(again.dir / f)) << f;
  const std::vector<Row> c = read_rows(coarse.dir / "si222_cu.dynamical.csv");
  const std::vector<Row> f = read_rows(fine.dir / "si222_cu.dynamical.csv");
  ASSERT_GT(f.size(), 80u);
  double peak = 0.0;
  for (const Row& r : f) peak = std::max(peak, r.r_beam);
  ASSERT_GT(peak, 1.0);
  for (const Row& r : f) {
    const auto hi = std::lower_bound(c.begin(), c.end(), r.psi, [](const Row& a, double p) { return a.psi < p; });
    ASSERT_TRUE(hi != c.begin() && hi != c.end()) << r.text;
    const Row& lo = *(hi - 1);
    const double line = lo.r_beam + (hi->r_beam - lo.r_beam) * (r.psi - lo.psi) / (hi->psi - lo.psi);
    EXPECT_NEAR(line, r.r_beam, 0.04 * peak) << r.text << "\n" << lo.text << "\n" << hi->text;
  }
}

// A doublet's two lines: across the K-alpha2 event of -1 -1 1 (0.075
// degree below K-alpha1's), each point of the deck with Cu's two lines
// (weights 1 and 0.5) is the points of decks with one of the lines alone
// weighed 1 : 0.5, as the run weighs its two passes; the sigma and pi
// columns are the first line's.
TEST(DynamicalScan, DoubletWeighsItsTwoLinesAsTheRunDoes) {
  Scratch tube, one, two;
  const std::pair<Scratch*, const char*> decks[] = {
      {&tube, "1.540598 0.000306 1.0 1.544426 0.000413 0.5"},
      {&one, "1.540598 0.000306 1.0 1.7 0.000413 0.0"},
      {&two, "1.544426 0.000413 1.0 1.7 0.000413 0.0"}};
  for (const auto& [s, line] : decks) {
    write_si_deck(s->dir, "-29.99 -29.975 10000.");
    std::string deck = slurp_file(s->dir / "si222_cu.deck");
    deck.replace(deck.find("\nCu\n"), 4, std::string("\n") + line + "\n");
    std::ofstream(s->dir / "si222_cu.deck") << deck;
    const auto r = run_talvo({"--dynamical", "-q", "si222_cu.deck"}, s->dir);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  auto columns = [](const fs::path& csv) {
    std::vector<std::vector<double>> out;
    std::istringstream in(slurp_file(csv));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::vector<double> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, ',') && f.size() < 4;) f.push_back(std::stod(x));
      out.push_back(f);
    }
    return out;
  };
  const auto t = columns(tube.dir / "si222_cu.dynamical.csv");
  const auto a1 = columns(one.dir / "si222_cu.dynamical.csv");
  const auto a2 = columns(two.dir / "si222_cu.dynamical.csv");
  auto at = [](const std::vector<std::vector<double>>& rows, double psi) -> const std::vector<double>* {
    for (const auto& r : rows) {
      if (std::fabs(r[0] - psi) < 6e-8) return &r;   // psi is written to 7 decimals
    }
    return nullptr;
  };
  int compared = 0;
  double largest = 0.0;
  for (int j = 0; j <= 150; ++j) {
    const double psi = static_cast<double>(-29.99f) + j / 10000.0;
    const auto *x = at(t, psi), *y = at(a1, psi), *z = at(a2, psi);
    if (!x || !y || !z) continue;
    ++compared;
    const double expected = ((*y)[3] + 0.5 * (*z)[3]) / 1.5;
    EXPECT_NEAR((*x)[3], expected, 1e-7 * expected + 1e-9) << "psi " << psi;
    EXPECT_NEAR((*x)[1], (*y)[1], 1e-7 * (*y)[1] + 1e-9) << "psi " << psi;
    largest = std::max(largest, (*x)[3]);
  }
  EXPECT_GT(compared, 140);
  EXPECT_GT(largest, 0.5);   // the K-alpha2 event is in the range
}

// Si 2 2 2 lies on a three-fold axis and on the mirror x = y, normal to the
// reference direction of psi = 0: the range turned by 120 degrees gives the
// same scan, the range mirrored to 180 - psi the mirrored scan.
TEST(DynamicalScan, SymmetricRangesGiveTheSameScan) {
  Scratch base, turned, mirrored;
  write_si_deck(base.dir, "-30.2 -29.6 20.");
  write_si_deck(turned.dir, "89.8 90.4 20.");
  write_si_deck(mirrored.dir, "-150.4 -149.8 20.");
  for (const Scratch* s : {&base, &turned, &mirrored}) {
    ASSERT_EQ(run_talvo({"--dynamical", "-q", "si222_cu.deck"}, s->dir).status, 0);
  }
  const std::vector<Row> b = read_rows(base.dir / "si222_cu.dynamical.csv");
  const std::vector<Row> t = read_rows(turned.dir / "si222_cu.dynamical.csv");
  const std::vector<Row> m = read_rows(mirrored.dir / "si222_cu.dynamical.csv");
  ASSERT_EQ(b.size(), t.size());
  ASSERT_EQ(b.size(), m.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const Row& mi = m[m.size() - 1 - i];
    // the deck's grid points hold its psi range in single precision
    EXPECT_NEAR(t[i].psi, b[i].psi + 120.0, 1e-5);
    EXPECT_NEAR(mi.psi, -180.0 - b[i].psi, 1e-5);
    if (std::fabs(b[i].psi * 20.0 - std::round(b[i].psi * 20.0)) < 1e-3) continue;   // a point of the deck's grid
    EXPECT_NEAR(t[i].r_beam, b[i].r_beam, 1e-7 * b[i].r_beam + 1e-12) << b[i].text << "\n" << t[i].text;
    EXPECT_NEAR(mi.r_beam, b[i].r_beam, 1e-7 * b[i].r_beam + 1e-12) << b[i].text << "\n" << mi.text;
    largest = std::max(largest, b[i].r_beam);
  }
  EXPECT_GT(largest, 1.0);   // the range holds events
}

// From -60.1 to -60 degrees the only secondaries within the beam rule
// (2 0 2 and its like) couple to 2 2 2 through 0 2 0, forbidden as well: no
// detour reaches the primary, whose integrals are roundoff (below 1e-12
// microradian).  Their scatter is not an event's profile: the grid is not
// refined about it (halving it would never end).
TEST(DynamicalScan, RoundoffIsNotRefined) {
  Scratch s;
  write_si_deck(s.dir, "-60.1 -60. 20.");
  ASSERT_EQ(run_talvo({"--dynamical", "-q", "si222_cu.deck"}, s.dir).status, 0);
  const std::vector<Row> rows = read_rows(s.dir / "si222_cu.dynamical.csv");
  std::size_t three_beams = 0;
  for (const Row& r : rows) {
    EXPECT_LT(std::fabs(r.r_beam), 1e-12) << r.text;
    if (r.hkl != "  ") ++three_beams;
  }
  EXPECT_GT(three_beams, 5u);
  EXPECT_LT(rows.size(), 40u);
}

// The mosaic model's strongest event of a run's BASE.events.csv: its
// psi, passage direction and triplet phase (degrees).
struct MosaicEvent {
  double psi = NAN, phase = NAN;
  std::string direction;
};

MosaicEvent strongest_event(const fs::path& csv) {
  std::istringstream in(slurp_file(csv));
  std::string line;
  std::getline(in, line);
  MosaicEvent best;
  double largest = -1.0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() < 21 || std::stod(f[10]) <= largest) continue;
    largest = std::stod(f[10]);
    best = {std::stod(f[17]), std::stod(f[20]), f[14]};
  }
  return best;
}

// The excess over the two-beam value (the range's first point) integrated
// over psi from 0.004 to 0.03 degrees above the event less that below it.
double tail_asymmetry(const std::vector<Row>& rows, double event) {
  const double two_beam = rows.front().r_beam;
  double above = 0.0, below = 0.0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const double a = rows[i - 1].psi - event, b = rows[i].psi - event;
    const double area = 0.5 * (b - a) * (rows[i - 1].r_beam + rows[i].r_beam - 2.0 * two_beam);
    if (a >= 0.004 && b <= 0.03) above += area;
    if (a >= -0.03 && b <= -0.004) below += area;
  }
  return above - below;
}

// GaAs 2 0 0 (quasi-forbidden), the example's monochromated beam: the
// profile at an event is asymmetric, and the side on which it rises more
// above the two-beam value follows the sign of cos(phi) of the event's
// triplet phase, flipped by the passage direction: two i-o events with cos
// phi of opposite signs (phi = 4 and -174 degrees) and an o-i one (6 degrees).
// The sign of the detour's polarization factor cannot be varied here: for
// sigma incidence (the example's radiation) the factor is
// 1 - (sigma . u_G)^2 >= 0 at every event; for pi incidence it is
// cos 2theta_H - (pi_0 . u_G)(pi_H . u_G), negative only for
// |u_G . H/|H|| > sqrt(1 - tan^2 theta_H) (0.9837 at 1.0 A, 0.9762 at
// 10.35 keV), while the events of GaAs 2 0 0 reach at most 0.8844 (1.0 A)
// and 0.8476 (10.35 keV): the pi factor stays at 0.19 and 0.246 of
// cos 2theta_H or more.  Negative factors first appear near 11.1 keV
// (1.115 A: 48 of 1248 three-beam positions, down to -0.013 of
// cos 2theta_H; 1.12 A: 32 of 1232, down to -0.023); docs/dynamical.md
// gives the derivation.
TEST(DynamicalScan, GaAsProfilesLeanWithTheTripletPhase) {
  struct Case {
    const char* range;
    double sign_of_cos;
    const char* direction;
  };
  for (const Case& c : {Case{"41.25 41.46 50.", 1.0, "i-o"}, Case{"26.37 26.58 50.", -1.0, "i-o"},
                        Case{"-26.58 -26.37 50.", 1.0, "o-i"}}) {
    Scratch s;
    std::string deck = slurp_file(kExamples / "gaas200_sync.deck");
    const std::string old = "-45. 45. 50.";
    deck.replace(deck.find(old), old.size(), c.range);
    std::ofstream(s.dir / "gaas.deck") << deck;
    const auto r = run_talvo({"--dynamical", "--csv", "-q", "gaas.deck"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const MosaicEvent e = strongest_event(s.dir / "gaas200_sync.events.csv");
    ASSERT_EQ(e.direction, c.direction) << c.range;
    const double cos_phi = std::cos(e.phase * std::numbers::pi / 180.0);
    EXPECT_GE(std::fabs(cos_phi), 0.5) << c.range;
    EXPECT_EQ(cos_phi > 0, c.sign_of_cos > 0) << c.range;
    const std::vector<Row> rows = read_rows(s.dir / "gaas200_sync.dynamical.csv");
    const double t = tail_asymmetry(rows, e.psi);
    // i-o with cos phi > 0: higher below the event
    const double expected = -(cos_phi > 0 ? 1.0 : -1.0) * (e.direction == "i-o" ? 1.0 : -1.0);
    EXPECT_GT(t * expected, 0.0) << c.range << ": asymmetry " << t;
    EXPECT_GT(std::fabs(t), 1e-4) << c.range;   // microradian degrees: a clear lean
  }
}

}  // namespace
}  // namespace talvo

namespace talvo {
namespace {

// The dynamical part of BASE.json: it agrees with the table the run wrote
// (the number of points, the largest r_beam, its psi and secondary), names
// the crystal as the options give it and the files written; a run without
// --dynamical has no such part.
TEST(DynamicalScan, SummaryAgreesWithTheTable) {
  Scratch plain, dyn, plate;
  for (Scratch* s : {&plain, &dyn, &plate}) write_si_deck(s->dir, "-29.95 -29.85 20.");
  ASSERT_EQ(run_talvo({"--csv", "-q", "si222_cu.deck"}, plain.dir).status, 0);
  ASSERT_EQ(run_talvo({"--csv", "--dynamical", "-q", "si222_cu.deck"}, dyn.dir).status, 0);
  ASSERT_EQ(run_talvo({"--csv", "--dynamical", "--thickness", "50", "-q", "si222_cu.deck"}, plate.dir).status, 0);
  EXPECT_FALSE(nlohmann::json::parse(slurp_file(plain.dir / "si222_cu.json")).contains("dynamical"));

  const auto j = nlohmann::json::parse(slurp_file(dyn.dir / "si222_cu.json"))["dynamical"];
  const std::vector<Row> rows = read_rows(dyn.dir / "si222_cu.dynamical.csv");
  ASSERT_FALSE(rows.empty());
  const Row* best = &rows[0];
  for (const Row& r : rows) {
    if (r.r_beam > best->r_beam) best = &r;
  }
  EXPECT_EQ(j["psi_points"], rows.size());
  EXPECT_EQ(j["geometry"]["bragg"], rows.size());
  EXPECT_EQ(j["geometry"]["laue"], 0);
  EXPECT_NEAR(j["largest_r_beam"]["value"].get<double>(), best->r_beam, 1e-6 * best->r_beam);
  EXPECT_NEAR(j["largest_r_beam"]["psi"].get<double>(), best->psi, 1e-6);
  EXPECT_EQ(j["largest_r_beam"]["secondary"], "-1 -1 1");
  EXPECT_EQ(j["surface"], nlohmann::json::parse("[2,2,2]"));
  EXPECT_FALSE(j["surface_given"].get<bool>());
  EXPECT_TRUE(j["thickness_um"].is_null());
  for (const auto& [kind, file] : {std::pair{"dynamical", "si222_cu.dynamical.csv"},
                                   {"dynamical_beams", "si222_cu.dynamical_beams.csv"},
                                   {"dynamical_page", "si222_cu.dynamical.ps"}}) {
    ASSERT_TRUE(j["files"].contains(kind)) << kind;
    EXPECT_EQ(fs::path(j["files"][kind].get<std::string>()).filename(), file);
    EXPECT_TRUE(fs::exists(dyn.dir / file)) << file;
  }
  const auto p = nlohmann::json::parse(slurp_file(plate.dir / "si222_cu.json"))["dynamical"];
  EXPECT_EQ(p["thickness_um"], 50.0);
}

}  // namespace
}  // namespace talvo
