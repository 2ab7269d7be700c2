/* The probe's Linux back end, its second half: the calls that wait for
 * something outside the program (reads, waits for descriptors, condition
 * and semaphore waits, joins, files opened) and the raw system call entry
 * `syscall()` with the number of such a call (a futex call only when it
 * waits). Each counts through the probe
 * as a blocking call and forwards to the C library (under AddressSanitizer
 * to the sanitizer's interceptor, next in line); its entry found once, at
 * start, so that nothing is looked up on the counting path and no call is
 * added to it. The opens that fail are told to the program's watcher of
 * them (open_watch.h). A `syscall` instruction of the module's own (or `int 0x80`)
 * reaches no function and stays unseen. */
#if defined(__linux__)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/probe/blocking_forward.h"
#include "support/probe/open_watch.h"

SEPROBE_BLOCKING(ssize_t, read, (int fd, void* p, size_t n), (fd, p, n))
SEPROBE_BLOCKING(ssize_t, pread, (int fd, void* p, size_t n, off_t at), (fd, p, n, at))
SEPROBE_BLOCKING(ssize_t, pwrite, (int fd, const void* p, size_t n, off_t at), (fd, p, n, at))
SEPROBE_BLOCKING(ssize_t, readv, (int fd, const struct iovec* v, int n), (fd, v, n))
SEPROBE_BLOCKING(ssize_t, writev, (int fd, const struct iovec* v, int n), (fd, v, n))
SEPROBE_BLOCKING(int, poll, (struct pollfd* fds, nfds_t n, int ms), (fds, n, ms))
SEPROBE_BLOCKING(int, ppoll, (struct pollfd* fds, nfds_t n, const struct timespec* t, const sigset_t* m),
                 (fds, n, t, m))
SEPROBE_BLOCKING(int, select, (int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), (n, r, w, e, t))
SEPROBE_BLOCKING(int, pselect, (int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* m),
                 (n, r, w, e, t, m))
