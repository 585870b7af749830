// Decks made from structure files and run through the public interface
// (make_deck, run), on two threads at once, give what the same calls give
// one after the other: the runs share nothing but tables that are
// read-only once built.  run_tests.sh runs this test under
// ThreadSanitizer too, where a table filled by two threads without a lock,
// or storage a run leaves on its thread, is reported.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"
#include "tests/run_deck.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// A structure file of the fixtures and the arguments of talvo-deck for it.
struct Job {
  const char* structure;
  std::vector<std::string> options;
};

// What the deck and its run came to.
struct Outcome {
  std::string error;   // empty: the deck was made
  std::string deck, warnings;
  int status = -1;
  std::string listing;   // date, time and CPU time masked
  std::vector<Event> events;
  std::vector<float> calculated;
};

// Rock salt on the table's setting (Fm-3m) with a tube doublet: two
// passes; a monoclinic P21/n, whose operators the deck types after the
// setting is compared with every table entry, with a monochromated line.
const std::array<Job, 2> kJobs = {{
    {"rocksalt_ions.cif", {"--primary", "2", "0", "0", "--psi", "-10", "10"}},
    {"monoclinic_p21n.cif", {"--primary", "0", "2", "0", "--radiation", "1.2", "--psi", "0", "15"}},
}};

Outcome make_and_run(const Job& job, const fs::path& folder) {
  Outcome out;
  std::vector<std::string> args = {std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/structures/" + job.structure};
  args.insert(args.end(), job.options.begin(), job.options.end());
  StructureDeck made;
  try {
    made = make_deck(args);
  } catch (const Error& e) {
    out.error = e.message;
    return out;
  }
  out.deck = made.text;
  for (const std::string& w : made.warnings) out.warnings += w + '\n';
  RunSettings settings;
  settings.directory = folder.string();
  settings.threads = 2;
  try {
    const RunResult run = talvo::run(deck_from_text(made.text), settings);
    out.status = 0;
    out.listing = testing::mask_clock(run.listing);
    out.events = run.events;
    out.calculated = run.scan.calculated;
  } catch (const Error& e) {
    out.status = e.status;
    out.listing = e.message;
  }
  return out;
}

void expect_same(const Outcome& a, const Outcome& b, const char* structure) {
  SCOPED_TRACE(structure);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.deck, b.deck);
  EXPECT_EQ(a.warnings, b.warnings);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.listing, b.listing);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.calculated, b.calculated);
}

TEST(TwoThreads, DecksMadeAndRunAtOnceAreThoseOfSerialCalls) {
  const fs::path root = fs::temp_directory_path() / ("talvo-two-threads-" + std::to_string(::getpid()));
  for (const char* sub : {"0", "1", "serial0", "serial1"}) fs::create_directories(root / sub);

  // At once first, so that the tables are first built by two threads.
  std::array<Outcome, 2> together;
  std::latch start(2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kJobs.size(); ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      together[i] = make_and_run(kJobs[i], root / std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < kJobs.size(); ++i) {
    const Outcome serial = make_and_run(kJobs[i], root / ("serial" + std::to_string(i)));
    ASSERT_EQ(serial.error, "") << kJobs[i].structure;
    ASSERT_EQ(serial.status, 0) << serial.listing;
    ASSERT_FALSE(serial.events.empty()) << kJobs[i].structure << " lists no event";
    expect_same(together[i], serial, kJobs[i].structure);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace talvo
