// A listed event of the engine as the public interface gives it
// (talvo::Event of include/talvo/run.hpp): for a run's results and for the
// events of a plan's energies.
#include "driver/engine.h"
#include "talvo/run.hpp"

namespace talvo {

Event event_of(const ListedEvent& e) {
  Event v;
  v.secondary = {e.hs, e.ks, e.ls};
  v.secondary_amplitude = e.fs;
  v.secondary_phase = e.phis;
  v.coupling = {e.hc, e.kc, e.lc};
  v.coupling_amplitude = e.fc;
  v.coupling_phase = e.phic;
  v.detour_intensity = e.italvo;
  v.intensity_decrease = e.iaufhe;
  v.polarisation_factor = e.p12;
  v.transmission = e.abs;
  v.direction = e.direction;
  v.fwhm = e.fwhm;
  v.beta = e.beta;
  v.psi = e.psi;
  v.pass = e.pass;
  v.wavelength = e.lambda;
  v.triplet_phase = listed_triplet_phase(e);
  v.energy_kev = e.energy_kev;
  return v;
}

}  // namespace talvo
