/* The blocking calls both halves of the probe's Linux back end replace
 * (probe_linux.c, probe_linux_waits.c): a function of the C library that
 * counts through the probe as a blocking call and forwards to the next
 * definition of its name (the C library's; under AddressSanitizer the
 * sanitizer's interceptor), found by FIND: once, at start (each file's
 * constructor), or at its first call where that comes before. */
#ifndef SUPPORT_PROBE_BLOCKING_FORWARD_H
#define SUPPORT_PROBE_BLOCKING_FORWARD_H

#include <dlfcn.h>
#include <stddef.h>

void seprobe_blocking(void);

#define SEPROBE_BLOCKING_FOUND_BY(ret, fn, params, args, FIND) \
    typedef ret(*fn##_fn) params;                              \
    static fn##_fn real_##fn;                                  \
    ret fn params {                                            \
        if (real_##fn == NULL) real_##fn = (fn##_fn)FIND;      \
        seprobe_blocking();                                    \
        return real_##fn args;                                 \
    }
/* The entry of the default version of `fn`. */
#define SEPROBE_BLOCKING(ret, fn, params, args) SEPROBE_BLOCKING_FOUND_BY(ret, fn, params, args, dlsym(RTLD_NEXT, #fn))

#endif /* SUPPORT_PROBE_BLOCKING_FORWARD_H */
