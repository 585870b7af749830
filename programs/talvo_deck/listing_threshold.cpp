/*
 * Reads a complete deck with the program's own reader and either picks a drumin for it or says why
 * it is refused. Both entry points send the reader's messages to a temporary listing, whose last
 * non-blank line becomes the reason when a step returns false. For the threshold, one or two
 * wavelength passes then search for events, sharing one search frame and one structure-factor
 * cache, and each collects its absolute intensities. Sorting these gives the intensity just beyond
 * the listing's room, which drumin has to exceed.
 */
#include "programs/talvo_deck/listing_threshold.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/crystal_report.h"
#include "driver/read_deck.h"
#include "driver/work_bound.h"
#include "kernel/chuk.h"
#include "record/file_names.h"
#include "record/intensity_data.h"
#include "simulation/event_intensity.h"
#include "simulation/event_search.h"
#include "simulation/geometry.h"
#include "simulation/primary_quantities.h"
#include "simulation/structure_factor_cache.h"

namespace talvo::deck {

namespace {

// The last non-blank line the run wrote to its listing.
std::string last_line(std::FILE* f) {
  // The stream has just been written, and C allows a switch to reading only after a flush or a
  // reposition. The rewind also puts the read at the start of the listing.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::string last;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(' ') != std::string::npos) last = line;
    start = end + 1;
  }
  const auto b = last.find_first_not_of(' ');
  // A listing of blanks gives an empty string, which both callers replace by a general message.
  return b == std::string::npos ? std::string() : last.substr(b);
}

// |F| and phase of one reflection through the run's cache: from the cache,
// or summed (with the members of its orbit stored) and then read.
bool structure_factor(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                      ThreadPool& pool, int h, int k, int l, float& fabs, float& phase) {
  StructureFactorRef ref;
  StructureFactorBatch batch;
  // Only a miss that leaves wanted at -2 is summed here, in a batch holding this one reflection;
  // in any other state lookup alone settles the result.
  if (!cached(cache, h, k, l, ref) && ref.wanted == -2) {
    request(batch, ref);
    compute_wanted(d, f, cache, batch, pool);
  }
  return lookup(d, f, cache, batch, ref, fabs, phase);
}

// The intensities of the positions within 5 degrees of the psi range, in
// the order the search finds them; false when the run stops.
bool pass_intensities(intensity_data& d, const SearchFrame& f, StructureFactorCache& cache,
                      std::vector<float>& out, std::string& note) {
  PassFrame p;
  primary_quantities(d, f, p);
  index_limits(d);
  // The caller passes the same cache to both wavelength passes, so a cache already marked ready is
  // kept with its sums.
  if (!cache.ready) {
    sf_cache_init(cache, d);
    sf_cache_structure(cache, d, f);
  }
  ThreadPool pool(1);
  EventGeometry e;
  for (int hs = -d.hmax; hs <= d.hmax; ++hs) {
    for (int ks = -d.kmax; ks <= d.kmax; ++ks) {
      for (int ls = -d.lmax; ls <= d.lmax; ++ls) {
        if (!crosses_sphere(f, p, hs, ks, ls, e)) continue;
        event_angles(d, f, p, e);
        float fsec = 0, phis = 0, fcoup = 0, phic = 0;
        // An event needs two reflections, the secondary and the coupling one. If either fails,
        // note stays empty and the caller takes the reason from the listing.
        if (!structure_factor(d, f, cache, pool, e.hs, e.ks, e.ls, fsec, phis)) return false;
        if (!structure_factor(d, f, cache, pool, e.hc, e.kc, e.lc, fcoup, phic)) return false;
        EventIntensity v;
        event_intensity(d, p, e, fsec, phis, fcoup, phic, v);
        // A NaN must not reach the caller's sort, whose comparison would then give no consistent
        // order.
        if (!std::isfinite(v.ipk)) {
          note = "the intensity of the event of secondary reflection " + std::to_string(e.hs) + " " +
                 std::to_string(e.ks) + " " + std::to_string(e.ls) +
                 " is no finite number (check the displacement parameters and occupancies)";
          return false;
        }
        // Both psi positions of an event carry the same intensity, and its sign is dropped. The
        // bounds are strict: with psia = 0 a position at -4 counts, one at -5 does not.
        for (double psi : {e.psi1, e.psi2}) {
          const auto ps = static_cast<float>(psi);
          if (d.psia < ps + 5 && ps - 5 < d.psie) out.push_back(std::fabs(v.ipk));
        }
      }
    }
  }
  return true;
}

// The deck read as talvo reads it, with its crystal report and the bound of
// the event search; false when the run would end there (the listing says
// why).
bool read_whole_deck(intensity_data& d, const std::string& deck, std::FILE* listing) {
  d.in.load_text(deck);
  d.out = listing;
  FileNames names;
  chuk1();
  // The chain stops at the first step that fails, so the end of the listing belongs to that step.
  return read_title_and_plot_name(d, names) && read_lines_3_to_7(d) && read_deck_body(d, names) &&
         crystal_report(d) && search_within_bounds(d);
}

}  // namespace

