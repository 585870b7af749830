// The size of the event search, checked before any of it is done.
#pragma once

#include "driver/engine.h"
#include "record/intensity_data.h"

namespace talvo {

// The bounds themselves (kMaxSearchTerms, kMaxIndexLimit,
// kMaxLatticePoints) are in driver/engine.h.

// Reciprocal-lattice points within reach of the shortest wavelength (the
// limiting sphere of radius 2/lambda).
double lattice_points(const intensity_data& d);

// Reciprocal-lattice points within reach of the shortest wavelength (the
// limiting sphere of radius 2/lambda) times the terms of one structure
// factor (atoms times operators).
double search_terms(const intensity_data& d);

// The events of the largest block of index planes of the search (8
// planes; block false: of the whole search): the lattice points within the
// torus the Ewald sphere sweeps as the crystal turns about the primary's
// scattering vector, in the thickest slab of 8 planes, with the shortest
// wavelength.  An upper bound.
double block_events(const intensity_data& d, bool block = true);

// The storage the event search holds, in bytes: the structure factors of
// the secondary and coupling reflections it meets (a dense box of indices
// where that is small, a table of the reflections otherwise), the events
// of its largest block of index planes with their structure-factor
// requests, and each thread's memo of the orbits (d.options.threads of
// them, 0: the run's own count).
double search_bytes(const intensity_data& d);

// The peak resident memory of the whole run, in bytes: the program, the
// storage of the event search, the profile's arrays, the listing and the
// plot.  An upper bound of what a run of the deck takes (within half as
// much again for the decks of examples/ and bench/).
double run_bytes(const intensity_data& d);

// The program's own share of run_bytes (its code, libraries and tables).
double program_bytes();

// The storage the run may take beside what it holds (held bytes): three
// quarters of the machine's memory, nine tenths of what is available now,
// and the caller's own limit (d.array_limit).
double storage_limit(const RunInput& d, double held);

// false (with a message) when an index limit, the number of terms, the
// number of lattice points or the storage is beyond its bound; the caller's
// own bound (d.work_limit) counts too.
bool search_within_bounds(const intensity_data& d);

}  // namespace talvo
