/* The probe's Linux back end: the functions a program (and a module it
 * loads, where the program exports them: exports.list) binds to when it
 * allocates or locks. Each counts through the probe and forwards to the C
 * library. Under AddressSanitizer the allocator is the sanitizer's and only
 * the lock calls are replaced here. */
#if defined(__linux__)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>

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

__attribute__((constructor(101))) static void find_all(void) {
    /* Resolve early, before any module is loaded. */
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
}
#endif
