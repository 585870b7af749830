// The verdict on refined values: each limit at its edge, one case a row;
// and what the report and the summary make of it: the values, the doubts,
// deck lines only for trusted values, `trusted` and `reason`.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "indexing/peak_report.h"
#include "indexing/refinement_verdict.h"

namespace talvo {
namespace {

// An offset fit that can be trusted: five matched features, a scan of
// -32 to -20 degrees searched from -6 to +6.
PeakIndexing trusted_indexing() {
  PeakIndexing r;
  r.fit.fitted = true;
  r.fit.pairs = 5;
  r.fit.chi2 = 4;
  r.fit.offset = 0.04;
  // The verdict accepts an offset from -6 to 6 inclusive, so these two bounds decide the offset
  // rows of the table below.
  r.fit.searched_low = -6;
  r.fit.searched_high = 6;
  return r;
}

// A profile fit of the offset and a from 100 points in 4 groups (10
// parameters), chi^2/(n-p) 1, a 0.1 % off the deck's 5.65325.
Refinement good_refinement() {
  Refinement t;
  t.done = t.profile = true;
  t.points = 100;
  t.pairs = 4;
  t.rounds = 3;
  // Two refined values plus a level and a scale for each of 4 groups make 10 parameters, and 90 /
  // (100 - 10) = 1. A change to points, pairs or values shifts this ratio too.
  t.chi2 = 90;
  // Each row holds the name, the refined value, its uncertainty and the starting value. The tests
  // address rows by position, with a at index 1.
  t.values = {{"offset", 0.04, 0.001, 0.04}, {"a", 5.65325 * 1.001, 2.0e-5, 5.65325}};
  // Rows and columns follow the order of values, so the matrix must be resized whenever a value is
  // added.
  t.correlation = {{1, 0.3}, {0.3, 1}};
  t.deck_lines = {"line 3: 5.658903 5.658903 5.658903 90.0000 90.0000 90.0000"};
  return t;
}

// The same with the wavelength refined too, from 1.0 Angstrom.
Refinement with_wavelength(double lambda) {
  Refinement t = good_refinement();
  // Inserting at index 1 moves a to index 2, and the 3 by 3 matrix below follows the order offset,
  // wavelength, a.
  t.values.insert(t.values.begin() + 1, {"wavelength", lambda, 1.0e-5, 1.0});
  t.correlation = {{1, 0.1, 0.3}, {0.1, 1, 0.5}, {0.3, 0.5, 1}};
  // The extra parameter leaves 100 - 11 = 89 degrees of freedom, which keeps the ratio at 1.
  t.chi2 = 89;
  return t;
}

// Each row spoils one thing in an otherwise trusted refinement, and a doubtful row must yield
// exactly one doubt. A row therefore adjusts chi2 with the number of points, so that 29 points
// with chi2 19 still give a ratio of 1 and only the count is at fault: 3 per parameter would need
// 30.
TEST(RefinementVerdict, EachLimitAtItsEdge) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    // The change receives the offset fit as well, because the limits of the offset search are kept
    // there and not in the refinement.
    std::function<void(Refinement&, PeakIndexing&)> change;
    const char* doubt;   // nullptr: trusted
  } cases[] = {
      {"as made", [](Refinement&, PeakIndexing&) {}, nullptr},
      {"correlation 0.989", [](Refinement& t, PeakIndexing&) { t.correlation[0][1] = 0.989; }, nullptr},
      {"correlation 0.99",
       [](Refinement& t, PeakIndexing&) { t.correlation[0][1] = 0.99; },
       "offset-a correlation 0.99 (0.99 or more: the scan does not tell them apart)"},
      {"correlation -0.996",
       [](Refinement& t, PeakIndexing&) { t.correlation[0][1] = -0.996; },
       "offset-a correlation -1.00 (0.99 or more"},
      {"misfit 4", [](Refinement& t, PeakIndexing&) { t.chi2 = 360; }, nullptr},
      {"misfit above 4",
       [](Refinement& t, PeakIndexing&) { t.chi2 = 361; },
       "chi^2/(n-p) 4.01 (above 4: the calculated profile does not describe the measured points;"},
      {"misfit of pairs above 4",
       [](Refinement& t, PeakIndexing&) {
         // A fit of pairs has no level or scale per group, so only 2 parameters count: 41 / (12 -
         // 2) = 4.10.
         t.profile = false;
         t.points = 0;
         t.pairs = 12;
         t.chi2 = 41;
       },
       "chi^2/(n-p) 4.10 (above 4: the pairs scatter far more than their uncertainties;"},
      // 10 parameters: the offset, a, and a level and a scale for each of
      // 4 groups.
      {"30 points for 10 parameters", [](Refinement& t, PeakIndexing&) { t.points = 30; t.chi2 = 20; }, nullptr},
      {"29 points for 10 parameters",
       [](Refinement& t, PeakIndexing&) { t.points = 29; t.chi2 = 19; },
       "29 measured points for 10 parameters (the refined ones, and a level and a scale per group): fewer than 3"
       " per parameter"},
      {"5 pairs for 2 parameters",
       [](Refinement& t, PeakIndexing&) {
         // Five pairs fall short of 3 * 2 = 6, while 3 / (5 - 2) = 1 keeps the misfit limit out of
         // the result.
         t.profile = false;
         t.points = 0;
         t.pairs = 5;
         t.chi2 = 3;
       },
       "5 pairs for 2 parameters: fewer than 3 per parameter"},
      {"offset at the end of the search", [](Refinement& t, PeakIndexing&) { t.values[0].value = 6; }, nullptr},
      {"offset beyond the search",
       [](Refinement& t, PeakIndexing&) { t.values[0].value = -92.97; },
       "offset -92.9700 outside the offsets searched (-6.000 to 6.000 degrees)"},
      {"offset of a whole circle",
       [](Refinement& t, PeakIndexing& r) {
         // The same -92.97 that is doubted in the row above lies inside a search from -180 to 180.
         t.values[0].value = -92.97;
         r.fit.circular = true;
         r.fit.searched_low = -180;
         r.fit.searched_high = 180;
       },
       nullptr},
      {"a 0.99 % off", [](Refinement& t, PeakIndexing&) { t.values[1].value = 5.65325 * 1.0099; }, nullptr},
      {"a 1.01 % off",
       [](Refinement& t, PeakIndexing&) { t.values[1].value = 5.65325 * 0.9899; },
       "a 5.596152 changed by -1.01 % from the deck's 5.653250 (more than 1 %)"},
      {"alpha 1.2 % off",
       [](Refinement& t, PeakIndexing&) { t.values[1] = {"alpha", 91.08, 0.01, 90}; },
       "alpha 91.0800 changed by +1.20 % from the deck's 90.0000 (more than 1 %)"},
      {"uncertainty not finite",
       [nan](Refinement& t, PeakIndexing&) { t.values[1].uncertainty = nan; },
       "a has no finite value or uncertainty"},
      {"failed",
       [](Refinement& t, PeakIndexing&) {
         // The refinement is reset to its defaults, and still the failure must be the sole doubt,
         // with no complaints about missing points or values.
         t = Refinement{};
         t.failure = "too few matched pairs for the parameters refined.";
       },
       "the refinement failed: too few matched pairs for the parameters refined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Refinement t = good_refinement();
    PeakIndexing r = trusted_indexing();
    c.change(t, r);
    const RefinementVerdict v = refinement_verdict(t, r);
    EXPECT_EQ(v.trusted, c.doubt == nullptr);
    if (c.doubt == nullptr) {
      // The streamed front() is evaluated only if the expectation fails, that is when a doubt
      // exists; on an empty list it would be undefined.
      EXPECT_TRUE(v.doubts.empty()) << v.doubts.front();
    } else {
      ASSERT_EQ(v.doubts.size(), 1u);
      // rfind with position 0 tests for a prefix, so a row may give just the start of a long
      // message.
      EXPECT_EQ(v.doubts[0].rfind(c.doubt, 0), 0u) << v.doubts[0];
    }
  }
}

TEST(RefinementVerdict, WavelengthMayMoveHalfAPercent) {
  // The first element spells out std::pair so that the type of the list can be deduced; the bare
  // braces after it cannot supply one. All four wavelengths lie within 1 % of the deck's 1.0, so
  // it is the tighter limit that separates 0.49 % from 0.51 %.
  for (const auto& [lambda, trusted] : {std::pair{1.0049, true}, {0.9951, true}, {1.0051, false}, {0.9949, false}}) {
    const RefinementVerdict v = refinement_verdict(with_wavelength(lambda), trusted_indexing());
    EXPECT_EQ(v.trusted, trusted) << lambda;
    if (!trusted) {
      ASSERT_EQ(v.doubts.size(), 1u);
      EXPECT_NE(v.doubts[0].find("(more than 0.5 %)"), std::string::npos) << v.doubts[0];
    }
  }
}

// Trusted values come with their deck lines and the summary says trusted;
// untrusted ones are shown with every doubt on a line of its own, no deck
// line, and the summary says why.
TEST(RefinementVerdict, ReportAndSummaryAgree) {
  const PeakIndexing r = trusted_indexing();
  const Refinement good = good_refinement();
  const std::string report = peaks_report(r, {}, &good);
  EXPECT_NE(report.find(" Deck lines to use them:\n   line 3: 5.658903"), std::string::npos) << report;
  EXPECT_EQ(report.find("cannot be trusted"), std::string::npos) << report;
  // The refined object starts with a: the offset is left out of it, although it is the first of
  // the values.
  EXPECT_NE(peak_indexing_json(r, &good).find("\"trusted\":true,\"reason\":null,\"refined\":{\"a\":["),
            std::string::npos);

  // Wavelength and a shrink together by 1.38 %. Their ratio stays at about 0.17689, and for a
  // cubic cell Bragg's law depends only on that ratio, so the near-total correlation set below
  // fits the case.
  Refinement bad = with_wavelength(0.986231);
  bad.values[2].value = 5.575395;
  // Both halves of the matrix are set to keep it symmetric. With two decimals, 0.9999 prints as
  // 1.00.
  bad.correlation[1][2] = bad.correlation[2][1] = 0.9999;
  const std::string bad_report = peaks_report(r, {}, &bad);
  // Doubts come in a fixed order, correlations before changed values, and the summary joins the
  // same texts with semicolons. Rewording a doubt therefore means updating both expectations.
  EXPECT_NE(bad_report.find("   a              5.575395 +- 0.000020\n"
                            " Correlations: offset-wavelength 0.10 offset-a 0.30 wavelength-a 1.00\n"
                            " The refined values cannot be trusted:\n"
                            "   wavelength-a correlation 1.00 (0.99 or more: the scan does not tell them apart)\n"
                            "   wavelength 0.986231 changed by -1.38 % from the deck's 1.000000 (more than 0.5 %)\n"
                            "   a 5.575395 changed by -1.38 % from the deck's 5.653250 (more than 1 %)\n"
                            " No deck lines are offered for them.\n\n"),
            std::string::npos)
      << bad_report;
  // The refinement still carries the deck line set by good_refinement, so it is the verdict that
  // must keep it out of the report.
  EXPECT_EQ(bad_report.find("Deck lines to use them"), std::string::npos) << bad_report;
  const std::string json = peak_indexing_json(r, &bad);
  EXPECT_NE(json.find("\"trusted\":false,\"reason\":\"The refined values cannot be trusted: wavelength-a correlation"
                      " 1.00 (0.99 or more: the scan does not tell them apart); wavelength 0.986231 changed by"
                      " -1.38 % from the deck's 1.000000 (more than 0.5 %); a 5.575395 changed by -1.38 % from"
                      " the deck's 5.653250 (more than 1 %).\",\"refined\":{\"wavelength\":[0.986231,1e-05],"
                      "\"a\":[5.575395,2e-05]}}"),
            std::string::npos)
      << json;

  // An offset fit that cannot be trusted makes the summary's verdict false
  // whatever the refinement; its reason comes first.
  PeakIndexing few = r;
  // Two pairs are one short of the 3 needed, which spoils the offset fit while the refinement
  // itself remains good.
  few.fit.pairs = 2;
  EXPECT_NE(peak_indexing_json(few, &good).find(
                "\"trusted\":false,\"reason\":\"The fit cannot be trusted: too few matched pairs (2, at least 3"
                " are needed).\""),
            std::string::npos)
      << peak_indexing_json(few, &good);
  // Without a refinement the pointer is null, and the summary must still give the verdict on the
  // offset fit.
  EXPECT_NE(peak_indexing_json(few, nullptr).find("\"trusted\":false,\"reason\":\"The fit cannot be trusted:"),
            std::string::npos);
}

}  // namespace
}  // namespace talvo
