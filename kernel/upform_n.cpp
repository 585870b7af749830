/*
 * Scans the neutron table for the padded symbol and settles its scattering length; without a
 * matching row, nor and b stay unchanged.
 */
#include "kernel/upform_n.h"

#include <string>

#include "kernel/tables/neutron_scattering_lengths.h"
#include "util/record_layout.h"

namespace talvo {

void upform_n(intensity_data& d, std::string_view atn, int& nor, float& b) {
  static const Layout unknown("' The chemical symbol: ',A4,' does not correspond to an',' atom name'");
  static const Layout not_known("' The scattering length is not known for the atomic number ',I3");
  std::string key(atn.substr(0, 4));
  key.resize(4, ' ');
  for (const NeutronScatteringLength& e : neutron_scattering_lengths) {
    if (e.name != key) continue;
    nor = e.z;
    // Tested before e.known, so a typed b also suppresses the message for an element without a
    // table value.
    if (b != 0.0f) return;
    if (!e.known) {
      write_records(d.out, not_known, {e.z});
      return;
    }
    b = e.b;
    return;
  }
  write_records(d.out, unknown, {key});
  d.errflag = 1;
}

}  // namespace talvo
