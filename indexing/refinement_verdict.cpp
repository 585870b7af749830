/*
 * Turns the state of a least squares into a list of doubts; the values are trusted exactly when
 * that list stays empty. A failed refinement yields the failure as its single doubt; otherwise the
 * tests of the correlations, the fit and the values append to one shared list, in that order. The
 * misfit and the count of observations take their number of parameters from the same function, so
 * the two tests agree on p. The final sentence for the summary puts the indexing's reason before
 * the joined doubts.
 */
#include "indexing/refinement_verdict.h"

#include <cmath>
#include <cstdio>

#include "util/text.h"

namespace talvo {

namespace {

bool is_angle(const std::string& name) { return name == "alpha" || name == "beta" || name == "gamma"; }

bool is_cell(const std::string& name) {
  return name == "a" || name == "b" || name == "c" || is_angle(name);
}

std::string percent(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.2f %%", 100 * x);
  return buf;
}

// The value as the report gives it: angles and the offset to 4 decimals,
// lengths and the wavelength to 6.
std::string shown(const std::string& name, double x) {
  return fixed(x, name == "offset" || is_angle(name) ? 4 : 6);
}

void correlation_doubts(const Refinement& t, std::vector<std::string>& doubts) {
  // Both loops also stop at the size of the matrix, so a missing or short correlation matrix adds
  // no doubt and is not read past its end.
  for (std::size_t j = 0; j < t.values.size() && j < t.correlation.size(); ++j) {
    for (std::size_t l = j + 1; l < t.values.size() && l < t.correlation[j].size(); ++l) {
      const double c = t.correlation[j][l];
      // Written as a negation so that a NaN correlation raises the doubt too, as does exactly
      // 0.99.
      if (!(std::fabs(c) < kMaxCorrelation)) {
        doubts.push_back(t.values[j].name + "-" + t.values[l].name + " correlation " + fixed(c, 2) +
                         " (0.99 or more: the scan does not tell them apart)");
      }
    }
  }
}

void fit_doubts(const Refinement& t, std::vector<std::string>& doubts) {
  const double misfit = refinement_misfit(t);
  if (misfit > kProfileMisfit) {
    doubts.push_back("chi^2/(n-p) " + fixed(misfit, 2) +
                     (t.profile ? " (above 4: the calculated profile does not describe the measured points;"
                                  " the offset or the matches may be wrong)"
                                : " (above 4: the pairs scatter far more than their uncertainties;"
                                  " the offset or the matches may be wrong)"));
  }
  const int p = fitted_parameters(t);
  const int n = t.profile ? t.points : t.pairs;
  // This also covers a fit without degrees of freedom, whose misfit is given as 0 and passes the
  // test above. A profile fit of 2 values over 3 pairs has p = 2 + 6 = 8, so 23 points raise the
  // doubt and 24 do not.
  if (n < kObservationsPerParameter * p) {
    doubts.push_back(std::to_string(n) + (t.profile ? " measured points" : " pairs") + " for " +
                     std::to_string(p) +
                     (t.profile ? " parameters (the refined ones, and a level and a scale per group)"
                                : " parameters") +
                     ": fewer than 3 per parameter");
  }
}

void value_doubts(const Refinement& t, const PeakIndexing& r, std::vector<std::string>& doubts) {
  for (const RefinedValue& v : t.values) {
    if (!std::isfinite(v.value) || !std::isfinite(v.uncertainty)) {
      doubts.push_back(v.name + " has no finite value or uncertainty");
      continue;
    }
    if (v.name == "offset") {
      const OffsetFit& f = r.fit;
      // A circular search or an empty range sets no bounds to test against; an offset exactly on a
      // bound passes.
      if (!f.circular && f.searched_high > f.searched_low &&
          (v.value < f.searched_low || v.value > f.searched_high)) {
        doubts.push_back("offset " + shown(v.name, v.value) + " outside the offsets searched (" +
                         fixed(f.searched_low, 3) + " to " + fixed(f.searched_high, 3) + " degrees)");
      }
      // The offset skips the relative test below, which would divide by a start that may be near
      // zero.
      continue;
    }
    if (!std::isfinite(v.start) || v.start == 0) continue;
    const double change = (v.value - v.start) / v.start;
    // The limit 0 marks a name without a limit. Angles take the relative limit of the cell, so 90
    // degrees may move by 0.9.
    const double limit = v.name == "wavelength" ? kMaxWavelengthChange : is_cell(v.name) ? kMaxCellChange : 0;
    if (limit > 0 && !(std::fabs(change) <= limit)) {
      doubts.push_back(v.name + " " + shown(v.name, v.value) + " changed by " + percent(change) +
                       " from the deck's " + shown(v.name, v.start) + " (more than " +
                       (v.name == "wavelength" ? "0.5" : "1") + " %)");
    }
  }
}

}  // namespace

int fitted_parameters(const Refinement& t) {
  const int refined = static_cast<int>(t.values.size());
  return t.profile ? refined + 2 * t.pairs : refined;
}

double refinement_misfit(const Refinement& t) {
  const int n = t.profile ? t.points : t.pairs;
  const int dof = n - fitted_parameters(t);
  // With 40 points, p = 8 and chi^2 = 120 this gives 120 / 32 = 3.75, just under the limit of 4.
  return dof > 0 ? t.chi2 / dof : 0.0;
}

RefinementVerdict refinement_verdict(const Refinement& t, const PeakIndexing& r) {
  RefinementVerdict v;
  if (!t.done) {
    // The substitute text keeps the string non-empty, which back() needs. The period goes because
    // the phrase is later joined with "; " and closed by its own period.
    std::string why = t.failure.empty() ? std::string("no values") : t.failure;
    if (why.back() == '.') why.pop_back();
    v.doubts.push_back("the refinement failed: " + why);
  } else {
    correlation_doubts(t, v.doubts);
    fit_doubts(t, v.doubts);
    value_doubts(t, r, v.doubts);
  }
  v.trusted = v.doubts.empty();
  return v;
}

std::string untrusted_reason(const PeakIndexing& r, const Refinement* refined) {
  const IndexingQuality q = indexing_quality(r);
  std::string s = q.trusted ? "" : "The fit cannot be trusted: " + q.reason;
  if (refined == nullptr) return s;
  const RefinementVerdict v = refinement_verdict(*refined, r);
  if (v.doubts.empty()) return s;
  if (!s.empty()) s += ' ';
  s += "The refined values cannot be trusted: ";
  for (std::size_t i = 0; i < v.doubts.size(); ++i) s += (i > 0 ? "; " : "") + v.doubts[i];
  s += '.';
  return s;
}

}  // namespace talvo
