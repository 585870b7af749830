// Fuzz target of the measured-data readers (CAD-4 file and list,
// four-circle synchrotron file and list, neutron list) within a whole run:
// a fixed deck names the file "scan.dat" or "scan.obs" in the sandbox, and
// the fuzzer writes that file.
//
// Input: byte 0 selects the deck; the rest is the file.  For the
// synchrotron file, whose reader also takes records of the deck after the
// scan-file line, a first part ended by a line "@@" gives those records.
// The decks are kept cheap (long wavelengths, few reflections within reach,
// short psi ranges) so that a run takes milliseconds.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz/sandbox.h"
#include "fuzz/whole_run.h"

namespace {

constexpr std::string_view kSilicon =
    "Silicon 2 2 2, doublet of 2.5 Angstrom, measured scan\n"
    "plot.ps\n"
    "5.43102 5.43102 5.43102 90. 90. 90.\n"
    "2.5 0.0003 1.0 2.51 0.0004 0.5\n"
    "0.05 0.05 150. 5. 0.005\n"
    "-10. 10. 5. 1 0.5 0.\n"
    "227 1 1\n"
    "Siv         0.        0.1\n"
    "1. 0.0416667 0.125 0.125 0.125 0.0058 0.0058 0.0058 0. 0. 0.\n"
    "2 2 2 0. 0. -1. 1.\n"
    " -0.132121   0.128185   0.003935\n"
    "  0.106306   0.106306   0.106306\n"
    "  0.071736   0.078552  -0.150288\n";

constexpr std::string_view kGalliumArsenide =
    "Gallium arsenide 2 0 0, monochromated 3.0 Angstrom, measured scan\n"
    "plot.ps\n"
    "5.65325 5.65325 5.65325 90. 90. 90.\n"
    "1 3.0 5.4309 1 1 1 59.\n"
    "0.005 0.005 100. 5. 0.002\n"
    "-33. -20. 5. 1 0.5 0.\n"
    "216 2 2\n"
    "Ga     -0.6506    2.86681\n"
    "As     -2.2539    3.52151\n"
    "1. 0.0416667 0. 0. 0. 0.0085 0.0085 0.0085 0. 0. 0.\n"
    "2. 0.0416667 0.25 0.25 0.25 0.0070 0.0070 0.0070 0. 0. 0.\n"
    "2 0 0 0. 0. -21.8 -21.0\n"
    "  0.000000   0.176782   0.006173\n"
    "  0.176889   0.000000   0.000000\n"
    "  0.000000   0.006173  -0.176782\n";

constexpr std::string_view kSynchrotronRecords =
    "4 0 0\n2 2 0\n999\n3.125 9.75 31.5 1.0E-6 0. 0. 100000. 0.1\n";

constexpr std::string_view kSodiumChloride =
    "Sodium chloride 1 1 1, neutrons of 4.0 Angstrom, measured scan\n"
    "plot.ps\n"
    "5.6402 5.6402 5.6402 90. 90. 90.\n"
    "3 4.0 0.01\n"
    "0.2 0.2 200. 20. 0.1\n"
    "0. 20. 5. 0 200. 0.\n"
    "225 2 2\n"
    "Na          0.          1\n"
    "Cl          0.          1\n"
    "1. 0.0208333 0. 0. 0. 0.0168 0.0168 0.0168 0. 0. 0.\n"
    "2. 0.0208333 0.5 0.5 0.5 0.0130 0.0130 0.0130 0. 0. 0.\n"
    "1 1 1 0. 0. -1. 1.\n"
    " -0.124087   0.126613  -0.002526\n"
    "  0.102363   0.102363   0.102363\n"
    "  0.074559   0.070183  -0.144742\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 5;
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string_view records = kSynchrotronRecords;
  if (const std::size_t cut = file.find("\n@@\n"); cut != std::string_view::npos) {
    records = file.substr(0, cut + 1);
    file.remove_prefix(cut + 4);
  }

  std::string deck;
  std::string name = "scan.dat";
  switch (which) {
    case 0: deck = kSilicon; break;
    case 1: deck = kSilicon; name = "scan.obs"; break;
    case 2: deck = kGalliumArsenide; break;
    case 3: deck = kGalliumArsenide; name = "scan.obs"; break;
    default: deck = kSodiumChloride; break;
  }
  deck += name + "\n";
  if (which == 2) deck += records;

  deck = talvo::fuzz::with_plot_name(deck);   // enters the sandbox
  {
    std::ofstream out(talvo::fuzz::enter_sandbox() + "/" + name, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  talvo::fuzz::run_and_check(deck);
  return 0;
}
