/*
 * Interpolates linearly in theta within two neighbouring rows of the sphere table, then in muR
 * between the two results, with both arguments first held at the table's border.
 */
#include "kernel/absor1.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/tables/sphere_absorption.h"

namespace talvo {

namespace {

constexpr int kLastRow = 143;   // muR = 31.5
constexpr int kLastCol = 18;    // theta = 90

}  // namespace

float absor1(float mur, float theta) {
  if (std::isnan(mur) || std::isnan(theta)) return std::numeric_limits<float>::quiet_NaN();
  mur = std::max(mur, 0.0f);
  theta = std::clamp(theta, 0.0f, 90.0f);

  // Row: step 0.1 below muR = 10, step 0.5 above.
  int r = kLastRow;
  float delta = 0.5f;
  float mur_r = 31.5f;
  if (mur < 10.0f) {
    r = static_cast<int>(10.0f * mur);
    delta = 0.1f;
    mur_r = static_cast<float>(r) * 0.1f;
  } else if (mur < 31.5f) {
    // Rows from 100 on are 0.5 apart: mur = 12.3 gives r = 104 and mur_r = 12.0, so row 105 gets
    // the weight 0.3 / 0.5 = 0.6.
    r = static_cast<int>(2.0f * (mur - 10.0f)) + 100;
    mur_r = 10.0f + static_cast<float>(r - 100) * 0.5f;
  }

  // Column: the multiple of 5 degrees at or below theta.
  const float tens = std::floor(theta / 10.0f);
  const float theta_g = 10.0f * tens + 5.0f * std::floor((theta - 10.0f * tens) / 5.0f);
  const int c = static_cast<int>(theta_g / 5.0f);
  auto in_row = [&](int row) {
    const std::array<float, 19>& a = kSphereAbsorption[row].a;
    // At theta = 90 there is no column c + 1 to read.
    if (c >= kLastCol) return a[kLastCol];
    return a[c] - (a[c] - a[c + 1]) * (theta - theta_g) / 5.0f;
  };

  const float p = in_row(std::min(r, kLastRow));
  // No row follows the last one, so mur >= 31.5 ends here.
  if (r >= kLastRow) return p;
  const float q = in_row(r + 1);
  return p - (p - q) * (mur - mur_r) / delta;
}

}  // namespace talvo
