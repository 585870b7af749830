// The size of the event search, checked before any of it is done.
#pragma once

#include "record/intensity_data.h"

namespace talvo {

// The most structure-factor terms the event search may take: on this kind
// of machine (about 15 ns a term) some two days of work.
inline constexpr double kMaxSearchTerms = 1.0e13;
// The largest index limit of the search (indices of the structure factors
// are held in 21-bit fields, coupling indices reach twice the limit).
inline constexpr double kMaxIndexLimit = 500000.0;
// The most reciprocal-lattice points within 2/lambda: each crosses the
// sphere twice in the 360-degree scan of every wavelength pass, and every
// crossing is an event whose two structure factors and intensity are
// computed (some microseconds each) and whose reflections are kept.  A
// protein crystal of 80 x 80 x 40 Angstrom at 0.7 Angstrom has 2.3e7.
inline constexpr double kMaxLatticePoints = 5.0e7;

// Reciprocal-lattice points within reach of the shortest wavelength (the
// limiting sphere of radius 2/lambda).
double lattice_points(const intensity_data& d);

// Reciprocal-lattice points within reach of the shortest wavelength (the
// limiting sphere of radius 2/lambda) times the terms of one structure
// factor (atoms times operators).
double search_terms(const intensity_data& d);

// The storage the event search holds, in bytes: the structure factors of
// the secondary and coupling reflections it meets (a dense box of indices
// where that is small, a table of the reflections otherwise) and the events
// of a block of index planes.
double search_bytes(const intensity_data& d);

// The storage the run may take beside what it holds (held bytes): three
// quarters of the machine's memory, nine tenths of what is available now,
// and the caller's own limit (d.array_limit).
double storage_limit(const intensity_data& d, double held);

// false (with a message) when an index limit, the number of terms, the
// number of lattice points or the storage is beyond its bound; the caller's
// own bound (d.work_limit) counts too.
bool search_within_bounds(const intensity_data& d);

}  // namespace talvo
