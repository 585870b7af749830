// The bounds of talvo-sweep: inputs read only up to a size, plan options
// the tables cannot hold, folders that know whether they hold a sweep of
// runs or a plan, the memory and files a plan may take, temporary files of
// runs that were killed, the stamp of a plan's tables and the room a sweep
// of runs needs on its disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweep_support.h"
#include "text_support.h"

namespace {

using namespace talvo::testing;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";
const std::string kGaAs = (kExamples / "gaas200_sync.deck").string();

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A deck or a table that never ends, and options of a plan whose tables
// could not tell the values apart or would hold no intensity: one line,
// status 2, nothing written.
TEST(SweepBounds, InputsAndOptionsBeyondTheTablesAreRefused) {
  TempFolder dir("bounds_inputs");
  const std::string out = (dir.path() / "out").string();
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {{"plan", "/dev/zero", "--out", out, "--energy", "10.3"},
       "talvo-sweep: cannot read the deck /dev/zero: it holds more than 64 MB"},
      {{"run", "/dev/zero", "--out", out}, "talvo-sweep: cannot read the deck /dev/zero: it holds more than 64 MB"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--dispersion", "/dev/zero"},
       "talvo-sweep: cannot read the dispersion table /dev/zero: it holds more than 64 MB"},
      {{"run", kGaAs, "--out", out, "--energy", "10.3", "--dispersion", "/dev/zero"},
       "talvo-sweep: cannot read the dispersion table /dev/zero: it holds more than 64 MB"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--at-psi", "50"},
       "talvo-sweep: --at-psi 50 lies outside the psi range -45 to 45 of the plan"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3", "--psi", "0", "10", "--at-psi", "-0.5"},
       "talvo-sweep: --at-psi -0.5 lies outside the psi range 0 to 10 of the plan"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3,10.30000004,10.4"},
       "talvo-sweep: the energies 10.3 and 10.30000004 keV are both 10.3 in the 8 significant digits of the "
       "plan's tables: choose a coarser step"},
      {{"plan", kGaAs, "--out", out, "--energy", "10.3:10.3000002:0.00000005"},
       "talvo-sweep: the energies 10.3 and 10.30000005 keV are both 10.3 in the 8 significant digits of the "
       "plan's tables: choose a coarser step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const auto run = run_sweep(c.args, dir.path() / "log");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(first_line(run.output), c.first_line);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
