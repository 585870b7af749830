// The dispatch of the vector code follows the caller's choice of an
// instruction set (a run's option, from TALVO_SIMD in the programs): the
// code that runs is the one compiled for it, whatever other callers choose
// at the same time and whatever is asked of the processor meanwhile.  This
// file is compiled once per target; each copy reports the target it was
// compiled for.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/simd_dispatch_test.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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

// The lowercase name of the target whose code runs for the choice.
std::string dispatched(SimdTarget target) {
  std::string name = hwy::TargetName((*HWY_DISPATCH_TABLE(CompiledFor)[simd_dispatch_index(target)])());
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

SimdTarget named(const std::string& name) {
  std::string why;
  const auto target = simd_target_named(name, why);
  EXPECT_TRUE(target) << name << ": " << why;
  return target.value_or(SimdTarget{});
}

TEST(SimdDispatch, RunsTheNamedTargetAndTheBestByDefault) {
  const std::vector<std::string> supported = supported_simd_targets();
  ASSERT_FALSE(supported.empty());
  for (const std::string& name : supported) {
    EXPECT_EQ(dispatched(named(name)), name);
    EXPECT_EQ(simd_target_name(named(name)), name);
    // Asking what the processor has changes nothing of a choice.
    EXPECT_EQ(supported_simd_targets(), supported);
    EXPECT_EQ(dispatched(named(name)), name) << "after supported_simd_targets";
    EXPECT_EQ(dispatched(SimdTarget{}), supported.front()) << "the best, after " << name;
  }
  EXPECT_EQ(dispatched(named("auto")), supported.front());
}

// The choice is a value of the caller: two threads, each on its own
// instruction set at the same time, each run their own code throughout.
TEST(SimdDispatch, TwoThreadsRunTheirOwnTargetsAtOnce) {
  const std::vector<std::string> supported = supported_simd_targets();
  const SimdTarget best = named(supported.front()), portable = named(supported.back());
  std::atomic<int> wrong{0};
  auto loop = [&wrong](SimdTarget target, const std::string& name) {
    for (int i = 0; i < 20000; ++i) {
      if (dispatched(target) != name) ++wrong;
    }
  };
  std::thread a(loop, best, supported.front());
  std::thread b(loop, portable, supported.back());
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace talvo
#endif  // HWY_ONCE
