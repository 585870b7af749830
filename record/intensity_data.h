// The run record: every value that more than one routine of a run uses.
//
// One instance lives for the whole run.  Reals are 32-bit floats and
// integers 32-bit, as in the listing and file layouts that depend on them;
// texts are fixed-length std::strings, blank-padded to their declared length.
// Arrays are 0-based here: the atom j of the listing is element j-1, the
// scattering type i is element i-1, the profile step j (0 ... nstep) is
// element j.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "record/pass_frame.h"
#include "record/phase_values.h"
#include "record/run_io.h"

namespace talvo {

// One listed position of an event, as the pass that found it left it.
struct PassEvent {
  EventRecord r;
  int pass = 1;                   // 1: first wavelength (K-alpha1), 2: second
  float lambda = 0;               // wavelength of the pass, Angstrom
  float energy_kev = 0;           // its photon energy, keV (NaN for neutrons)
};

// The record is made of its parts: the listing, the run's input and
// output (record/run_io.h), the values of the phases of the run
// (record/phase_values.h) and the pass being simulated; their fields are
// the record's own (d.out, d.errflag, d.psia, d.aint), and a routine that
// needs only a part takes that part.
struct intensity_data : RunIo, DeckAsRead, AtomGroup, CrystalValues, MeasuredValues, SearchValues,
                        ProfileValues {
  // The pass being simulated (after the passes: the last one), made when
  // the pass begins and read, not changed, for the rest of the pass.
  PassFrame pass_frame;
};

}  // namespace talvo
