// A deck edited in the field's own terms: a photon energy or wavelength,
// the primary reflection, the psi range and its steps, the azimuthal
// reference and the polarization, written into the deck's own records as a
// hand edit would write them.  A new X-ray energy also brings f' and f'' of
// each scattering type at that energy.  talvo, talvo-deck and talvo-sweep
// edit decks through these routines.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "driver/dispersion_table.h"
#include "util/photon_energy.h"

namespace talvo {

// The monochromator a deck gets when an energy or wavelength makes its beam
// monochromated: silicon 1 1 1 (a in Angstrom, |F| in electrons).
inline constexpr float kSiliconMonoA = 5.4309f;
inline constexpr float kSiliconMonoF = 59.0f;

struct DeckOverrides {
  std::optional<double> energy_kev;                    // X-rays only
  std::optional<double> wavelength;                    // Angstrom
  std::optional<std::array<int, 3>> primary;           // H K L
  std::optional<std::array<double, 2>> psi;            // FROM TO, degrees
  std::optional<double> steps_per_degree;
  std::optional<std::array<double, 3>> azimuthal_reference;   // reciprocal-lattice components
  enum class Polarization { sigma, pi };
  std::optional<Polarization> polarization;
  // f' and f'' at a new energy: Cromer-Liberman when null.
  const DispersionTable* dispersion = nullptr;
  bool any() const {
    return energy_kev || wavelength || primary || psi || steps_per_degree || azimuthal_reference ||
           polarization;
  }
};

// The deck text with the overrides written into it, everything else as it
// was.  Nothing, with a one-line message in error, where the deck cannot
// be read or a value does not fit the deck (an energy for neutrons, a
// polarization of a tube's beam, a reference along the primary, a value out
// of range).
std::optional<std::string> edited_deck(const std::string& text, const DeckOverrides& o,
                                       std::string& error);

// The UB matrix (rows) of a crystal of the cell (a, b, c, alpha, beta,
// gamma) turned so that the diffractometer's psi = 0 lies along the
// reference (reciprocal-lattice components) projected onto the plane
// normal to the primary: the events then stand at their azimuths counted
// from that reference.  Nothing, with a message, for a reference parallel
// to the primary (or zero).
std::optional<std::array<double, 9>> reference_ub(const std::array<double, 6>& cell,
                                                  const std::array<int, 3>& primary,
                                                  const std::array<double, 3>& reference,
                                                  std::string& error);

// Nothing when the reference (reciprocal-lattice components) has a part
// normal to the primary of the deck text; else the message of reference_ub.
std::optional<std::string> reference_problem(const std::string& text, const std::array<double, 3>& reference);

// The records a deck edit writes, each one line with its line end: deck
// line 4 of a monochromated beam (form 1 or 2; the wavelength as text) or of
// neutrons (form 3), the scan record (line 6) and the primary-reflection
// record of a new primary (its |F| and phase 0: computed by the run).
std::string monochromated_line(int form, const std::string& wavelength, float amono, int h, int k, int l,
                               float fmono);
std::string neutron_line(const std::string& wavelength, float dlam);
std::string scan_record(float psia, float psie, float zsw, int nnn, float drumin, float pltmax);
std::string primary_record(const std::array<int, 3>& hkl, float psi_ip1, float psi_ip2);

// A chemical symbol line with f' and f'' replaced: the name in columns 1
// to 4 and the rest from column 25 on (the flag of the temperature factors)
// kept, the values in the two fields of 10 columns between them, each in
// the fewest digits that read back as the same 32-bit value where they fit.
std::string type_line_with(const std::string& line, float fp, float fpp);

}  // namespace talvo
