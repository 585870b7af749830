// The structure factor of one reflection as a pure function of the
// structure view and the indices.
//
//   F(h) = sum over atoms n, operators i of  w_n f_n T_ni exp(2 pi i (h'_i . x_n + h . t_i)),
//   h'_i = h R_i,  T_ni = exp(-h'_i beta_n h'_i),  f_n = f0 + f' + i f'' (X-rays) or b (neutrons),
//
// with the inversion images of the operators implied for a centrosymmetric
// list (icent = 1: A and B from the cosine sums alone, doubled).  The
// functions never print and keep no state of their own: their work storage
// is the caller's StructureFactorScratch, so threads that each own a
// scratch may compute structure factors of one view at once.
#pragma once

#include <array>
#include <vector>

#include "kernel/structure_view.h"

namespace talvo {

enum class StructureFactorStatus {
  ok,                  // fabs, phase, a and b hold F
  beyond_range,        // X-rays above s = 6: |F| = 0 and phase 0 by convention, a = b = 0
  temperature_fault,   // a temperature factor above 1: no value (see fault)
  not_finite,          // A or B is not a finite real: no value
};

// An atom and operator whose quadratic form of the temperature factor is
// negative (or has no value).  fatal: T = exp(-Q) exceeds 1 (or has no
// value), the sum stops there; otherwise T rounds to 1 and the sum goes on.
struct TemperatureFault {
  int atom = 0;                     // atom number of the listing (from 1)
  long long h = 0, k = 0, l = 0;    // the transformed indices h R_i
  float q = 0.0f;                   // the quadratic form
  float t = 0.0f;                   // exp(-q)
  std::array<float, 6> beta{};      // the atom's temperature parameters
  bool fatal = false;
};

struct StructureFactorResult {
  float fabs = 0.0f;    // |F| (electrons or fm)
  float phase = 0.0f;   // radians, as structure_phase gives it
  float a = 0.0f;       // real part A
  float b000 = 0.0f;    // imaginary part B
  StructureFactorStatus status = StructureFactorStatus::ok;
  TemperatureFault fault;   // the fatal fault, for temperature_fault
};

// Caller-owned work storage, grown on demand and reused from call to call.
struct StructureFactorScratch {
  // Every quadratic-form report of the last call, in the order of the
  // sums (operators outer, atoms inner); the last one is fatal when the
  // status is temperature_fault.
  std::vector<TemperatureFault> faults;
  // Work arrays of the sums.
  std::vector<float> ca, cb, ff, fpp, c_sum, s_sum;
};

// X-ray structure factor of hkl at s = sin(theta)/lambda (1/Angstrom), with
// f0 + f' (cut at 0) and f''.  Vectorised over the atoms with the widest
// instruction set of the processor.
StructureFactorResult xray_structure_factor(const StructureView& v, int h, int k, int l, float stl,
                                            StructureFactorScratch& scratch);

// Neutron structure factor of hkl from the coherent scattering lengths.
StructureFactorResult neutron_structure_factor(const StructureView& v, int h, int k, int l,
                                               StructureFactorScratch& scratch);

// The same sums without vector instructions (one term at a time, the same
// phase reduction): the reference of the benchmark.
StructureFactorResult xray_structure_factor_scalar(const StructureView& v, int h, int k, int l,
                                                   float stl, StructureFactorScratch& scratch);

// The same sums in the record's own float arithmetic (phase 2 pi (h'.x +
// h.t) in floats, operators outer, atoms inner): used where a temperature
// factor needs a report or the coordinates lie beyond the exact phase
// reduction.
StructureFactorResult xray_structure_factor_plain(const StructureView& v, int h, int k, int l,
                                                  float stl, StructureFactorScratch& scratch);
StructureFactorResult neutron_structure_factor_plain(const StructureView& v, int h, int k, int l,
                                                     StructureFactorScratch& scratch);

// Phase of A + iB in radians: 0, pi or +-pi/2 on the axes, otherwise
// atan2(B, A) moved into [-0.001, 2 pi).
float structure_phase(float a, float b);

// Terms of one structure factor (atoms x operators, inversion images not
// counted): the unit of the benchmark's rate.
long long structure_factor_terms(const StructureView& v);

}  // namespace talvo
