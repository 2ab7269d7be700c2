/* The opens that fail in the probe's definitions of open, open64, openat,
 * fopen and fopen64 (probe_linux_waits.c, Linux), told to a watcher the
 * program sets: the sandbox names a module's open that it refused
 * (tools/sandbox/module_calls_linux.cpp). Without a watcher nothing is
 * added to a call; with one, nothing to a call that succeeds. C and C++. */
#ifndef SUPPORT_PROBE_OPEN_WATCH_H
#define SUPPORT_PROBE_OPEN_WATCH_H

#ifdef __cplusplus
extern "C" {
#endif

struct seprobe_failed_open {
    const void* from; /* the call's return address */
    const char* call; /* "open", "fopen64", ... */
    int dir;          /* openat's directory; AT_FDCWD for the others */
    const char* path;
    int flags;        /* open's flags; 0 for fopen (see mode) */
    const char* mode; /* fopen's mode; NULL for open */
    int error;        /* its errno */
};
typedef void (*seprobe_open_watcher)(const struct seprobe_failed_open* failed);

/* Sets the watcher (NULL: none); called on the thread of the failed call,
 * errno kept around it. */
void seprobe_watch_failed_opens(seprobe_open_watcher watcher);

#ifdef __cplusplus
}
#endif

#endif /* SUPPORT_PROBE_OPEN_WATCH_H */
