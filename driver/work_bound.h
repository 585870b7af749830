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

// Reciprocal-lattice points within reach of the shortest wavelength (the
// limiting sphere of radius 2/lambda) times the terms of one structure
// factor (atoms times operators).
double search_terms(const intensity_data& d);

// false (with a message) when an index limit or the number of terms is
// beyond its bound; the caller's own bound (d.work_limit) counts too.
bool search_within_bounds(intensity_data& d);

}  // namespace talvo
