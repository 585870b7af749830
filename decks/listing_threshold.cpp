#include "decks/listing_threshold.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <vector>

#include "driver/engine.h"

namespace talvo::deck {

double round_up_2(double x) {
  if (!(x > 0)) return x;
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  double r = std::ceil(x / unit - 1.0e-9) * unit;
  if (r < x) r += unit;
  return r;
}

double round_down_2(double x) {
  if (!(x > 0)) return x;
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  double r = std::floor(x / unit + 1.0e-9) * unit;
  if (r > x) r -= unit;
  return r;
}

std::string deck_refusal(const std::string& deck) {
  const PreparedRun run(deck);
  if (run.ok()) return {};
  return run.message().empty() ? "the deck cannot be read" : run.message();
}

namespace {

// The intensities of the positions near the psi range of every pass, each
// pass's in the order its search finds them, from the full search of every
// pass; false when the run stops.
bool searched_intensities(const std::string& deck, std::vector<std::vector<float>>& passes,
                          std::string& note, SimdTarget simd) {
  PreparedRun run(deck, simd);
  for (int pass = 0; pass < run.passes() && run.ok(); ++pass) {
    std::vector<float>& v = passes.emplace_back();
    run.count_pass(pass, [&](const EventPosition& p) { v.push_back(p.intensity); });
  }
  if (!run.ok()) note = run.message().empty() ? "the deck does not run" : run.message();
  return run.ok();
}

// The same from the events with a position near the psi range alone
// (PreparedRun::count_pass_near_range), where bounds show that no event
// left out could end the run; otherwise, and where the run ends, from the
// full search, which says how it ends.
bool pass_intensities(const std::string& deck, std::vector<std::vector<float>>& passes,
                      std::string& note, ThresholdCount how, SimdTarget simd) {
  if (how == ThresholdCount::quick) {
    PreparedRun run(deck, simd);
    bool counted = run.ok();
    for (int pass = 0; pass < run.passes() && counted; ++pass) {
      std::vector<float>& v = passes.emplace_back();
      counted = run.count_pass_near_range(pass, [&](const EventPosition& p) { v.push_back(p.intensity); }) ==
                PreparedRun::QuickCount::counted;
    }
    if (counted) return true;
  }
  passes.clear();
  return searched_intensities(deck, passes, note, simd);
}

}  // namespace

ThresholdChoice choose_listing_threshold(const std::string& deck, int room, ThresholdCount how,
                                         SimdTarget simd) {
  ThresholdChoice c;
  std::vector<std::vector<float>> passes;
  if (!pass_intensities(deck, passes, c.note, how, simd)) return c;

  c.counted = true;
  double above = 0;          // intensity of the first position beyond the room
  double smallest = 0;       // smallest positive intensity
  for (auto& v : passes) {
    std::sort(v.begin(), v.end(), std::greater<float>());
    c.positions = std::max(c.positions, static_cast<int>(v.size()));
    if (static_cast<int>(v.size()) > room) above = std::max(above, static_cast<double>(v[static_cast<std::size_t>(room)]));
    for (float x : v) {
      if (x > 0 && (smallest == 0 || x < smallest)) smallest = x;
    }
  }
  if (above > 0) {
    c.drumin = round_up_2(above);
    if (c.drumin <= above) c.drumin = round_up_2(above * 1.01);
  } else if (smallest > 0) {
    c.drumin = round_down_2(smallest);
  } else {
    c.drumin = 1;
  }
  for (auto& v : passes) {
    const int n = static_cast<int>(std::count_if(v.begin(), v.end(), [&](float x) {
      return static_cast<double>(x) >= static_cast<double>(static_cast<float>(c.drumin));
    }));
    c.listed = std::max(c.listed, n);
  }
  return c;
}

std::string threshold_refusal(const std::string& deck, double drumin, SimdTarget simd) {
  std::vector<std::vector<float>> passes;
  std::string note;
  if (!pass_intensities(deck, passes, note, ThresholdCount::quick, simd)) return note;
  // As the search compares them: the intensity against drumin as the deck's
  // 32-bit real.
  const float threshold = static_cast<float>(drumin);
  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    const auto listed = std::count_if(passes[pass].begin(), passes[pass].end(),
                                      [&](float x) { return x >= threshold; });
    if (listed > kListingTable) {
      char line[320];
      std::snprintf(line, sizeof line,
                    "with drumin %g the listing of pass %zu would hold %ld event positions, more than the "
                    "%d of its table: give a larger --drumin, or leave it out to have it chosen",
                    drumin, pass + 1, static_cast<long>(listed), kListingTable);
      return line;
    }
  }
  return {};
}

}  // namespace talvo::deck
