/*
 * Copies one row of the X-ray table into the slots of the record for type j. The symbol goes
 * through field4, and the index from xray_table_index then decides the rest: -1 leaves nor and the
 * slots as they were and only reports the error.
 */
#include "kernel/upform.h"

#include <string>

#include "kernel/tables/xray_form_factors.h"
#include "util/record_layout.h"

namespace talvo {

namespace {

// The symbol as a 4-character field: cut, or padded with blanks.
std::string field4(std::string_view atn) {
  std::string s(atn.substr(0, 4));
  s.resize(4, ' ');
  return s;
}

}  // namespace

int xray_table_index(std::string_view atn) {
  const std::string key = field4(atn);
  for (int i = 0; i < kXrayTableSize; ++i) {
    if (xray_scattering_table[i].name == key) return i;
  }
  return -1;
}

void upform(intensity_data& d, std::string_view atn, int j, int& nor) {
  static const Layout unknown(
      "' The chemical symbol: ',A4,' does not correspond to an',' atom/ion name',/,"
      "' given in the Table 6.1.1.4 of the Internatio','nal Tables for Crystallography,',/,"
      "' Vol. C, p. 500 - 502'");
  const int i = xray_table_index(atn);
  if (i < 0) {
    write_records(d.out, unknown, {field4(atn)});
    d.errflag = 1;
    return;
  }
  const XrayScatteringEntry& e = xray_scattering_table[i];
  nor = e.z;
  std::array<float, 14>& f = d.formfa.at(j);
  for (int k = 0; k < 9; ++k) f[k] = e.a[k];
  for (int k = 0; k < 4; ++k) f[9 + k] = e.p[k];
  f[13] = e.slimit;

  // The index of the f', f'' pair in disp: "Mo" gives 1, so disp[2] and disp[3] are read. With
  // another anode it stays -1 and fjs and fj2s keep their values.
  int line = -1;
  if (d.anode == "Cu") line = 0;
  if (d.anode == "Mo") line = 1;
  if (d.anode == "Ag") line = 2;
  if (line >= 0) {
    d.fjs.at(j) = e.disp[2 * line];
    d.fj2s.at(j) = e.disp[2 * line + 1];
  }
}

}  // namespace talvo