SEPROBE_BLOCKING(int, epoll_wait, (int fd, struct epoll_event* e, int n, int ms), (fd, e, n, ms))
SEPROBE_BLOCKING(int, epoll_pwait, (int fd, struct epoll_event* e, int n, int ms, const sigset_t* m), (fd, e, n, ms, m))
SEPROBE_BLOCKING(int, fdatasync, (int fd), (fd))
/* The condition waits of today's version (dlsym would find the old one). */
#define COND_WAITS(ret, fn, params, args) \
    SEPROBE_BLOCKING_FOUND_BY(ret, fn, params, args, dlvsym(RTLD_NEXT, #fn, "GLIBC_2.3.2"))
COND_WAITS(int, pthread_cond_wait, (pthread_cond_t* c, pthread_mutex_t* m), (c, m))
COND_WAITS(int, pthread_cond_timedwait, (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
SEPROBE_BLOCKING(int, pthread_join, (pthread_t t, void** r), (t, r))
SEPROBE_BLOCKING(int, sem_wait, (sem_t* s), (s))
SEPROBE_BLOCKING(int, sem_timedwait, (sem_t* s, const struct timespec* t), (s, t))
SEPROBE_BLOCKING(pid_t, waitpid, (pid_t p, int* status, int options), (p, status, options))

/* The watcher of failed opens (open_watch.h), told with the call's return
 * address. */
static seprobe_open_watcher g_open_watcher;
void seprobe_watch_failed_opens(seprobe_open_watcher watcher) {
    __atomic_store_n(&g_open_watcher, watcher, __ATOMIC_RELEASE);
}
static void failed_open(const void* from, const char* call, int dir, const char* path, int flags, const char* mode) {
    const seprobe_open_watcher watcher = __atomic_load_n(&g_open_watcher, __ATOMIC_ACQUIRE);
    if (watcher == NULL) return;
    const int error = errno;
    const struct seprobe_failed_open failed = {from, call, dir, path, flags, mode, error};
    watcher(&failed);
    errno = error;
}

#define FOPENS(fn)                                                                   \
    typedef FILE* (*fn##_fn)(const char*, const char*);                              \
    static fn##_fn real_##fn;                                                        \
    FILE* fn(const char* path, const char* mode) {                                   \
        if (real_##fn == NULL) real_##fn = (fn##_fn)dlsym(RTLD_NEXT, #fn);           \
        seprobe_blocking();                                                          \
        FILE* const f = real_##fn(path, mode);                                       \
        if (f == NULL) failed_open(__builtin_return_address(0), #fn, AT_FDCWD, path, 0, mode); \
        return f;                                                                    \
    }
FOPENS(fopen)
FOPENS(fopen64)
SEPROBE_BLOCKING(ssize_t, pread64, (int fd, void* p, size_t n, off64_t at), (fd, p, n, at))
SEPROBE_BLOCKING(ssize_t, pwrite64, (int fd, const void* p, size_t n, off64_t at), (fd, p, n, at))
SEPROBE_BLOCKING(size_t, fread, (void* p, size_t s, size_t n, FILE* f), (p, s, n, f))
SEPROBE_BLOCKING(char*, fgets, (char* s, int n, FILE* f), (s, n, f))

/* open and openat take their mode only with O_CREAT or O_TMPFILE. */
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
static open_fn real_open;
static openat_fn real_openat;
int open(const char* path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const mode_t mode = (mode_t)va_arg(a, int);
    va_end(a);
    if (real_open == NULL) real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    seprobe_blocking();
    const int fd = real_open(path, flags, mode);
    if (fd < 0) failed_open(__builtin_return_address(0), "open", AT_FDCWD, path, flags, NULL);
    return fd;
}
int openat(int dir, const char* path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const mode_t mode = (mode_t)va_arg(a, int);
    va_end(a);
    if (real_openat == NULL) real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    seprobe_blocking();
    const int fd = real_openat(dir, path, flags, mode);
    if (fd < 0) failed_open(__builtin_return_address(0), "openat", dir, path, flags, NULL);
    return fd;
}

typedef int (*open64_fn)(const char*, int, ...);
static open64_fn real_open64;
int open64(const char* path, int flags, ...) {
    va_list a;
    va_start(a, flags);
    const mode_t mode = (mode_t)va_arg(a, int);
    va_end(a);
    if (real_open64 == NULL) real_open64 = (open64_fn)dlsym(RTLD_NEXT, "open64");
    seprobe_blocking();
    const int fd = real_open64(path, flags, mode);
    if (fd < 0) failed_open(__builtin_return_address(0), "open64", AT_FDCWD, path, flags, NULL);
    return fd;
}

/* A futex call waits for the operations that wait (a wake, as a semaphore
 * post or an atomic's notify makes it, does not). */
static int FutexWaits(long op) {
    switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT: case FUTEX_WAIT_BITSET: case FUTEX_LOCK_PI: case FUTEX_WAIT_REQUEUE_PI:
#if defined(FUTEX_LOCK_PI2)
    case FUTEX_LOCK_PI2:
#endif
        return 1;
    default:
        return 0;
    }
}

/* The system calls that wait or touch a file, made through syscall(). */
static int Waits(long number, long futex_op) {
    switch (number) {
    case SYS_futex:
#if defined(SYS_futex_time64)
    case SYS_futex_time64:
#endif
        return FutexWaits(futex_op);
    case SYS_read: case SYS_write: case SYS_pread64: case SYS_pwrite64: case SYS_readv: case SYS_writev:
    case SYS_open: case SYS_openat: case SYS_fsync: case SYS_fdatasync: case SYS_msync:
    case SYS_nanosleep: case SYS_clock_nanosleep: case SYS_poll: case SYS_ppoll:
    case SYS_select: case SYS_pselect6: case SYS_epoll_wait: case SYS_epoll_pwait: case SYS_wait4:
    case SYS_pause:
#if defined(SYS_futex_time64)
    case SYS_clock_nanosleep_time64: case SYS_ppoll_time64: case SYS_pselect6_time64:
#endif
#if defined(SYS__newselect)
    case SYS__newselect:
#endif
        return 1;
    default:
        return 0;
    }
}
typedef long (*syscall_fn)(long, ...);
static syscall_fn real_syscall;
long syscall(long number, ...) {
    va_list a;
    va_start(a, number);
    long args[6];
    for (int i = 0; i < 6; ++i) args[i] = va_arg(a, long);
    va_end(a);
    if (real_syscall == NULL) real_syscall = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
    if (Waits(number, args[1])) seprobe_blocking();
    return real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

/* The thread runtime's blocks (the new thread's stack and thread-local
 * storage, which the C library keeps for the next thread) are its own, not
 * the module's that starts a thread: not counted. */
void seprobe_thread_runtime(int entering);
typedef int (*pthread_create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static pthread_create_fn real_pthread_create;
static pthread_create_fn find_pthread_create(void) {
    pthread_create_fn f = (pthread_create_fn)dlvsym(RTLD_NEXT, "pthread_create", "GLIBC_2.34");
    return f != NULL ? f : (pthread_create_fn)dlvsym(RTLD_NEXT, "pthread_create", "GLIBC_2.2.5");
}
int pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (real_pthread_create == NULL) real_pthread_create = find_pthread_create();
    seprobe_thread_runtime(1);
    const int rc = real_pthread_create(t, attr, start, arg);
    seprobe_thread_runtime(0);
    return rc;
}

__attribute__((constructor(101))) static void find_waits(void) {
    real_pthread_create = find_pthread_create();
    real_read = (read_fn)dlsym(RTLD_NEXT, "read");
    real_pread = (pread_fn)dlsym(RTLD_NEXT, "pread");
    real_pwrite = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite");
    real_readv = (readv_fn)dlsym(RTLD_NEXT, "readv");
    real_writev = (writev_fn)dlsym(RTLD_NEXT, "writev");
    real_poll = (poll_fn)dlsym(RTLD_NEXT, "poll");
    real_ppoll = (ppoll_fn)dlsym(RTLD_NEXT, "ppoll");
    real_select = (select_fn)dlsym(RTLD_NEXT, "select");
    real_pselect = (pselect_fn)dlsym(RTLD_NEXT, "pselect");
    real_epoll_wait = (epoll_wait_fn)dlsym(RTLD_NEXT, "epoll_wait");
    real_epoll_pwait = (epoll_pwait_fn)dlsym(RTLD_NEXT, "epoll_pwait");
    real_fdatasync = (fdatasync_fn)dlsym(RTLD_NEXT, "fdatasync");
    real_pthread_cond_wait = (pthread_cond_wait_fn)dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2");
    real_pthread_cond_timedwait =
        (pthread_cond_timedwait_fn)dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
    real_pthread_join = (pthread_join_fn)dlsym(RTLD_NEXT, "pthread_join");
    real_sem_wait = (sem_wait_fn)dlsym(RTLD_NEXT, "sem_wait");
    real_sem_timedwait = (sem_timedwait_fn)dlsym(RTLD_NEXT, "sem_timedwait");
    real_waitpid = (waitpid_fn)dlsym(RTLD_NEXT, "waitpid");
    real_fopen = (fopen_fn)dlsym(RTLD_NEXT, "fopen");
    real_fopen64 = (fopen64_fn)dlsym(RTLD_NEXT, "fopen64");
    real_pread64 = (pread64_fn)dlsym(RTLD_NEXT, "pread64");
    real_pwrite64 = (pwrite64_fn)dlsym(RTLD_NEXT, "pwrite64");
    real_open64 = (open64_fn)dlsym(RTLD_NEXT, "open64");
    real_fread = (fread_fn)dlsym(RTLD_NEXT, "fread");
    real_fgets = (fgets_fn)dlsym(RTLD_NEXT, "fgets");
    real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    real_openat = (openat_fn)dlsym(RTLD_NEXT, "openat");
    real_syscall = (syscall_fn)dlsym(RTLD_NEXT, "syscall");
}
#endif
