/*
 * Writes the driver's messages to the listing through fixed record layouts. Two functions also
 * change the run's results: one collects warnings, the other latches an interruption. Ending the
 * run is left to the caller.
 */
#include "record/messages.h"

#include "util/record_layout.h"

namespace talvo {

void deck_message(const Listing& d, std::string_view text) {
  // Built on the first call and reused by later ones.
  static const Layout lay{"/,/,A"};
  write_records(d.out, lay, {text});
}

void deck_warning(RunIo& d, const std::string& text) {
  static const Layout lay{"/,/,' Warning: ',A"};
  write_records(d.out, lay, {text});
  d.results.warnings.push_back(text);
}

void atom_storage_failure(const Listing& d) {
  static const Layout lay{
      "/,/,' Dynamical array allocation failed',/,' Number of atoms is to large',/,"
      "' Please contact the author of TALVO-xx!'"};
  write_records(d.out, lay, {});
}

void intensities_beyond_range(const Listing& d) {
  deck_message(d, "the calculated intensities are beyond the range of the reals: check the fifth "
                  "line and the primary reflection line of the input-file and the reference "
                  "reflections of the scan file");
}

void open_failure_message(const Listing& d, const std::string& name72) {
  static const Layout lay{
      "/,/,5X,A,/,' there is no such file or directory, or the file is empty,',/,"
      "' check your input!'"};
  write_records(d.out, lay, {name72});
}

}  // namespace talvo

namespace talvo {

bool stop_requested_now(RunIo& d) {
  // Once set, the flag answers later calls, so the message is listed once and the callback is not
  // asked again.
  if (d.results.interrupted) return true;
  // The callback is optional: it is tested before being called, and without one the run goes on.
  if (!d.options.stop_requested || !d.options.stop_requested()) return false;
  d.results.interrupted = true;
  deck_message(d, "the run was interrupted");
  return true;
}

}  // namespace talvo
