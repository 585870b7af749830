// The event-free psi windows of a sweep: the psi intervals in which no event
// above an intensity threshold comes within a margin at any point of the
// sweep.
#pragma once

#include <vector>

namespace talvo::sweep {

struct MapEvent {
  double y = 0;          // the point's energy (keV) or wavelength (Angstrom)
  double psi = 0;        // degrees
  double fwhm = 0;       // degrees of psi
  double intensity = 0;  // the larger of the detour excitation and the decrease
};

struct PsiWindow {
  double from = 0, to = 0;   // degrees; to may exceed from + ... across the end of a full circle
  double width() const { return to - from; }
};

struct WindowRequest {
  double psi_from = 0, psi_to = 0;  // the psi range of the scan
  double threshold = 0;             // events at or below this intensity are left out
  double min_width = 0;             // narrower windows are not reported
  double margin = -1;               // degrees either side of an event; < 0: its half width
};

// A range of at least 360 degrees is the full circle: a window can run
// across its end (psi_to), and is then reported from its start in the range
// to its end beyond psi_to (from < psi_to < to).  Windows are sorted by
// width, widest first (then by start).
bool full_circle(const WindowRequest& request);
std::vector<PsiWindow> event_free_windows(const std::vector<MapEvent>& events,
                                          const WindowRequest& request);

// The part of the psi axis an event keeps free of windows.
double event_margin(const MapEvent& e, const WindowRequest& request);

}  // namespace talvo::sweep
