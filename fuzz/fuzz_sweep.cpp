// Fuzz target of talvo-sweep's files: the input is a sweep folder in parts
// separated by lines "@@": manifest.csv, then point 1's outcome, its result
// file (JSON), its events file (CSV), its deck, and points.csv.  The parts
// are written into a scratch folder, which is merged (merge_sweep; when the
// manifest does not read, the point's events and points.csv stand as the
// merged tables) and read as a map (load_sweep_map) with its windows.  Every part that reads as a
// table must read back the same from the text the writer makes of it, and
// every deck that reads as a template must give point decks whose records
// read as well.  Bad files end in a message, never in a crash.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "planning/csv_table.h"
#include "planning/event_map.h"
#include "planning/event_windows.h"
#include "planning/merge.h"
#include "planning/point_deck.h"
#include "planning/sweep_grid.h"

namespace fs = std::filesystem;
using namespace talvo::sweep;

namespace {

// The scratch folder, removed when the fuzzer ends.
std::string scratch_dir;
void remove_scratch() {
  std::error_code ec;
  fs::remove_all(scratch_dir, ec);
}
const std::string& scratch() {
  if (scratch_dir.empty()) {
    char name[] = "/tmp/talvo_fuzz_sweep_XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    scratch_dir = name;
    std::atexit(remove_scratch);
  }
  return scratch_dir;
}

void check_round_trip(const std::string& text) {
  std::string error;
  const auto t = parse_csv(text, error);
  if (!t) return;
  const auto back = parse_csv(csv_text(*t), error);
  if (!back || back->header != t->header || back->rows != t->rows) std::abort();
}

// The deck of a point: the template's text with the point's plot and scan
// file names and drumin 0.25.
std::string point_text(const DeckTemplate& deck, const SweepPoint& p) {
  return point_deck_text(deck, p, single_line(deck), "p0001.ps", "scan.dat", 0.25f);
}

// Whether the point deck reads again as a template with the point's primary
// and drumin.
bool reads_back(const std::string& text, const SweepPoint& p) {
  std::string error;
  const auto again = read_deck_template(text, error);
  return again && again->primary == p.primary && again->drumin == 0.25f;
}

// A point deck of the template's own primary and wavelength must read again.
// One of another primary and wavelength may hold values talvo refuses (a
// reflection absent by the centring, a wavelength the monochromator cannot
// reach), but every record of it must still be readable.
void check_deck(const std::string& text) {
  std::string error;
  const auto deck = read_deck_template(text, error);
  if (!deck) return;
  SweepPoint own;
  own.index = 1;
  own.wavelength = single_line(*deck) ? deck->lam1 : 1.5;
  own.energy = kHcKeVAngstrom / own.wavelength;
  own.primary = deck->primary;
  if (!reads_back(point_text(*deck, own), own)) std::abort();
  SweepPoint other = own;
  other.wavelength = 1.5;
  other.energy = kHcKeVAngstrom / 1.5;
  other.primary = {1, 2, 3};
  const std::string point = point_text(*deck, other);
  const talvo::DeckRecords r = talvo::locate_deck_records(point);
  if (!r.ok && r.read_error) std::abort();
  if (r.ok && !reads_back(point, other)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts(1);
  std::size_t at = 0;
  while (at <= input.size()) {
    const std::size_t nl = input.find('\n', at);
    const std::size_t end = nl == std::string::npos ? input.size() : nl + 1;
    const std::string line = input.substr(at, end - at);
    if (line == "@@\n" || line == "@@") {
      parts.emplace_back();
    } else {
      parts.back() += line;
    }
    if (nl == std::string::npos) break;
    at = end;
  }
  parts.resize(6);
  for (const auto& part : parts) check_round_trip(part);
  check_deck(parts[4]);

  const fs::path dir = scratch();
  std::error_code ec;
  fs::remove_all(dir / "points", ec);
  fs::create_directories(dir / "points" / "p0001", ec);
  const std::vector<std::pair<fs::path, std::string>> files = {
      {dir / "manifest.csv", parts[0]},
      {dir / "points" / "p0001" / "outcome", parts[1]},
      {dir / "points" / "p0001" / "r.json", parts[2]},
      {dir / "points" / "p0001" / "r.events.csv", parts[3]},
      {dir / "points" / "p0001.deck", parts[4]}};
  for (const auto& [path, text] : files) {
    if (!write_file_atomically(path.string(), text)) std::abort();
  }
  std::string error;
  const auto points = parse_manifest(parts[0], error);
  if (points && points->size() <= 8) {
    const MergeSummary s = merge_sweep(dir.string(), *points);
    if (s.ok + s.failed + s.missing != static_cast<int>(points->size())) std::abort();
  } else {
    // Merged tables as they come.
    if (!write_file_atomically((dir / "points.csv").string(), parts[5]) ||
        !write_file_atomically((dir / "events.csv").string(), parts[3]))
      std::abort();
  }
  auto map = load_sweep_map(dir.string(), false, error);
  if (map && map->incomplete.empty() && map->events.size() <= 2000) {
    WindowRequest r;
    r.psi_from = map->psi_from;
    r.psi_to = map->psi_to;
    const auto windows = event_free_windows(map->events, r);
    (void)windows_csv(windows);
  }
  return 0;
}
