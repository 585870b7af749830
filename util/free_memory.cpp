/*
 * Trims the heap under glibc; with other libraries does nothing.
 */
#include "util/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvo {

void return_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace talvo
