// The angle constants of the program, named once.
//
// The double-precision values serve the geometry carried in double
// precision.  The 32-bit ones are the factors the listings and files were
// computed with; some are not the nearest float to the exact value (the
// degree-radian factor 0.0174532998 lies 3 units of the last place above
// float(pi/180)), and changing any of them changes printed digits, so each
// keeps its own name and its exact spelling.
#pragma once

namespace talvo {

// --- double precision ----------------------------------------------------
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRadToDeg = 180.0 / kPi;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kHalfDegToRad = kPi / 360.0;

// --- 32-bit: the nearest floats -------------------------------------------
inline constexpr float kPiF = 3.14159274f;               // float(pi)
inline constexpr float kHalfPiF = 1.57079637f;           // float(pi / 2)
inline constexpr float kTwoPiF = 6.28318548f;            // float(2 pi)
inline constexpr float kRadToDegF = 57.2957802f;         // float(180 / pi)
inline constexpr float kDegToRadNearestF = 0.0174532924f;  // float(pi / 180)

// --- 32-bit: the program's own roundings ----------------------------------
// Degrees to radians in the deck, the crystal report, the scan readers and
// the mosaic spread: 0.0174532998, above float(pi / 180).
inline constexpr float kDegToRadF = 0.0174532998f;
// The phase of a structure factor on the imaginary axis, +-1.5707963: one
// unit of the last place below float(pi / 2).
inline constexpr float kHalfPiPhaseF = 1.5707963f;
// 2 pi of the phase h . x in the record's float sums of the structure factor.
inline constexpr float kTwoPiPhaseF = 6.283185f;
// 2 pi and 180 / pi of the psi offset of the diffractometer (six digits).
inline constexpr float kTwoPiShortF = 6.28318f;
inline constexpr float kRadToDegShortF = 57.2958f;
// 180 / pi of the psi positions on the psi-lambda plot.
inline constexpr float kRadToDegPlotF = 57.2957573f;

}  // namespace talvo
