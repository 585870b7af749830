// Small pieces of text shared by every layer: blanks trimmed, a number in
// fixed-point notation, the last line of a listing, a whole stream.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace talvo {

// s without the characters of blanks at either end (trim) or at its end
// (trim_end).  Pure; safe from any thread.
std::string trim(std::string_view s, std::string_view blanks = " ");
std::string trim_end(std::string_view s, std::string_view blanks = " ");

// v with decimals digits after the point ("%.*f").  Pure; safe from any
// thread.
std::string fixed(double v, int decimals);

// The last line of text that holds anything but blanks, tabs and carriage
// returns, without them at its ends; "" when there is none.  Pure; safe
// from any thread.
std::string last_nonblank_line(std::string_view text);

// The one rule for a number given as text (an option, a field of a table):
// the whole text, blanks around it aside, is a decimal number -- an
// optional sign, digits with an optional point, an optional exponent for a
// real -- and finite; no hexadecimal, no inf or nan, nothing else before
// or after it.  Nothing when the text is no such number.  Ranges are the
// caller's.  Pure; safe from any thread.
std::optional<double> parse_real(std::string_view text);
std::optional<long long> parse_integer(std::string_view text);

// The whole file path; nothing when it cannot be read (why: the system's
// reason, when asked for).  Safe from any thread.
std::optional<std::string> read_file(const std::string& path, std::string* why = nullptr);

// Everything from the stream's position to its end.  Safe from any thread
// for a stream no other thread uses.
std::string read_stream(std::FILE* f);

}  // namespace talvo
