#include "util/simd_target.h"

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

// The compiled targets the processor has.
std::int64_t supported_mask() { return hwy::SupportedTargets() & HWY_TARGETS; }

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

std::vector<std::string> compiled_simd_targets() { return names_of(HWY_TARGETS); }

std::vector<std::string> supported_simd_targets() { return names_of(supported_mask()); }

std::optional<SimdTarget> simd_target_named(const std::string& given, std::string& why) {
  why.clear();
  const std::string name = lowercase(given);
  if (name.empty() || name == "auto") return SimdTarget{};
  std::int64_t target = compiled_target(name);
  // emu128 and scalar: the portable code without vector instructions,
  // whichever of the two this build compiles.
  if (target == 0 && name == "emu128") target = compiled_target("scalar");
  if (target == 0 && name == "scalar") target = compiled_target("emu128");
  if (target != 0 && (supported_mask() & target) != 0) return SimdTarget{target};
  why = target == 0 ? "is not an instruction set of this build (auto, " + joined(compiled_simd_targets()) + ")"
                    : std::string("is not supported by this processor");
  return std::nullopt;
}

std::string simd_target_name(SimdTarget target) {
  if (target.target != 0) return lowercase(hwy::TargetName(target.target));
  const std::int64_t running = supported_mask();
  return running == 0 ? "none" : lowercase(hwy::TargetName(running & -running));
}

std::size_t simd_dispatch_index(SimdTarget target) {
  // A build of one target has a table of one entry.
  if constexpr ((HWY_TARGETS & (HWY_TARGETS - 1)) == 0) return 0;
  // The best target: the entry Highway itself chooses (its first call
  // finds the processor's targets, then every call goes to the best).
  if (target.target == 0) return hwy::GetChosenTarget().GetIndex();
  // As Highway's own choice among a set of targets of one: the index of the
  // target in the table (the portable code last).
  const std::int64_t mask = HWY_CHOSEN_TARGET_SHIFT(target.target) | HWY_CHOSEN_TARGET_MASK_SCALAR;
  return hwy::Num0BitsBelowLS1Bit_Nonzero64(static_cast<std::uint64_t>(mask & HWY_CHOSEN_TARGET_MASK_TARGETS));
}

std::string simd_setting(const char* value, std::string& warning) {
  warning.clear();
  if (value == nullptr) return "";
  std::string why;
  if (*value != '\0' && simd_target_named(value, why)) return value;
  if (*value == '\0') simd_target_named("-", why);   // no name: as one of no instruction set
  warning = "talvo: TALVO_SIMD=\"" + std::string(value) + "\" " + why + "; using " + simd_target_name();
  return "";
}

}  // namespace talvo
