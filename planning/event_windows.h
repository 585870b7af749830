// The event-free psi windows of a sweep: the psi intervals in which no event
// above an intensity threshold comes within a margin at any point of the
// sweep.
#pragma once

#include <utility>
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

// The psi the events above the threshold block inside the range (each
// with its margin; on the circle an interval across an end split in two),
// appended to blocked; false when one event blocks the whole circle.
bool blocked_intervals(const std::vector<MapEvent>& events, const WindowRequest& request,
                       std::vector<std::pair<double, double>>& blocked);

// The windows between blocked intervals sorted by their start, as
// event_free_windows gives them.
std::vector<PsiWindow> windows_between(const std::vector<std::pair<double, double>>& sorted_blocked,
                                       const WindowRequest& request);

// The union of blocked psi gathered part by part (each energy of a plan
// adds its own): disjoint intervals sorted by their start, touching ones
// joined, so that the windows between them are those between all the
// parts' intervals; whole once a part blocks the full circle.
class BlockedPsi {
 public:
  void add(std::vector<std::pair<double, double>> intervals);
  void block_whole() { whole_ = true; }
  bool whole() const { return whole_; }
  const std::vector<std::pair<double, double>>& intervals() const { return union_; }

 private:
  std::vector<std::pair<double, double>> union_;
  bool whole_ = false;
};

// The part of the psi axis an event keeps free of windows.
double event_margin(const MapEvent& e, const WindowRequest& request);

}  // namespace talvo::sweep
