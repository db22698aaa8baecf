/* The counts that the thread allocation counter (ThreadAllocationCounter.c) keeps in a shared
   file, for a test to read while the counted process runs. Shared by C and C++. */

#ifndef DERIDO_THREAD_ALLOCATION_COUNTS_H
#define DERIDO_THREAD_ALLOCATION_COUNTS_H

#include <stdint.h>

/* Environment of the counted process: the file the counts live in (it must exist and hold at
   least sizeof (ThreadAllocationCounts) bytes), and the name a thread gives itself to be
   counted (compared over the length of this text, so a name cut to 15 characters matches). */
#define DERIDO_ALLOCATION_COUNTS_FILE "DERIDO_ALLOCATION_COUNTS_FILE"
#define DERIDO_ALLOCATION_COUNTED_THREAD "DERIDO_ALLOCATION_COUNTED_THREAD"

/* Only ever changed by atomic additions of the counted process. */
typedef struct
{
    uint64_t countedThreads; /* threads that took the counted name */
    uint64_t allocations;    /* malloc, calloc, realloc, the aligned forms, and so operator new */
    uint64_t releases;       /* free, realloc to zero, and so operator delete */
    uint64_t reportStacks;   /* set by the test: each counted call writes its stack to stderr */
} ThreadAllocationCounts;

#endif
