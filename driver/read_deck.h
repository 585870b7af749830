// The input deck, read front to back once.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "record/intensity_data.h"
#include "driver/talvo.h"

namespace talvo {

// Deck lines 1 and 2 in two steps: the title (echoed), then the plot-file
// name.
bool read_title(DeckAsRead& deck, RunIo& io);
bool read_plot_name(RunIo& io, FileNames& names);
// Opens the plot file named on deck line 2 (created or replaced).
bool open_plot_file(RunIo& io, const FileNames& names);
// Where the records of the deck lie, as the reader meets them: the input
// position (the index of the deck's record, from 0) before and after the
// records that are noted, and the record the reader is in (begun last;
// where it stops, the record it stopped in).
struct DeckMarks {
  const char* record = "first line";
  std::size_t line4 = 0;                          // the radiation record
  std::size_t line6_begin = 0, line6_end = 0;     // the scan record
  std::vector<std::size_t> type_lines;            // each chemical symbol line
  std::size_t primary_begin = 0, primary_end = 0; // the primary-reflection record
  std::optional<std::size_t> scanfile_line;       // the scan-file line, when read
};

// Deck lines 3 to 7 with the radiation and the psi-range check; the places
// of their records in marks, where given.
bool read_lines_3_to_7(DeckAsRead& deck, RunIo& io, DeckMarks* marks = nullptr);
// Everything after line 7: the atom group, symmetry, chemical symbols,
// atoms, primary reflection, UB matrix, scan-file name and the profile
// group with the wavelength band; the places of their records in marks,
// where given.
bool read_deck_body(intensity_data& d, FileNames& names, DeckMarks* marks = nullptr);

// The profile runs from psia up to psie: an end so far below the start that
// the scan has not a single step (nstep < 0, empty profile arrays) leaves
// nothing any later step can use.  false with the message.  (An end below
// the start by less than half a step, or zsw = 0, gives the one step at
// psia.)
bool psi_range_ordered(const intensity_data& d);

// Frees both array groups of the deck, the atoms and the profiles: the
// normal end of a run and the error exit alike.
void release_array_groups(intensity_data& d);

}  // namespace talvo
