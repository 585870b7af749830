// The event search on several threads: the event table, the profile and
// the listing are those of one event after the other, whatever the number
// of threads, and a structure-factor fault is reported at the event where
// the serial order meets it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "simulation/event_intensity.h"
#include "simulation/event_search.h"
#include "simulation/geometry.h"
#include "simulation/primary_quantities.h"
#include "simulation/profile.h"
#include "simulation/run_workspace.h"
#include "simulation/structure_factor_cache.h"
#include "kernel/fcalc1.h"
#include "tests/simulation_support.h"
#include "tests/structure_test_support.h"
#include "util/thread_pool.h"

namespace talvo {
namespace {

// A triclinic cell with two atoms, the full circle on a grid of 20 steps
// per degree, every event added to the profile, none listed.  beta: the
// temperature parameters of the second atom.  xray: X-rays with f'' (no
// reflection equivalent to another), else neutrons.
std::unique_ptr<intensity_data> search_record(std::array<float, 6> beta = {}, bool xray = false) {
  const auto cases = testing::load_psi_cases();
  auto d = std::make_unique<intensity_data>();
  testing::geometry_record(*d, cases[1]);
  d->radtype = 3;
  d->dlam = 0.01f;
  d->fprim = 3;
  d->extc = 10;
  d->drumin = 0;
  d->drumin001 = 0;
  d->pass_frame.i0fac = 1.0e12f;
  d->zsw_in = d->zsw = 20;
  d->nstep = 7200;
  d->aint.assign(7201, 0.0f);
  testing::size_record(*d, 1, 2);
  d->ns = 1;
  d->icent = 2;
  testing::set_op(*d, 0, {0, 0, 0}, testing::kIdentity);
  d->fjs[0] = 5;
  if (xray) {
    d->radtype = 1;
    d->fj2s[0] = 1;
  }
  testing::set_atom(*d, 0, 1, 1.0f, {0.1f, 0.2f, 0.3f});
  testing::set_atom(*d, 1, 1, 1.0f, {0.6f, 0.1f, 0.8f}, beta);
  return d;
}

struct SearchResult {
  bool ok = false;
  std::string listing;
  std::vector<float> aint;
  std::vector<EventRecord> evtab;
  int nev360 = 0, nev_plot = 0;
  SimulationWork work;   // the tally the caller owns
};

// The event search of the record d on the given number of threads, with
// the caller's workspace or one of its own.
SearchResult run_search(intensity_data& d, int threads, RunWorkspace* workspace = nullptr) {
  RunWorkspace own;
  testing::MemoryListing out;
  d.out = out.file();
  SearchFrame f;
  PassFrame p;
  reference_direction(d, f);
  p = d.pass_frame = primary_quantities(d, f, d.pass_frame.i0fac);
  StructureFactorCache cache;
  ThreadPool pool(threads);
  SearchResult r;
  r.ok = event_search(d, f, cache, workspace != nullptr ? *workspace : own, r.work, &pool);
  r.listing = out.text();
  r.aint = d.aint;
  r.evtab = d.evtab;
  r.nev360 = d.nev360;
  r.nev_plot = d.nev_plot;
  d.out = nullptr;   // the listing buffer ends here
  return r;
}

SearchResult search_on(int threads, std::array<float, 6> beta = {}, bool xray = false) {
  return run_search(*search_record(beta, xray), threads);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The profile summed event after event in the order of the index loops,
// each event on its own: structure factors, intensity, profile.
TEST(ParallelSearch, ProfileIsTheSerialSumForAnyNumberOfThreads) {
  auto d = search_record({}, true);
  testing::MemoryListing out;
  d->out = out.file();
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  int profiled = 0;
  for (const EventGeometry& e : testing::all_crossings(f, p)) {
    float fsec, phis, fcoup, phic;
    fcalc1(*d, e.hs, e.ks, e.ls, static_cast<float>(0.5 * std::sqrt(e.hs2)), fsec, phis);
    const double hc2 = metric_len2(f, e.hc, e.kc, e.lc);
    fcalc1(*d, e.hc, e.kc, e.lc, static_cast<float>(0.5 * std::sqrt(hc2)), fcoup, phic);
    EventIntensity v;
    event_intensity(*d, p, e, fsec, phis, fcoup, phic, v);
    if (std::fabs(v.ipk) > d->drumin001) ++profiled;
    d->nev_plot += add_event_profile(*d, d->aint, v, static_cast<float>(e.halfw),
                                     static_cast<float>(e.psi1), static_cast<float>(e.psi2));
  }
  ASSERT_GT(profiled, 100);
  int nonzero = 0;
  for (float v : d->aint) nonzero += v != 0;
  ASSERT_GT(nonzero, 1000);

  for (int threads : {1, 2, 3, 5}) {
    const SearchResult r = search_on(threads, {}, true);
    ASSERT_TRUE(r.ok) << r.listing;
    EXPECT_TRUE(same_bits(r.aint, d->aint)) << threads << " threads";
    EXPECT_EQ(r.nev_plot, 2 * profiled) << threads << " threads";
  }
}

// Events listed (drumin above 0): the event table and the listing of 1, 2
// and 4 threads agree byte for byte.
TEST(ParallelSearch, EventTableAndListingIndependentOfThreads) {
  const auto listed = [](int threads) {
    auto d = search_record();
    d->drumin = 1.0e-30f;
    d->psia = 10;
    d->psie = 25;
    SearchResult r = run_search(*d, threads);
    r.evtab.assign(d->evtab.begin(), d->evtab.begin() + d->nlist);
    return r;
  };
  const SearchResult one = listed(1);
  ASSERT_TRUE(one.ok) << one.listing;
  ASSERT_GT(one.evtab.size(), 10u);
  for (int threads : {2, 4}) {
    const SearchResult r = listed(threads);
    EXPECT_EQ(r.listing, one.listing);
    EXPECT_EQ(r.nev360, one.nev360);
    ASSERT_EQ(r.evtab.size(), one.evtab.size());
    EXPECT_EQ(std::memcmp(r.evtab.data(), one.evtab.data(), r.evtab.size() * sizeof(EventRecord)), 0);
  }
}

// A workspace carries storage and memos of orbits from search to search;
// what one crystal left changes nothing of the next search, whether of
// another crystal (neutrons, then X-rays with f'': other orbits) or of
// the same one again, on any number of threads.
TEST(ParallelSearch, AWorkspaceLeftByOtherSearchesChangesNoResult) {
  struct Case {
    bool xray;
    int threads;
  };
  const Case order[] = {{false, 3}, {true, 2}, {false, 1}, {false, 4}, {true, 1}};
  RunWorkspace kept;
  for (const Case& c : order) {
    const SearchResult fresh = search_on(c.threads, {}, c.xray);
    const SearchResult again = run_search(*search_record({}, c.xray), c.threads, &kept);
    ASSERT_TRUE(fresh.ok) << fresh.listing;
    ASSERT_TRUE(again.ok) << again.listing;
    EXPECT_TRUE(same_bits(again.aint, fresh.aint)) << "xray " << c.xray << ", " << c.threads << " threads";
    EXPECT_EQ(again.listing, fresh.listing);
    EXPECT_EQ(again.nev360, fresh.nev360);
    EXPECT_EQ(again.nev_plot, fresh.nev_plot);
    EXPECT_EQ(again.work.sf_needed, fresh.work.sf_needed);
  }
  EXPECT_TRUE(kept.orbits.set);
  EXPECT_FALSE(kept.orbits.friedel) << "the last search was of X-rays with f''";
  EXPECT_FALSE(kept.orbits.representatives.empty());
}

// The work counts of the search go to the caller's tally, the same for
// any number of threads: every triple, structure factor and profile point
// counted once.
TEST(ParallelSearch, WorkCountsOfTheCallersTallyIndependentOfThreads) {
  const SearchResult one = search_on(1, {}, true);
  ASSERT_TRUE(one.ok) << one.listing;
  const SimulationWork& w = one.work;
  EXPECT_GT(w.triples_events, 100);
  EXPECT_EQ(w.triples_events * 2, one.nev360);
  EXPECT_GE(w.triples_tested, w.triples_events);
  EXPECT_GE(w.triples_box, w.triples_tested);
  EXPECT_EQ(w.sf_requests, 2 * w.triples_events);
  EXPECT_GT(w.sf_computed, 0);
  EXPECT_LT(w.sf_computed, w.sf_requests);
  EXPECT_EQ(w.profile_positions, one.nev_plot);
  EXPECT_GT(w.profile_points, 0);
  for (int threads : {2, 3, 5}) {
    const SimulationWork& v = search_on(threads, {}, true).work;
    EXPECT_EQ(std::make_tuple(v.triples_box, v.triples_tested, v.triples_events, v.sf_requests,
                              v.sf_needed, v.sf_computed, v.profile_positions, v.profile_points),
              std::make_tuple(w.triples_box, w.triples_tested, w.triples_events, w.sf_requests,
                              w.sf_needed, w.sf_computed, w.profile_positions, w.profile_points))
        << threads << " threads";
  }
}

// A listing threshold that lists the strongest events of a narrow psi
// range: the parts of the search that list nothing are taken by their
// counts, the others event by event.  Both give the counts of one event
// after the other: positions near the range, positions listed (and
// their table entries), events of the profile, and distinct reflections
// asked for, for any number of threads.
TEST(ParallelSearch, CountsOfPartsWithAndWithoutListedEventsAreThoseOfTheSerialOrder) {
  auto d = search_record({}, true);
  d->psia = 10;
  d->psie = 25;
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  struct Position {
    float psi, ipk;
  };
  std::vector<Position> near;
  std::set<std::array<int, 3>> asked;
  int profiled = 0;
  const std::vector<EventGeometry> crossings = testing::all_crossings(f, p);
  for (const EventGeometry& e : crossings) {
    float fsec, phis, fcoup, phic;
    fcalc1(*d, e.hs, e.ks, e.ls, static_cast<float>(0.5 * std::sqrt(e.hs2)), fsec, phis);
    const double hc2 = metric_len2(f, e.hc, e.kc, e.lc);
    fcalc1(*d, e.hc, e.kc, e.lc, static_cast<float>(0.5 * std::sqrt(hc2)), fcoup, phic);
    EventIntensity v;
    event_intensity(*d, p, e, fsec, phis, fcoup, phic, v);
    profiled += std::fabs(v.ipk) > d->drumin001 ? 1 : 0;
    for (const double psi : {e.psi1, e.psi2}) {
      const auto x = static_cast<float>(psi);
      if (d->psia < x + 5 && x - 5 < d->psie) near.push_back({x, std::fabs(v.ipk)});
    }
    asked.insert({e.hs, e.ks, e.ls});
    asked.insert({e.hc, e.kc, e.lc});
  }
  ASSERT_GT(near.size(), 100u);
  ASSERT_GT(crossings.size(), 5 * near.size());
  // The thresholds: the strongest position near the range (one part, or
  // two, walked event by event), the 40th strongest (most of them).
  std::vector<float> strengths;
  for (const Position& q : near) strengths.push_back(q.ipk);
  std::sort(strengths.begin(), strengths.end(), std::greater<>());
  for (const std::size_t rank : {std::size_t{0}, std::size_t{39}}) {
    const float drumin = strengths[rank];
    ASSERT_GT(drumin, strengths.back());
    int listed = 0;
    for (const Position& q : near) listed += q.ipk >= drumin ? 1 : 0;
    for (int threads : {1, 2, 3}) {
      auto r = search_record({}, true);
      r->psia = 10;
      r->psie = 25;
      r->drumin = drumin;
      const SearchResult s = run_search(*r, threads);
      ASSERT_TRUE(s.ok) << s.listing;
      const std::string where = "rank " + std::to_string(rank) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(r->nev360, 2 * static_cast<int>(crossings.size())) << where;
      EXPECT_EQ(r->nrange, static_cast<int>(near.size())) << where;
      EXPECT_EQ(r->nlist, listed) << where;
      EXPECT_EQ(r->nev_plot, 2 * profiled) << where;
      EXPECT_EQ(s.work.sf_needed, static_cast<long long>(asked.size())) << where;
      for (int i = 0; i < r->nlist; ++i) {
        const EventRecord& e = r->evtab[static_cast<std::size_t>(i)];
        EXPECT_TRUE(r->psia < e.psi + 5 && e.psi - 5 < r->psie) << where << ", entry " << i;
      }
    }
  }
}

// A second atom whose temperature form is negative for some reflections
// (h and k of opposite signs): the run ends at the first event, in the
// order of the index loops, whose secondary or coupling reflection has a
// negative form, with that reflection's message alone, for any number of
// threads.
TEST(ParallelSearch, FirstFaultInTheSerialOrderIsReported) {
  const std::array<float, 6> beta{0.001f, 0.001f, 0.001f, 0.00137f, 0, 0};
  auto d = search_record(beta);
  SearchFrame f;
  PassFrame p;
  reference_direction(*d, f);
  p = (*d).pass_frame = primary_quantities(*d, f, (*d).pass_frame.i0fac);
  const auto form = [&](int h, int k, int l) {
    return 0.001 * (1.0 * h * h + 1.0 * k * k + 1.0 * l * l) + 2 * 0.00137 * h * k;
  };
  int expect[3] = {0, 0, 0};
  bool found = false;
  for (const EventGeometry& e : testing::all_crossings(f, p)) {
    for (const auto& hkl : {std::array<int, 3>{e.hs, e.ks, e.ls}, std::array<int, 3>{e.hc, e.kc, e.lc}}) {
      if (form(hkl[0], hkl[1], hkl[2]) < 0) {
        ASSERT_LT(form(hkl[0], hkl[1], hkl[2]), -1e-5);
        std::copy(hkl.begin(), hkl.end(), expect);
        found = true;
        break;
      }
    }
    if (found) break;
  }
  ASSERT_TRUE(found);
  char indices[32];
  std::snprintf(indices, sizeof indices, "%5d%5d%5d", expect[0], expect[1], expect[2]);

  const SearchResult one = search_on(1, beta);
  EXPECT_FALSE(one.ok);
  const auto first = one.listing.find("The quadratic form for hkl = ");
  ASSERT_NE(first, std::string::npos) << one.listing;
  EXPECT_EQ(one.listing.substr(first + 29, 15), indices);
  EXPECT_EQ(one.listing.find("The quadratic form", first + 1), std::string::npos);
  const auto t = one.listing.find("Temperature factor for hkl = ");
  ASSERT_NE(t, std::string::npos);
  EXPECT_EQ(one.listing.substr(t + 29, 15), indices);
  for (int threads : {2, 3}) {
    const SearchResult r = search_on(threads, beta);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.listing, one.listing) << threads << " threads";
    EXPECT_EQ(r.nev360, one.nev360) << threads << " threads";
  }
}

}  // namespace
}  // namespace talvo
