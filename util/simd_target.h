// The instruction set of the vector code (the structure-factor sums and the
// profile, compiled once per instruction set with Google Highway).  The
// results are the same bits on every one; a run may name one of them (its
// option, from TALVO_SIMD in the programs), for checking and for measuring
// speed, else it runs on the best one the processor has.  The choice is a
// value the run carries to the vector code, never a setting of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvo {

// An instruction set: a Highway target bit; 0: the best one the processor
// has.
struct SimdTarget {
  std::int64_t target = 0;
  friend bool operator==(const SimdTarget&, const SimdTarget&) = default;
};

// The lowercase names of the instruction sets this build compiles, best
// first (on x86-64 with Highway 1.0: avx3, avx2, sse4, ssse3 and the
// portable code without vector instructions, scalar or emu128).
std::vector<std::string> compiled_simd_targets();

// Those of them this processor has, best first.
std::vector<std::string> supported_simd_targets();

// The instruction set named (a name of compiled_simd_targets(), any case;
// emu128 and scalar both name the portable code, whichever of the two the
// build compiles; "auto" or "": the best).  Nothing, with a message that
// says why (a name this build does not compile, or one the processor
// lacks), in why.
std::optional<SimdTarget> simd_target_named(const std::string& name, std::string& why);

// The lowercase name of the instruction set the vector code runs on for
// the choice.
std::string simd_target_name(SimdTarget target = {});

// The entry of a dispatch table of Highway (HWY_EXPORT) that runs the
// choice: HWY_DISPATCH_TABLE(F)[simd_dispatch_index(target)](...).
std::size_t simd_dispatch_index(SimdTarget target);

// The setting of TALVO_SIMD (value; nullptr: not set) as the name a run
// takes: value itself, or "" (the best) with a line for standard error in
// warning ("talvo: TALVO_SIMD=... ; using ...") when it names no
// instruction set this build compiles and this processor has.
std::string simd_setting(const char* value, std::string& warning);

}  // namespace talvo
