// The anomalous dispersion of X-rays, f' and f'' of an element at an
// energy: the Cromer-Liberman calculation for free atoms (as gemmi
// implements it, from the tables of Cromer and Liberman with the
// corrections of Kissel and Pratt, as in its fprime module).
#pragma once

#include <string_view>

namespace talvo {

struct Dispersion {
  double fp = 0;    // f', electrons
  double fpp = 0;   // f'', electrons
};

// f' and f'' of element z (1 ... 92) at energy_ev (electronvolts).
Dispersion cromer_liberman_dispersion(int z, double energy_ev);

// The atomic number of a name of the X-ray scattering table ("Ga", "Ga3+",
// "Siv"; blanks after it are ignored), 0 for a name the table does not hold.
int xray_type_z(std::string_view name);

}  // namespace talvo
