// Gives the memory the allocator holds free back to the system (glibc's
// malloc_trim: every thread's arena), so that a process that runs large
// calculations one after the other keeps about one calculation's memory,
// not the fragments each thread's arena kept from the one before.
#pragma once

namespace talvo {

void return_free_memory();

}  // namespace talvo
