// The measurement of the N-beam solver's speed on the public interface
// (include/talvo/dynamical_rate.hpp): what it accepts, and that every
// number of beams it accepts is solved.
#include <gtest/gtest.h>

#include <cmath>

#include "talvo/dynamical_rate.hpp"
#include "talvo/error.hpp"

namespace {

struct BadRequest {
  int beams, points;
};

class DynamicalRateRefuses : public testing::TestWithParam<BadRequest> {};

TEST_P(DynamicalRateRefuses, WithAUsageError) {
  try {
    talvo::measure_dynamical_rate(GetParam().beams, GetParam().points);
    FAIL() << "no error for " << GetParam().beams << " beams, " << GetParam().points << " points";
  } catch (const talvo::Error& e) {
    EXPECT_EQ(e.status, talvo::ExitStatus::usage);
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(DynamicalRate, DynamicalRateRefuses,
                         testing::Values(BadRequest{1, 10}, BadRequest{0, 10}, BadRequest{65, 10},
                                         BadRequest{2, 0}, BadRequest{3, -5}));

// The fewest, some and the most beams: each crystal solved at every point
// (the solver failing would throw), the figures those of the request.
TEST(DynamicalRate, SolvesEveryNumberOfBeamsItAccepts) {
  for (const int beams : {talvo::kDynamicalRateFewestBeams, 5, talvo::kDynamicalRateMostBeams}) {
    const talvo::DynamicalRate r = talvo::measure_dynamical_rate(beams, 2);
    EXPECT_EQ(r.beams, beams);
    EXPECT_EQ(r.points, 2);
    EXPECT_TRUE(std::isfinite(r.semi_infinite_microseconds) && r.semi_infinite_microseconds > 0) << beams;
    EXPECT_TRUE(std::isfinite(r.plate_microseconds) && r.plate_microseconds > 0) << beams;
  }
}

}  // namespace
