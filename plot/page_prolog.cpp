// The prolog of the plot file and the page set-up.
#include "plot/primitives.h"
#include "plot/ps_record.h"
#include "util/record_layout.h"

namespace talvo {

void plots(PsPage& page) {
  if (page.plot == nullptr) return;
  static const Layout a70{"A70"};
  static const Layout defs{"4A17"};
  write_records(page.plot, a70, {padded("%!", 70)});
  write_records(page.plot, defs,
                {"/m  {moveto} def ", "/l  {lineto} def ", "/s  {show  } def ",
                 "/st {stroke} def "});
  write_records(page.plot, a70, {padded("/rl {rlineto} def", 70)});
  // Landscape: the user x axis runs up the long side of the sheet.
  write_records(page.plot, a70, {padded("610 20 translate 90 rotate", 70)});
}

}  // namespace talvo
