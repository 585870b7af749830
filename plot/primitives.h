// Pen-plotter style drawing on the PostScript plot file page.plot (unit 7).
//
// Lengths are in centimetres on a landscape page; every routine converts
// to points (kPointsPerCm) and appends its records to the plot file, which
// the driver has opened.  A page is plots, any drawing, plot(..., 999).
// After the end of the page (which closes the file) nothing is written.
//
// The PostScript procedures defined by plots and used by the records:
// m (moveto), l (lineto), s (show), st (stroke), rl (rlineto).
//
// Thread safety: every routine writes the page it is given (and its
// listing); threads may draw at once only on pages of their own.
#pragma once

#include <span>
#include <string_view>

#include "plot/ps_page.h"

namespace talvo {

// The prolog and the landscape page set-up.
void plots(PsPage& page);

// ipen 3: move to (x, y); 2: a stroked line to (x, y); 999: end of the
// page and of the file (page.plot is closed and set to nullptr); other codes
// write nothing.
void plot(PsPage& page, float x, float y, int ipen);

// Shows text(1:n) at (x, y) in the current font, turned by angle degrees
// when angle > 0.  The height is not used (the font decides).  At most 86
// characters are shown; a text shorter than n is padded with blanks.
void symbol(PsPage& page, float x, float y, float height, std::string_view text,
            float angle, int n);

// Shows value at (x, y): code > 0 in the field Fw.d with w = code / 10 and
// d = code % 10 (a value above 10**(w-d) writes "the number is to large"
// on page.listing instead); code <= 0 as the nearest integer with room for
// a sign.  Height and angle are not used.
void number(PsPage& page, float x, float y, float height, float value, float angle,
            int code);

// Colour: 0 black, 1 red, 2 green, 3 blue; other indices write nothing.
void newpen(PsPage& page, int i);

// Strokes the rectangle x1..x2, y1..y2 and leaves the line width at 0.5.
// The first argument is not used.
void frame(PsPage& page, int p, float x1, float x2, float y1, float y2);

// Strokes the polyline (1 + (i-1)*dx, y(i)), i = 1..n.
void line(PsPage& page, float dx, std::span<const float> y, int n);

// Strokes the polyline of the points (1 + c*dx, y) of a profile moved by
// shift steps; ordinates >= 1.0E20 (no value) are left out and the line
// runs on to the next point.
void line2(PsPage& page, float dx, std::span<const float> y, int shift, int n);

// Strokes the polyline (x(i), y(i)), i = 1..n, in two pieces where x jumps
// by more than 0.8*w (a curve that leaves one side of a panel and comes
// back at the other).
void line1(PsPage& page, std::span<const float> x, std::span<const float> y, float w,
           int n);

// A horizontal axis of the given length from (x0, y0) with its title
// (|n| characters, at most 68, in the current font), 21 ticks 1 cm apart
// and the values start + c*step labelled at every fifth tick.  The sixth
// argument is not used.
void axis(PsPage& page, float x0, float y0, std::string_view title, int n, float length,
          float q, float start, float step);

// The legend of the psi-scan plot: which events the psi-lambda diagram
// shows (shown of total; the limit printed is page.drumin).
void symbo1(PsPage& page, int shown, int total);

// Dash pattern: 0 solid, 1 [5 3], 2 [2 3], 3 [6 4 2 4]; other indices
// write nothing.
void dash(PsPage& page, int i);

// Selects the font name (20 characters) scaled to size centimetres.
void fonts(PsPage& page, float size, std::string_view name);

// Moves the origin of the user coordinates by (x, y).
void transl(PsPage& page, float x, float y);

}  // namespace talvo
