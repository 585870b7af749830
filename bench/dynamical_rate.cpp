// The time of one N-beam point of the dynamical theory for N = 2, 3, 4, 6
// and 8 beams (or the numbers given), semi-infinite crystal and plate:
// silicon's lattice at Cu K-alpha1 about the Bragg position of 2 2 2, the
// beams the points nearest to the Ewald sphere, susceptibilities of
// silicon's size (include/talvo/dynamical_rate.hpp).
//
//   build/talvo_dynamical_rate            prints one line per N
//   build/talvo_dynamical_rate 3 12       the numbers of beams given
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "talvo/dynamical_rate.hpp"
#include "talvo/error.hpp"

namespace {

// The numbers of beams of the command line, whole numbers only.
std::vector<int> beam_counts(int argc, char** argv) {
  if (argc < 2) return {2, 3, 4, 6, 8};
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < talvo::kDynamicalRateFewestBeams ||
        n > talvo::kDynamicalRateMostBeams)
      throw talvo::Error(talvo::ExitStatus::usage, "the number of beams must be " +
                                                       std::to_string(talvo::kDynamicalRateFewestBeams) + " to " +
                                                       std::to_string(talvo::kDynamicalRateMostBeams) + ", not \"" +
                                                       argv[i] + "\"");
    counts.push_back(static_cast<int>(n));
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<int> counts = beam_counts(argc, argv);
    std::puts("beams  semi-infinite (us/point)  plate (us/point)");
    for (const int n : counts) {
      const talvo::DynamicalRate r = talvo::measure_dynamical_rate(n);
      std::printf("%5d  %25.1f  %16.1f\n", r.beams, r.semi_infinite_microseconds, r.plate_microseconds);
    }
  } catch (const talvo::Error& e) {
    std::fprintf(stderr, "talvo_dynamical_rate: %s\n", e.message.c_str());
    return e.status;
  }
  return 0;
}
