#include "kernel/polfa.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace talvo {

namespace {

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The polarization vector of a wave of polarization p scattered into the
// unit direction k: k x (k x p) = k (k.p) - p, the part of p normal to k
// with reversed sign.  Its squared length 1 - (k.p)^2 is the polarization
// factor of the step.
Vec scattered(const Vec& k, const Vec& p) {
  const double kp = dot(k, p);
  return {k[0] * kp - p[0], k[1] * kp - p[1], k[2] * kp - p[2]};
}

// Squared lengths below this are waves of no amplitude: the polarization
// factors are squares of direction cosines, so rounding leaves about 1e-32
// where the exact value is 0.
constexpr double kNoWave = 1.0e-24;

Vec unit(const Vec& v, double len2) {
  const double n = std::sqrt(len2);
  return {v[0] / n, v[1] / n, v[2] / n};
}

}  // namespace

PolarizationBeams polarization_beams(float th1, float th2, float th3) {
  const double c1 = std::cos(2.0 * th1), s1 = std::sin(2.0 * th1);
  const double c2 = std::cos(2.0 * th2), s2 = std::sin(2.0 * th2);
  const double c3 = std::cos(2.0 * th3);

  // Angle between the primary and the secondary scattering plane about the
  // incident beam; the angle between the two diffracted beams is 2 th3.
  double u = 1.0;
  const double den = s1 * s2;
  if (den != 0.0) u = std::clamp((c3 - c1 * c2) / den, -1.0, 1.0);
  const double delta = std::acos(u);

  PolarizationBeams b;
  b.kh[0] = c1;
  b.kh[1] = s1;
  b.kh[2] = 0.0;
  b.kg[0] = c2;
  b.kg[1] = s2 * std::cos(delta);
  b.kg[2] = s2 * std::sin(delta);
  return b;
}

PolarizationFactors polfa(float th1, float th2, float th3, float e1, float e2, float e3) {
  return polfa(polarization_beams(th1, th2, th3), e1, e2, e3);
}

PolarizationFactors polfa(const PolarizationBeams& b, float e1, float e2, float e3) {
  const Vec e{e1, e2, e3};
  const Vec kh{b.kh[0], b.kh[1], b.kh[2]};
  const Vec kg{b.kg[0], b.kg[1], b.kg[2]};

  // Secondary wave and the doubly scattered wave (secondary to primary).
  const Vec dg = scattered(kg, e);
  const double q2 = dot(dg, dg);
  Vec dgh{0.0, 0.0, 0.0};
  double q4 = 0.0;
  if (q2 > kNoWave) {
    dgh = scattered(kh, unit(dg, q2));
    q4 = dot(dgh, dgh);
  }

  // Primary wave and its coupling step into the secondary beam.
  const Vec dh = scattered(kh, e);
  const double q1 = dot(dh, dh);
  double q3 = 0.0;
  if (q1 > kNoWave) {
    const Vec dhg = scattered(kg, unit(dh, q1));
    q3 = dot(dhg, dhg);
  }

  double q5 = 0.0;
  if (q1 > kNoWave && q4 > kNoWave) {
    q5 = std::clamp(-dot(dh, dgh) / (std::sqrt(q1) * std::sqrt(q4)), -1.0, 1.0);
  }

  PolarizationFactors p;
  p.p1 = static_cast<float>(std::clamp(q1, 0.0, 1.0));
  p.p2 = static_cast<float>(std::clamp(q2, 0.0, 1.0));
  p.p3 = static_cast<float>(std::clamp(q3, 0.0, 1.0));
  p.p4 = static_cast<float>(std::clamp(q4, 0.0, 1.0));
  p.p5 = static_cast<float>(q5);
  return p;
}

}  // namespace talvo
