/*
 * Gets f' and f'' from gemmi for an atomic number, and finds that number by a linear search of the
 * scattering table in which trailing blanks count on neither side.
 */
#include "kernel/anomalous_dispersion.h"

#include <gemmi/fprime.hpp>

#include "kernel/tables/xray_form_factors.h"

namespace talvo {

Dispersion cromer_liberman_dispersion(int z, double energy_ev) {
  Dispersion d;
  d.fp = gemmi::cromer_liberman(z, energy_ev, &d.fpp);
  return d;
}

int xray_type_z(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.empty()) return 0;
  for (const auto& e : xray_scattering_table) {
    std::string_view n = e.name;
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    if (n == name) return e.z;
  }
  return 0;
}

}  // namespace talvo