// The unit is the place of the second digit: 1234 has unit 100, 12.34 becomes 13 and the result is
// 1300. Zero, negative values and NaN come back unchanged.
double round_up_2(double x) {
  if (!(x > 0)) return x;
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  // The small allowance keeps a value such as 1200 from rising to 1300 when the quotient lands a
  // hair above 12; the next line makes up for a result that fell below x.
  double r = std::ceil(x / unit - 1.0e-9) * unit;
  if (r < x) r += unit;
  return r;
}

// The mirror of round_up_2: 0.0678 has unit 0.001, 67.8 becomes 67 and the result is 0.067,
// lowered by one unit if rounding error left it above x.
double round_down_2(double x) {
  if (!(x > 0)) return x;
  const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
  double r = std::floor(x / unit + 1.0e-9) * unit;
  if (r > x) r -= unit;
  return r;
}

std::string deck_refusal(const std::string& deck) {
  auto d = std::make_unique<intensity_data>();
  std::FILE* listing = std::tmpfile();
  if (listing == nullptr) return std::string("no temporary file for the listing (") + std::strerror(errno) + ")";
  const bool ok = read_whole_deck(*d, deck, listing);
  std::string why;
  if (!ok) why = last_line(listing);
  // An empty answer means the deck was accepted, so a failure without a message still needs a
  // text.
  if (!ok && why.empty()) why = "the deck cannot be read";
  release_profile_group(*d);
  release_atom_group(*d);
  std::fclose(listing);
  return why;
}

ThresholdChoice choose_listing_threshold(const std::string& deck, int room) {
  ThresholdChoice c;
  auto d = std::make_unique<intensity_data>();
  std::FILE* listing = std::tmpfile();
  if (listing == nullptr) {
    c.note = std::string("no temporary file for the quick count (") + std::strerror(errno) + ")";
    return c;
  }
  std::vector<std::vector<float>> passes;
  bool ok = read_whole_deck(*d, deck, listing);
  if (ok) {
    SearchFrame frame;
    reference_direction(*d, frame);
    StructureFactorCache cache;
    // With radtype 0 a second pass runs on lam2 and dlam2 with weight w2.
    const int npass = d->radtype == 0 ? 2 : 1;
    for (int pass = 0; pass < npass && ok; ++pass) {
      d->pass = pass;
      if (pass == 1) {
        d->lam = d->lam2;
        d->dlam = d->dlam2;
      }
      const float w = pass == 0 ? d->w1 : d->w2;
      d->i0fac = ((w * d->i0) * d->xsect) * 3282.8064f;
      // Written as negations so that NaN also ends the count.
      if (!(d->tbar > 0) || !(d->lam > 0)) {
        ok = false;
        break;
      }
      passes.emplace_back();
      ok = pass_intensities(*d, frame, cache, passes.back(), c.note);
    }
  }
  // A note set by the pass itself comes first; the listing must be read before it is closed below.
  if (!ok && c.note.empty()) c.note = last_line(listing);
  if (!ok && c.note.empty()) c.note = "the deck does not run";
  release_profile_group(*d);
  release_atom_group(*d);
  std::fclose(listing);
  if (!ok) return c;

  c.counted = true;
  double above = 0;          // intensity of the first position beyond the room
  double smallest = 0;       // smallest positive intensity
  for (auto& v : passes) {
    std::sort(v.begin(), v.end(), std::greater<float>());
    c.positions = std::max(c.positions, static_cast<int>(v.size()));
    // In descending order v[room] is the strongest position that no longer fits: with room 500 it
    // is the 501st. The largest such value over the passes makes one drumin serve them all.
    if (static_cast<int>(v.size()) > room) above = std::max(above, static_cast<double>(v[static_cast<std::size_t>(room)]));
    for (float x : v) {
      if (x > 0 && (smallest == 0 || x < smallest)) smallest = x;
    }
  }
  if (above > 0) {
    c.drumin = round_up_2(above);
    // A position equal to drumin is listed, so drumin must lie strictly above. If above is 1200,
    // rounding up returns 1200 again; 1212 then gives 1300.
    if (c.drumin <= above) c.drumin = round_up_2(above * 1.01);
  } else if (smallest > 0) {
    // No positive intensity lies beyond the room here, so drumin goes just under the smallest one
    // and every positive position is listed.
    c.drumin = round_down_2(smallest);
  } else {
    c.drumin = 1;
  }
  for (auto& v : passes) {
    const int n = static_cast<int>(std::count_if(v.begin(), v.end(), [&](float x) {
      // drumin is compared as a 32-bit real, the precision in which the deck carries it.
      return static_cast<double>(x) >= static_cast<double>(static_cast<float>(c.drumin));
    }));
    c.listed = std::max(c.listed, n);
  }
  return c;
}

}  // namespace talvo::deck
