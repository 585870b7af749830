// The dispatch of the vector code follows the choice of TALVO_SIMD: after
// the restriction to an instruction set, the code that runs is the one
// compiled for it, also after the names of the targets have been asked
// for (the run summary and the benchmarks ask while the restriction
// holds).  This file is compiled once per target; each copy reports the
// target it was compiled for.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/simd_dispatch_test.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hwy/highway.h"
#include "hwy/targets.h"
#include "util/simd_target.h"

HWY_BEFORE_NAMESPACE();
namespace talvo {
namespace HWY_NAMESPACE {

std::int64_t CompiledFor() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace talvo
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace talvo {
namespace {

HWY_EXPORT(CompiledFor);

// The lowercase name of the target whose code the dispatch runs.
std::string dispatched() {
  std::string name = hwy::TargetName(HWY_DYNAMIC_DISPATCH(CompiledFor)());
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

class SimdDispatch : public ::testing::Test {
 protected:
  void TearDown() override {
    std::string message;
    restrict_simd_target("auto", message);
  }
};

TEST_F(SimdDispatch, RunsTheRestrictedTargetAfterItsNameIsAsked) {
  const std::vector<std::string> supported = supported_simd_targets();
  ASSERT_FALSE(supported.empty());
  std::string message;
  for (const std::string& name : supported) {
    restrict_simd_target(name.c_str(), message);
    ASSERT_EQ(message, "") << name;
    EXPECT_EQ(dispatched(), name) << "just restricted";
    EXPECT_EQ(simd_target_name(), name);
    EXPECT_EQ(dispatched(), name) << "after simd_target_name";
    EXPECT_EQ(supported_simd_targets(), supported);
    EXPECT_EQ(dispatched(), name) << "after supported_simd_targets";
  }
  restrict_simd_target("auto", message);
  EXPECT_EQ(simd_target_name(), supported.front());
  EXPECT_EQ(dispatched(), supported.front());
}

// A name the processor lacks leaves the best target running.
TEST_F(SimdDispatch, AnUnknownNameLeavesTheBestTarget) {
  const std::vector<std::string> supported = supported_simd_targets();
  std::string message;
  restrict_simd_target(supported.back().c_str(), message);
  restrict_simd_target("avx9", message);
  EXPECT_NE(message, "");
  EXPECT_EQ(simd_target_name(), supported.front());
  EXPECT_EQ(dispatched(), supported.front());
}

}  // namespace
}  // namespace talvo
#endif  // HWY_ONCE
