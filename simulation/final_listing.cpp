/*
 * Prints the closing results of a simulation, has the calculated profile written to its file and
 * decides whether a plot follows. The sections on measured and calculated intensities depend on
 * the input, while the scan parameters and the profile file are handled in every call. The counts
 * and extremes come ready in d, so the event search and the evaluation of the profile must be
 * finished first.
 */
#include "simulation/final_listing.h"

#include "simulation/profile_file.h"
#include "util/record_layout.h"

namespace talvo {

bool final_listing(intensity_data& d, FileNames& names) {
  if (d.has_scan == 1) {
    static const Layout lay{R"LAY(/,/," Deviation between calculated and measured psi    :",F8.3,/,/," Maximum background corrected measured intensity (cps)    :",F10.2,"  +/-  ",F7.2," at psi =",F8.3,/," Measured I-prim                                 (cps)    :",F10.2,"  +/-  ",F7.2," in the psi interval:",2F10.3,/," Minimum background corrected measured intensity (cps)    :",F10.2,"  +/-  ",F7.2," at psi =",F8.3,/," Background                                      (cps)    :",F10.2,/)LAY"};
    write_records(d.out, lay,
                  {d.dpsi, d.imax_obs, d.sig_imax_obs, d.psi_imax_obs, d.iprim_obs,
                   d.sig_iprim_obs, d.psi_ip1, d.psi_ip2, d.imin_obs, d.sig_imin_obs,
                   d.psi_imin_obs, d.background});
  }
  // event_search adds profiles to d.aint only under this same condition, so without it there are
  // no calculated extremes to report.
  if (d.zsw_in > 0) {
    static const Layout lay{R"LAY(/," Maximum calculated intensity                    (cps)    :",F10.2,"    at psi =",F8.3,/," I-prim                                          (cps)    :",F10.2,/," Minimum calculated intensity                    (cps)    :",F10.2,"    at psi =",F8.3,/)LAY"};
    write_records(d.out, lay,
                  {d.imax_calc, d.psi_max_calc, d.iprim_sum, d.imin_calc, d.psi_min_calc});
  }
  // This changes the record itself, so a second call would halve the sum again.
  if (d.radtype == 0) d.thsum = 0.5f * d.thsum;

  static const Layout scan{R"LAY(" Scan calculated for",/," psia                        :",F8.3,/," psie                        :",F8.3,/," number of steps per degree  :",F8.3)LAY"};
  write_records(d.out, scan, {d.psia, d.psie, d.zsw});
  static const Layout factor{R"LAY(" phase shift interval factor :",I5)LAY"};
  write_records(d.out, factor, {d.nnn});

  profile_file_name(names);
  // The profile loses its negative values also where no file can be
  // written.
  clear_negative_values(d.aint, profile_file_last_step(d));
  write_profile_file(d, names, d.results);

  // event_search adds 2 to nev_plot for an event, one for each position, so a single event above
  // the threshold is printed as 2. The printed threshold is a hundredth of drumin: drumin = 5
  // gives 0.05. A flat profile fails the second test and gets no plot either.
  if (d.nev_plot >= 1 && d.imax_calc > d.imin_calc) {
    static const Layout doublet{R"LAY(/,/," Number of multiple diffraction events in the 360 degree psi-scan",/," (K-alpha1 + K-alpha2) with intensity > ",E10.2," : ",I10)LAY"};
    static const Layout single{R"LAY(/,/," Number of multiple diffraction events in the 360 degree psi-scan",/," with intensity > ",E10.2," : ",I10)LAY"};
    write_records(d.out, d.radtype == 0 ? doublet : single, {0.01f * d.drumin, d.nev_plot});
    return true;
  }
  static const Layout none{R"LAY(/,/," The number of multiple diffraction events with intensities > 0.01 times drumin is zero!",/," No graphical output is produced.",/," Please decrease drumin on the seventh input line")LAY"};
  write_records(d.out, none, {});
  return false;
}

}  // namespace talvo
