// The instruction set of the vector code (the structure-factor sums and the
// profile, compiled once per instruction set with Google Highway; the best
// one the processor has is chosen at run time).  The results are the same
// bits on every one; the environment variable TALVO_SIMD restricts the
// choice to one of them, for checking and for measuring speed.
#pragma once

#include <string>
#include <vector>

namespace talvo {

// The lowercase names of the instruction sets this build compiles, best
// first (on x86-64 with Highway 1.0: avx3, avx2, sse4, ssse3 and the
// portable code without vector instructions, scalar or emu128).
std::vector<std::string> compiled_simd_targets();

// Those of them this processor has, best first.
std::vector<std::string> supported_simd_targets();

// Restricts the vector code to the instruction set named by value (a name
// of compiled_simd_targets(), any case; emu128 and scalar both name the
// portable code, whichever of the two the build compiles); "auto" lifts any
// restriction.
// nullptr (TALVO_SIMD not set) changes nothing.  A name that this build
// does not compile or this processor lacks lifts the restriction as well
// and gives a one-line message in `message` (empty otherwise).
void restrict_simd_target(const char* value, std::string& message);

// The lowercase name of the instruction set the vector code runs on now.
std::string simd_target_name();

// restrict_simd_target(getenv("TALVO_SIMD")), once per process; its
// message, if any, goes to standard error.
void use_simd_setting();

}  // namespace talvo
