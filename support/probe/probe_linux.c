/* The probe's Linux back end: the functions a program (and a module it
 * loads, where the program exports them: exports.list) binds to when it
 * allocates, locks, sleeps or writes. Each counts through the probe and
 * forwards to the C library. Under AddressSanitizer the allocator is the sanitizer's and only
 * the lock calls are replaced here. */
#if defined(__linux__)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "support/probe/blocking_forward.h"
#include "support/probe/counting_allocator.h"

void seprobe_lock(void);

#if !defined(__SANITIZE_ADDRESS__)
void* __libc_memalign(size_t, size_t);

SEPROBE_COUNTING_ALLOCATOR(malloc, calloc, realloc, free, __libc_malloc, __libc_calloc, __libc_realloc, __libc_free)

void* memalign(size_t alignment, size_t n) {
    seprobe_allocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    seprobe_allocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    seprobe_allocation();
    void* p = __libc_memalign(alignment, n);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}
#endif

/* The C library's own entry, found once; a call made while it is being found
 * (the lookup itself may lock) goes through without counting. */
typedef int (*lock_fn)(void*);
static lock_fn find(const char* name, lock_fn* slot) {
    static __thread int finding;
    if (*slot == NULL && !finding) {
        finding = 1;
        *slot = (lock_fn)dlsym(RTLD_NEXT, name);
        finding = 0;
    }
    return *slot;
}
#define FORWARD_LOCK(fn, type)                                \
    int fn(type* lock) {                                      \
        static lock_fn real;                                  \
        lock_fn f = find(#fn, &real);                         \
        seprobe_lock();                                 \
        return f ? f((void*)lock) : 0;                              \
    }
FORWARD_LOCK(pthread_mutex_lock, pthread_mutex_t)
FORWARD_LOCK(pthread_mutex_trylock, pthread_mutex_t)
FORWARD_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
FORWARD_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
FORWARD_LOCK(pthread_spin_lock, volatile pthread_spinlock_t)

/* The blocking calls: each entry of the C library found once, at start
 * (find_all), so that a call from a signal handler looks nothing up. */
SEPROBE_BLOCKING(int, nanosleep, (const struct timespec* t, struct timespec* left), (t, left))
SEPROBE_BLOCKING(int, clock_nanosleep, (clockid_t c, int f, const struct timespec* t, struct timespec* left),
                 (c, f, t, left))
SEPROBE_BLOCKING(int, usleep, (useconds_t us), (us))
SEPROBE_BLOCKING(unsigned, sleep, (unsigned s), (s))
SEPROBE_BLOCKING(ssize_t, write, (int fd, const void* p, size_t n), (fd, p, n))
SEPROBE_BLOCKING(int, fsync, (int fd), (fd))
SEPROBE_BLOCKING(size_t, fwrite, (const void* p, size_t s, size_t n, FILE* f), (p, s, n, f))
SEPROBE_BLOCKING(int, fputs, (const char* s, FILE* f), (s, f))
SEPROBE_BLOCKING(int, puts, (const char* s), (s))
SEPROBE_BLOCKING(int, fflush, (FILE* f), (f))

/* printf and fprintf: one blocking call each, through the C library's vfprintf. */
typedef int (*vfprintf_fn)(FILE*, const char*, va_list);
static vfprintf_fn real_vfprintf;
static inline int counted_vfprintf(FILE* f, const char* format, va_list a) {
    if (real_vfprintf == NULL) real_vfprintf = (vfprintf_fn)dlsym(RTLD_NEXT, "vfprintf");
    seprobe_blocking();
    return real_vfprintf(f, format, a);
}
int printf(const char* format, ...) {
    va_list a;
    va_start(a, format);
    const int n = counted_vfprintf(stdout, format, a);
    va_end(a);
    return n;
}
int fprintf(FILE* f, const char* format, ...) {
    va_list a;
    va_start(a, format);
    const int n = counted_vfprintf(f, format, a);
    va_end(a);
    return n;
}

__attribute__((constructor(101))) static void find_all(void) {
    /* Resolve early, before any module is loaded. */
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    real_nanosleep = (nanosleep_fn)dlsym(RTLD_NEXT, "nanosleep");
    real_clock_nanosleep = (clock_nanosleep_fn)dlsym(RTLD_NEXT, "clock_nanosleep");
    real_usleep = (usleep_fn)dlsym(RTLD_NEXT, "usleep");
    real_sleep = (sleep_fn)dlsym(RTLD_NEXT, "sleep");
    real_write = (write_fn)dlsym(RTLD_NEXT, "write");
    real_fsync = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
    real_fwrite = (fwrite_fn)dlsym(RTLD_NEXT, "fwrite");
    real_fputs = (fputs_fn)dlsym(RTLD_NEXT, "fputs");
    real_puts = (puts_fn)dlsym(RTLD_NEXT, "puts");
    real_fflush = (fflush_fn)dlsym(RTLD_NEXT, "fflush");
    real_vfprintf = (vfprintf_fn)dlsym(RTLD_NEXT, "vfprintf");
}
#endif
