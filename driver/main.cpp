// Entry point: the listing goes to standard output, the deck comes from
// standard input; the command line is not used.
#include "driver/talvo.h"

int main() {
  talvo::run_from_standard_streams();
  return 0;
}
