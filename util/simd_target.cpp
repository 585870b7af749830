#include "util/simd_target.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hwy/targets.h"

namespace talvo {

namespace {

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The names of the single targets in the mask, best (lowest bit) first.
std::vector<std::string> names_of(std::int64_t mask) {
  std::vector<std::string> names;
  for (std::int64_t rest = mask; rest != 0; rest &= rest - 1) {
    names.push_back(lowercase(hwy::TargetName(rest & -rest)));
  }
  return names;
}

// The target of the compiled ones with this name; 0 for none.
std::int64_t compiled_target(const std::string& name) {
  for (std::int64_t rest = HWY_TARGETS; rest != 0; rest &= rest - 1) {
    const std::int64_t target = rest & -rest;
    if (lowercase(hwy::TargetName(target)) == name) return target;
  }
  return 0;
}

// The target of the present restriction; 0 for none.
std::int64_t restricted_to = 0;

// The targets the processor has and that are not disabled.  Highway's
// SupportedTargets() returns them, but (in the detection it repeats on
// every call) points the dispatch of the vector code back at the best
// target the processor has, disabled or not; the dispatch is pointed here
// at the best of those returned again, so that asking never undoes the
// restriction.
std::int64_t enabled_targets() {
  const std::int64_t targets = hwy::SupportedTargets();
  hwy::GetChosenTarget().Update(targets);
  return targets;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::vector<std::string> compiled_simd_targets() { return names_of(HWY_TARGETS); }

std::vector<std::string> supported_simd_targets() {
  // What the processor has, whatever restriction is in force.
  hwy::DisableTargets(0);
  const std::int64_t mask = enabled_targets() & HWY_TARGETS;
  if (restricted_to != 0) hwy::DisableTargets(~restricted_to);
  enabled_targets();
  return names_of(mask);
}

void restrict_simd_target(const char* value, std::string& message) {
  message.clear();
  if (value == nullptr) return;
  const std::string name = lowercase(value);
  hwy::DisableTargets(0);
  restricted_to = 0;
  if (name == "auto") return;
  std::int64_t target = compiled_target(name);
  // emu128 and scalar: the portable code without vector instructions,
  // whichever of the two this build compiles.
  if (target == 0 && name == "emu128") target = compiled_target("scalar");
  if (target == 0 && name == "scalar") target = compiled_target("emu128");
  const std::int64_t supported = enabled_targets() & HWY_TARGETS;
  if (target != 0 && (supported & target) != 0) {
    hwy::DisableTargets(~target);
    restricted_to = target;
    enabled_targets();
    return;
  }
  message = "talvo: TALVO_SIMD=\"" + std::string(value) + "\" " +
            (target == 0 ? "is not an instruction set of this build (auto, " +
                               joined(compiled_simd_targets()) + ")"
                         : std::string("is not supported by this processor")) +
            "; using " + simd_target_name();
}

std::string simd_target_name() {
  if (restricted_to != 0) return lowercase(hwy::TargetName(restricted_to));
  const std::int64_t running = enabled_targets() & HWY_TARGETS;
  return running == 0 ? "none" : lowercase(hwy::TargetName(running & -running));
}

void use_simd_setting() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string message;
    restrict_simd_target(std::getenv("TALVO_SIMD"), message);
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  });
}

}  // namespace talvo
