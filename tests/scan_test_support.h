// The run record of the scan-reader tests and the fixtures made by
// tests/fixtures/gen/gen_scan_files.py, which holds the same numbers.
//
// The crystal: a P1 cell with two scattering types of constant scattering
// factor (X-rays) or length (neutrons) f1 at 0,0,0 and f2 at 1/2,0,0, so
// |F| = f1 + f2 for even h and f1 - f2 for odd h; mu R = 40, so A* = 1.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "record/intensity_data.h"
#include "structure_test_support.h"

namespace talvo::testing {

inline void model_structure(intensity_data& d, float f1, float f2, bool neutrons) {
  size_record(d, 2, 2);
  d.icent = 2;
  d.ns = 1;
  set_op(d, 0, {0, 0, 0}, kIdentity);
  for (int j = 0; j < 2; ++j) {
    const float f = j == 0 ? f1 : f2;
    if (neutrons) {
      d.fjs[j] = f;
    } else {
      d.formfa[j][8] = f;       // the constant term alone
      d.formfa[j][13] = 6.0f;   // s-limit of the four-Gaussian form
    }
  }
  set_atom(d, 0, 1, 1.0f, {0, 0, 0});
  set_atom(d, 1, 2, 1.0f, {0.5f, 0, 0});
}

// The profile grid, the primary and its I-prim interval.
inline void model_scan(intensity_data& d, int hp, int kp, int lp, float psia, float psie,
                       float zsw, float ip1, float ip2) {
  d.hp = hp;
  d.kp = kp;
  d.lp = lp;
  d.psia = psia;
  d.psie = psie;
  d.zsw_in = zsw;
  d.zsw = zsw;
  d.psi_ip1 = ip1;
  d.psi_ip2 = ip2;
  d.nstep = static_cast<int>(std::lround((psie - psia) * zsw));
  d.aint.assign(static_cast<std::size_t>(d.nstep + 1), 0.0f);
  d.aintm.assign(static_cast<std::size_t>(d.nstep + 1), 1.0E20f);
  d.has_scan = 1;
  d.imax_obs = 0;
  d.imin_obs = 1.0E6f;
}

inline void model_crystal(intensity_data& d, float lam1, float extc, float rblock, float mosaic,
                          float rcrys) {
  d.lam1 = lam1;
  d.extc = extc;
  d.rblock = rblock;
  d.mosaic = mosaic;
  d.rcrys = rcrys;
  d.xsect = rcrys * rcrys * 3.14159274f;
  d.vsample = rcrys * rcrys * rcrys * 4.18879032f;
  d.mur = 40.0f;
}

// Tube run with Cu constants: the primary 2 2 2, psi -2 ... 2 at 4 steps
// per degree, I-prim over -0.5 ... 0.5.
inline std::unique_ptr<intensity_data> tube_record() {
  auto d = std::make_unique<intensity_data>();
  model_structure(*d, 10.0f, 6.0f, false);
  model_crystal(*d, 1.540598f, 30.0f, 2.0f, 0.005f, 0.01f);
  d->radtype = 0;
  d->monoK = 0.89423f;
  d->attfac = 12.179f;
  d->i0 = 2.0E9f;
  model_scan(*d, 2, 2, 2, -2.0f, 2.0f, 4.0f, -0.5f, 0.5f);
  return d;
}

// Synchrotron run at 1 Angstrom: the primary 2 2 2, psi -1 ... 1.
inline std::unique_ptr<intensity_data> sync_record() {
  auto d = std::make_unique<intensity_data>();
  model_structure(*d, 10.0f, 6.0f, false);
  model_crystal(*d, 1.0f, 20.0f, 2.0f, 0.005f, 0.01f);
  d->radtype = 1;
  d->monoK = 1.0f;
  d->attfac = 1.0f;
  d->i0 = 1.0E10f;
  model_scan(*d, 2, 2, 2, -1.0f, 1.0f, 4.0f, -0.3f, 0.3f);
  return d;
}

// Neutron run at 1 Angstrom: the primary 1 1 1, psi 0 ... 4.
inline std::unique_ptr<intensity_data> neutron_record() {
  auto d = std::make_unique<intensity_data>();
  model_structure(*d, 10.0f, 6.0f, true);
  model_crystal(*d, 1.0f, 20.0f, 5.0f, 0.1f, 0.1f);
  d->radtype = 3;
  d->monoK = 1.0f;
  d->attfac = 1.0f;
  d->i0 = 1.0E12f;
  model_scan(*d, 1, 1, 1, 0.0f, 4.0f, 2.0f, 1.0f, 3.0f);
  return d;
}

inline std::string fixture_path(const std::string& name) {
  return std::string(TALVO_SOURCE_DIR) + "/tests/fixtures/scans/" + name;
}

inline std::string fixture_text(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The scan unit on a text, under the given file name (its last three
// characters decide between a data file and an "obs" list).
inline void open_scan_text(intensity_data& d, const std::string& name, const std::string& text) {
  d.scan.load_text(text);
  d.scanfile = name;
  d.scanfile.resize(72, ' ');
  const std::size_t last = name.find_last_not_of(' ');
  d.ext = name.substr(last - 2, 3);
}

// The record after a reader against <name>.values of the generator.
inline void expect_values(const intensity_data& d, const std::string& name) {
  std::istringstream in(fixture_text(name));
  std::string key;
  int checked = 0;
  auto near = [](double want, float got) {
    EXPECT_NEAR(got, want, 2.0e-6 * std::fabs(want) + 1.0e-6);
  };
  while (in >> key) {
    ++checked;
    if (key == "aintm") {
      for (std::size_t j = 0; j < d.aintm.size(); ++j) {
        std::string v;
        in >> v;
        SCOPED_TRACE("aintm step " + std::to_string(j));
        if (v == "none") {
          EXPECT_EQ(d.aintm[j], 1.0E20f);
        } else {
          near(std::stod(v), d.aintm[j]);
        }
      }
      continue;
    }
    double v = 0;
    in >> v;
    SCOPED_TRACE(key);
    const std::map<std::string, float> fields{
        {"i0sum", d.i0sum},         {"background", d.background},
        {"imax_obs", d.imax_obs},   {"psi_imax_obs", d.psi_imax_obs},
        {"sig_imax_obs", d.sig_imax_obs},
        {"imin_obs", d.imin_obs},   {"psi_imin_obs", d.psi_imin_obs},
        {"sig_imin_obs", d.sig_imin_obs},
        {"iprim_obs", d.iprim_obs}, {"sig_iprim_obs", d.sig_iprim_obs}};
    if (key == "nobs") {
      EXPECT_EQ(d.nobs, static_cast<int>(v));
    } else if (key == "nref") {
      EXPECT_EQ(d.nref, static_cast<int>(v));
    } else {
      ASSERT_TRUE(fields.count(key)) << key;
      near(v, fields.at(key));
    }
  }
  EXPECT_EQ(checked, 13);
}

}  // namespace talvo::testing
