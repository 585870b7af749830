// Building the records of the PostScript plot file (unit 7).
//
// Every number goes through the fields of the record-layout module.  The
// plot file must stay a PostScript program, so a number is never written
// as a field of asterisks and never runs into the token before it: where
// its field cannot hold it as a separate token, it is written in the
// narrowest wider field that can.  In every other case the record is the
// one the layout gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plot/ps_page.h"

namespace talvo {

// Points per centimetre, 72/2.54 held as a 32-bit real.
inline constexpr float kPointsPerCm = 28.3464508f;

// Appends the real v in the field Fw.d.  A value that is not a number is
// written as 0, an infinite one as 1000000 points with its sign (far off
// the page).
void put_real(std::string& rec, float v, int w, int d);
// Appends the integer v in the field Iw.
void put_int(std::string& rec, long long v, int w);

// The characters of a PostScript string literal holding text: backslashes
// and parentheses without a partner are escaped, everything else (balanced
// parentheses included) stands as it is.
std::string ps_string_body(std::string_view text);

// The record that shows a string: "(" body ") s".  (Appended piece by
// piece: g++ 12 at -O3 warns, -Wrestrict, a false positive, on
// "(" + std::string.)
std::string show_record(std::string_view body);

// text cut or blank-padded to n characters (nothing for n <= 0).
std::string padded(std::string_view text, int n);

// Writes one record to the plot file; nothing once the file has ended.
void put_record(PsPage& page, const std::string& rec);

// Writes the record of one point, x and y in points as 2Fw.1, followed by
// the operator op (" m", " l", " l st ").
void put_point(PsPage& page, float x, float y, int w, std::string_view op);

}  // namespace talvo
