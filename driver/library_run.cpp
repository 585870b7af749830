/*
 * Runs one deck, from a file or from text, with its listing caught in a memory stream, and hands
 * back status, message, listing and results together. A deck that cannot be read, or that is
 * really a structure file, is turned away before the engine starts. These failures and those of
 * the run itself come back as a status with a one-line message, not as an exception thrown here.
 */
#include "driver/library_run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "driver/talvo.h"
#include "record/intensity_data.h"
#include "util/simd_target.h"

namespace talvo {

LibraryRun run_deck_in_memory(const std::string& deck_path, const std::string& deck_text,
                              RunOptions options) {
  use_simd_setting();   // TALVO_SIMD
  LibraryRun run;
  options.keep_scan = true;
  options.quiet = false;   // the listing goes into memory
  auto d = std::make_unique<intensity_data>();
  d->lin = 5;
  d->lout = 6;
  d->options = options;
  if (deck_path.empty()) {
    d->in.load_text(deck_text);
  } else if (const int err = d->in.open_file(deck_path); err != 0) {
    // Code 5 has a wording of its own; other codes are taken as errno values and worded by the
    // system.
    const std::string why = err == 5 ? "not a readable file, or larger than 1 GiB"
                                     : std::error_code(err, std::generic_category()).message();
    run.status = kExitUsage;
    run.message = "cannot read the deck " + deck_path + ": " + why;
    return run;
  }
  if (const std::string kind = structure_file_kind(d->in); !kind.empty()) {
    run.status = kExitUsage;
    run.message = (deck_path.empty() ? std::string("the deck text") : deck_path) + " is a " + kind +
                  " structure file, not a deck: make a deck from it with talvo-deck "
                  "(talvo.deck_from_structure)";
    return run;
  }
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* listing = open_memstream(&buffer, &length);
  if (listing == nullptr) {
    run.status = kExitUnwritten;
    run.message = "the listing cannot be kept in memory";
    return run;
  }
  d->out = listing;
  FileNames names;
  run.status = talvo(*d, names);
  // Closing comes first: buffer and length are sure to be current only after a flush or close. The
  // buffer then belongs to this function, which frees it once copied.
  std::fclose(listing);
  run.listing.assign(buffer, length);
  std::free(buffer);
  for (std::FILE** f : {&d->plot, &d->calout}) {   // left open only by a run cut short
    if (*f != nullptr) std::fclose(*f);
    *f = nullptr;
  }
  run.results = std::move(d->results);
  // A refusal outranks the status, since it already holds the whole message.
  if (!run.results.refused.empty()) {
    run.message = run.results.refused;
  } else if (run.status == kExitDeckError) {
    run.message = "deck error: " + run.results.ended;
  } else if (run.status == kExitUnwritten) {
    for (const UnwrittenFile& u : run.results.unwritten) {
      if (!run.message.empty()) run.message += "; ";
      run.message += u.path + " cannot be written: " + u.cause;
    }
  }
  return run;
}

}  // namespace talvo
