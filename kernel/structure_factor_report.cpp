/*
 * Writes the messages about one computed reflection to the run's output and tells the caller
 * whether its value can be used. report_structure_factor first prints the recorded temperature
 * faults in the order of the sums, then judges the status. It needs the scratch of the same call
 * that produced the result, since the next computation clears the faults.
 */
#include "kernel/structure_factor_report.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <span>

#include "record/messages.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// Prints one fault: the quadratic form in each case, followed by the temperature factor if the
// fault is fatal. The value list must match the layout field by field.
void report_fault(const intensity_data& d, SumsFor kind, const TemperatureFault& f) {
  static const Layout q_xray(
      "/,/,'The quadratic form for hkl = ',3I5,/,/,"
      "'   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l =',F10.2,/,/,"
      "' of the atom',I4,' is not positive definite',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  static const Layout t_xray(
      "/,/,'Temperature factor for hkl = ',3I5,/,/,"
      "' T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l) =',F10.3,/,/,"
      "' of the atom',I4,' is greater than 1!',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  // The neutron layouts have no field for q or T, so the calls below leave these values out.
  static const Layout q_neutron(
      "/,/,'The quadratic form for hkl = ',3I5,/,/,"
      "'   b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l',/,/,"
      "' of the atom',I4,' is not positive definite',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  static const Layout t_neutron(
      "/,/,'Temperature factor for hkl = ',3I5,/,/,"
      "' T=exp(-(b1*h*h+b2*k*k+b3*l*l+2*b4*h*k+2*b5*h*l+2*b6*k*l)',/,/,"
      "' of the atom',I4,' is greater than 1!',/,/,"
      "'please check the corresponding temperature parameters:',/,6F10.5");
  // Indices for the messages (I5 shows asterisks beyond its width).
  const auto shown = [](long long v) {
    // Clamping before the cast keeps a 64-bit index from wrapping into a plausible small number;
    // 99999999 is still too wide for I5.
    return static_cast<int>(std::clamp<long long>(v, -99999999, 99999999));
  };
  const int hs5 = shown(f.h), ks5 = shown(f.k), ls5 = shown(f.l);
  const std::span<const float> beta(f.beta);
  if (kind == SumsFor::xray) {
    write_records(d.out, q_xray, {hs5, ks5, ls5, f.q, f.atom, beta});
    if (f.fatal) write_records(d.out, t_xray, {hs5, ks5, ls5, f.t, f.atom, beta});
  } else {
    write_records(d.out, q_neutron, {hs5, ks5, ls5, f.atom, beta});
    if (f.fatal) write_records(d.out, t_neutron, {hs5, ks5, ls5, f.atom, beta});
  }
}

}  // namespace

// Returns true when the result may be used, which includes the conventional zero beyond the range
// of s. Faults that are not fatal are printed but do not make it false.
bool report_structure_factor(const intensity_data& d, SumsFor kind, int h, int k, int l,
                             const StructureFactorResult& r,
                             const StructureFactorScratch& scratch) {
  for (const TemperatureFault& f : scratch.faults) report_fault(d, kind, f);
  switch (r.status) {
    case StructureFactorStatus::ok:
    case StructureFactorStatus::beyond_range:
      return true;
    case StructureFactorStatus::temperature_fault:
      // The fatal fault is the last entry of the list and was printed by the loop above.
      return false;
    case StructureFactorStatus::not_finite: {
      // Inside a quoted text of the layout a doubled apostrophe stands for one, so the message
      // names f' and f''.
      static const Layout msg(
          "/,/,'The structure factor for hkl = ',3I5,' cannot be computed',/,/,"
          "'please check the atom parameters, f'' and f'''' and the symmetry operators'");
      write_records(d.out, msg, {h, k, l});
      return false;
    }
  }
  return false;
}

}  // namespace talvo
