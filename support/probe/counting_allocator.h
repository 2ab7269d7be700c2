/* The counting allocator both back ends define under their own names:
 * malloc, calloc, realloc and free that count through the probe and forward
 * to the C runtime's own (REAL_...). C and C++. */
#ifndef SUPPORT_PROBE_COUNTING_ALLOCATOR_H
#define SUPPORT_PROBE_COUNTING_ALLOCATOR_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Called before the request is forwarded, so it counts requests: one that the C runtime then
   answers with null is counted too. Adds nothing unless the probe is started and the calling
   thread is in its scope. */
void seprobe_allocation(void);
/* The callers leave out a null pointer, since freeing null gives nothing back. */
void seprobe_release(void);
/* Accepts a null block and then does nothing, so a failed malloc can be passed on unchecked.
   Depends on FillAllocations and on module code being under way, not on Start. */
void seprobe_fill(void* block, size_t bytes);
#ifdef __cplusplus
}
#endif

/* Expands at file scope to the four prototypes and the four definitions, so one use per program
   defines the names. Only MALLOC fills its block: CALLOC must hand out zeroed memory, and REALLOC
   must keep the old contents, so what it adds at the end stays unfilled. REALLOC counts by its
   arguments: (NULL, 24) is one allocation, (p, 48) one allocation and one release even if the
   block stays in place, (p, 0) one release, (NULL, 0) one allocation. */
#define SEPROBE_COUNTING_ALLOCATOR(MALLOC, CALLOC, REALLOC, FREE, REAL_MALLOC, REAL_CALLOC, REAL_REALLOC, REAL_FREE) \
    void* REAL_MALLOC(size_t);                                                                                    \
    void* REAL_CALLOC(size_t, size_t);                                                                            \
    void* REAL_REALLOC(void*, size_t);                                                                            \
    void REAL_FREE(void*);                                                                                        \
    void* MALLOC(size_t n) {                                                                                      \
        seprobe_allocation();                                                                                     \
        void* block = REAL_MALLOC(n);                                                                             \
        seprobe_fill(block, n);                                                                                   \
        return block;                                                                                             \
    }                                                                                                             \
    void* CALLOC(size_t n, size_t size) {                                                                         \
        seprobe_allocation();                                                                                     \
        return REAL_CALLOC(n, size);                                                                              \
    }                                                                                                             \
    void* REALLOC(void* p, size_t n) {                                                                            \
        if (p == NULL || n > 0) seprobe_allocation();                                                             \
        if (p != NULL) seprobe_release();                                                                         \
        return REAL_REALLOC(p, n);                                                                                \
    }                                                                                                             \
    void FREE(void* p) {                                                                                          \
        if (p != NULL) seprobe_release();                                                                         \
        REAL_FREE(p);                                                                                             \
    }

#endif /* SUPPORT_PROBE_COUNTING_ALLOCATOR_H */
