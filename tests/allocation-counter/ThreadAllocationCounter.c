/* Preloaded into a process (LD_PRELOAD), counts every heap allocation and release made by the
   threads that name themselves as the environment says, into a shared file that a test reads
   while the process runs (ThreadAllocationCounts.h). C++'s operator new and delete reach
   malloc and free, so they are counted too.

   The real functions are glibc's own entry points (__libc_malloc and its kind), so that nothing
   here needs dlsym before the first allocation. A thread is marked when it names itself
   through pthread_setname_np, which JUCE's and the program's thread naming both call. */

#define _GNU_SOURCE

#include "ThreadAllocationCounts.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define EXPORT __attribute__ ((visibility ("default")))

extern void* __libc_malloc (size_t);
extern void* __libc_calloc (size_t, size_t);
extern void* __libc_realloc (void*, size_t);
extern void* __libc_memalign (size_t, size_t);
extern void __libc_free (void*);

static __thread int isCountedThread __attribute__ ((tls_model ("initial-exec")));
static ThreadAllocationCounts* counts;
static char countedName[16];

__attribute__ ((constructor)) static void openCounts (void)
{
    const char* path = getenv (DERIDO_ALLOCATION_COUNTS_FILE);
    const char* name = getenv (DERIDO_ALLOCATION_COUNTED_THREAD);

    if (path == NULL || name == NULL || name[0] == '\0')
        return;

    strncpy (countedName, name, sizeof countedName - 1);

    const int file = open (path, O_RDWR | O_CLOEXEC);

    if (file < 0)
        return;

    void* memory = mmap (NULL, sizeof (ThreadAllocationCounts), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close (file);

    if (memory != MAP_FAILED)
        counts = memory;
}

/* Where a counted call came from, once the test asks: what the report itself allocates (the
   unwinder's first use) is neither counted nor reported. */
static __thread int isReporting __attribute__ ((tls_model ("initial-exec")));

static void reportStack (const char* what)
{
    if (! __atomic_load_n (&counts->reportStacks, __ATOMIC_RELAXED))
        return;

    isReporting = 1;
    void* frames[48];
    const int depth = backtrace (frames, 48);
    const ssize_t written = write (STDERR_FILENO, what, strlen (what));
    (void) written;
    backtrace_symbols_fd (frames, depth, STDERR_FILENO);
    isReporting = 0;
}

static int isCounted (void)
{
    return isCountedThread && ! isReporting && counts != NULL;
}

static void countAllocation (void)
{
    if (isCounted())
    {
        __atomic_fetch_add (&counts->allocations, 1, __ATOMIC_RELAXED);
        reportStack ("counted allocation:\n");
    }
}

static void countRelease (void)
{
    if (isCounted())
    {
        __atomic_fetch_add (&counts->releases, 1, __ATOMIC_RELAXED);
        reportStack ("counted release:\n");
    }
}

EXPORT int pthread_setname_np (pthread_t thread, const char* name)
{
    static int (*realSetName) (pthread_t, const char*);

    if (realSetName == NULL)
        realSetName = (int (*) (pthread_t, const char*)) dlsym (RTLD_NEXT, "pthread_setname_np");

    if (counts != NULL && pthread_equal (thread, pthread_self())
        && strncmp (name, countedName, strlen (countedName)) == 0 && ! isCountedThread)
    {
        isCountedThread = 1;
        __atomic_fetch_add (&counts->countedThreads, 1, __ATOMIC_RELAXED);
    }

    return realSetName != NULL ? realSetName (thread, name) : ENOSYS;
}

EXPORT void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

EXPORT void* calloc (size_t number, size_t size)
{
    countAllocation();
    return __libc_calloc (number, size);
}

EXPORT void* realloc (void* memory, size_t size)
{
    if (memory != NULL && size == 0)
        countRelease();
    else
        countAllocation();

    return __libc_realloc (memory, size);
}

EXPORT void free (void* memory)
{
    if (memory != NULL)
        countRelease();

    __libc_free (memory);
}

EXPORT void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

EXPORT void* aligned_alloc (size_t alignment, size_t size)
{
    return memalign (alignment, size);
}

EXPORT int posix_memalign (void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    void* memory = memalign (alignment, size);

    if (memory == NULL)
        return ENOMEM;

    *result = memory;
    return 0;
}

EXPORT void* valloc (size_t size)
{
    return memalign ((size_t) sysconf (_SC_PAGESIZE), size);
}
