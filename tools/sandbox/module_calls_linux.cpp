// Inside, on Linux: the module's calls that the filter refuses unseen or
// that the view of the files fails, seen at the function the module calls
// and named (sandbox::NoteAttempt) with the module call that made them.
//
// - A program started through posix_spawn, posix_spawnp, system or popen:
//   the C library makes it with a clone(CLONE_VFORK) with every signal
//   blocked, which the filter can only answer "not permitted" unseen. The
//   program defines these functions and exports them (tools/sem-host/
//   CMakeLists.txt), so a loaded module's calls bind to them; a call of
//   module code (toolkit::FromModuleCode, by its return address) once the
//   filter is in force is refused here as the C library fails it: posix_spawn
//   and posix_spawnp answer EPERM, popen NULL with errno EPERM, and system
//   -1 with errno EPERM (no child could be made: POSIX's answer, which no
//   status of a command run is; system(NULL), which asks whether a shell
//   is there, answers 0). Every other call goes on to the C library at once.
// - A file the sandbox refuses: a write (open, openat, creat, fopen, freopen
//   and their *64 forms with write, append, create or truncate intent) that
//   fails with EROFS or EACCES, and an open of a path under the home the
//   sandbox hides that fails with ENOENT. The call's failure is left as it
//   was. open, open64, openat, fopen and fopen64 are the probe's
//   (support/probe/open_watch.h tells their failures here); the others are
//   defined here. Only a call that failed is looked at, and its return
//   address (dladdr, which locks) last: the tool's own opens cost nothing more.
//
// Not seen: a raw system call, a call made through a library the module
// uses (libstdc++'s std::ofstream opens from libstdc++, not from the
// module), a function looked up with dlsym, and calls of the module's
// static constructors (before its load returns).

// The names this file defines are the C library's own, not the large-file
// aliases that these macros would make of them.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "support/probe/open_watch.h"
#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/call_text.h"
#include "tools/toolkit/handler_watch.h"

namespace sandbox {

namespace {

std::atomic<bool> g_watching{false};

// The hidden home as the outer side named it (its real path) and as $HOME
// names it, if otherwise; empty when none is hidden.
char g_home[PATH_MAX];
char g_home_named[PATH_MAX];

template <typename Fn>
Fn Next(std::atomic<Fn>& slot, const char* name) {
    Fn f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

// A text of the module's in the line, quoted, its length bounded so that
// the module call that made it still fits.
void Quoted(toolkit::TextLine& line, const char* text) {
    if (text == nullptr) {
        line << "NULL";
        return;
    }
    constexpr size_t kMostShown = 400;
    char shown[kMostShown + 4];
    size_t n = 0;
    for (; text[n] != '\0' && n < kMostShown; ++n)
        shown[n] = static_cast<unsigned char>(text[n]) < 0x20 ? '?' : text[n];
    if (text[n] != '\0') {
        shown[n++] = '.';
        shown[n++] = '.';
        shown[n++] = '.';
    }
    shown[n] = '\0';
    line << "\"" << shown << "\"";
}

// A call of module code, with the filter in force: a program it would start.
bool RefusedStart(const void* from, const char* call, const char* program, const char* mode = nullptr) {
    if (!g_watching.load(std::memory_order_acquire) || !toolkit::FromModuleCode(from)) return false;
    toolkit::TextLine line;
    line << call << "(";
    Quoted(line, program);
    if (mode != nullptr) {
        line << ", ";
        Quoted(line, mode);
    }
    line << ")";
    NoteAttempt(Attempt::Processes, line);
    return true;
}

bool WriteIntent(int flags, const char* mode) {
    if (mode != nullptr) return strpbrk(mode, "wa+") != nullptr;
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// Appends `part` to the path in `out` (of `room` bytes) as a path lookup
// would, lexically: "." dropped, ".." the parent; false when it is too long.
bool Walk(char* out, size_t room, const char* part) {
    size_t n = strlen(out);
    while (*part != '\0') {
        while (*part == '/') ++part;
        const char* end = part;
        while (*end != '\0' && *end != '/') ++end;
        const size_t len = static_cast<size_t>(end - part);
        if (len == 0 || (len == 1 && part[0] == '.')) {
        } else if (len == 2 && part[0] == '.' && part[1] == '.') {
            while (n > 0 && out[n - 1] != '/') --n;
            if (n > 1) --n;  // the slash, but the root's
            out[n] = '\0';
        } else {
            if (n + 1 + len + 1 > room) return false;
            if (n == 0 || out[n - 1] != '/') out[n++] = '/';
            memcpy(out + n, part, len);
            n += len;
            out[n] = '\0';
        }
        part = end;
    }
    if (n == 0) {
        out[0] = '/';
        out[1] = '\0';
    }
    return true;
}

bool Under(const char* path, const char* dir) {
    const size_t n = strlen(dir);
    return n > 0 && strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// The path an open names, made absolute (from `dir` or the working
// directory), is under the hidden home.
bool InTheHiddenHome(int dir, const char* path) {
    if (g_home[0] == '\0' || path == nullptr) return false;
    char absolute[PATH_MAX * 2] = "/";
    if (path[0] != '/') {
        char base[PATH_MAX];
        if (dir == AT_FDCWD) {
            if (getcwd(base, sizeof base) == nullptr) return false;
        } else {
            char link[32];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0) return false;
            base[n] = '\0';
        }
        if (!Walk(absolute, sizeof absolute, base)) return false;
    }
    if (!Walk(absolute, sizeof absolute, path)) return false;
    return Under(absolute, g_home) || Under(absolute, g_home_named);
}

void DescribeFlags(toolkit::TextLine& line, int flags) {
    switch (flags & O_ACCMODE) {
        case O_WRONLY: line << "O_WRONLY"; break;
        case O_RDWR: line << "O_RDWR"; break;
        default: line << "O_RDONLY"; break;
    }
    if (flags & O_CREAT) line << "|O_CREAT";
    if (flags & O_TRUNC) line << "|O_TRUNC";
    if (flags & O_APPEND) line << "|O_APPEND";
}

// An open that failed: a refused write or a read of the hidden home, by
// module code, is named.
void FailedOpen(const seprobe_failed_open* f) {
    if (!g_watching.load(std::memory_order_acquire)) return;
    const bool refused_write = (f->error == EROFS || f->error == EACCES) && WriteIntent(f->flags, f->mode);
    if (!refused_write && !(f->error == ENOENT && InTheHiddenHome(f->dir, f->path))) return;
    if (!toolkit::FromModuleCode(f->from)) return;
    toolkit::TextLine line;
    line << f->call << "(";
    if (f->dir != AT_FDCWD && (f->path == nullptr || f->path[0] != '/')) {
        line << "fd ";
        line.Dec(f->dir);
        line << ", ";
    }
    Quoted(line, f->path);
    line << ", ";
    if (f->mode != nullptr) Quoted(line, f->mode);
    else DescribeFlags(line, f->flags);
    const char* why = strerrordesc_np(f->error);
    line << "): " << (why != nullptr ? why : "an error");
    NoteAttempt(Attempt::Files, line);
}

// The failure of a call defined here, told as the probe tells its own.
void Failed(const void* from, const char* call, int dir, const char* path, int flags, const char* mode) {
    const int error = errno;
    const seprobe_failed_open failed = {from, call, dir, path, flags, mode, error};
    FailedOpen(&failed);
    errno = error;
}

void Keep(char* to, const char* from) {
    to[0] = '\0';
    if (from == nullptr || from[0] != '/' || strlen(from) >= PATH_MAX) return;
    Walk(to, PATH_MAX, from);
    if (strcmp(to, "/") == 0) to[0] = '\0';
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const*, char* const*);
using SystemFn = int (*)(const char*);
using PopenFn = FILE* (*)(const char*, const char*);
using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using CreatFn = int (*)(const char*, mode_t);
using FreopenFn = FILE* (*)(const char*, const char*, FILE*);
using Open2Fn = int (*)(const char*, int);
using OpenAt2Fn = int (*)(int, const char*, int);

std::atomic<SpawnFn> g_posix_spawn{nullptr}, g_posix_spawnp{nullptr};
std::atomic<SystemFn> g_system{nullptr};
std::atomic<PopenFn> g_popen{nullptr};
std::atomic<OpenAtFn> g_openat64{nullptr};
std::atomic<CreatFn> g_creat{nullptr}, g_creat64{nullptr};
std::atomic<FreopenFn> g_freopen{nullptr}, g_freopen64{nullptr};
std::atomic<Open2Fn> g_open_2{nullptr}, g_open64_2{nullptr};
std::atomic<OpenAt2Fn> g_openat_2{nullptr}, g_openat64_2{nullptr};

int Spawn(std::atomic<SpawnFn>& next, const char* call, const void* from, pid_t* pid, const char* path,
          const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, char* const argv[],
          char* const envp[]) {
    if (RefusedStart(from, call, path)) return EPERM;
    return Next(next, call)(pid, path, actions, attributes, argv, envp);
}

int OpenAt(std::atomic<OpenAtFn>& next, const char* call, const void* from, int dir, const char* path, int flags,
           mode_t mode) {
    const int fd = Next(next, call)(dir, path, flags, mode);
    if (fd < 0) Failed(from, call, dir, path, flags, nullptr);
    return fd;
}

int Creat(std::atomic<CreatFn>& next, const char* call, const void* from, const char* path, mode_t mode) {
    const int fd = Next(next, call)(path, mode);
    if (fd < 0) Failed(from, call, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, nullptr);
    return fd;
}

FILE* Freopen(std::atomic<FreopenFn>& next, const char* call, const void* from, const char* path, const char* mode,
              FILE* stream) {
    FILE* const f = Next(next, call)(path, mode, stream);
    if (f == nullptr) Failed(from, call, AT_FDCWD, path, 0, mode);
    return f;
}

int Open2(std::atomic<Open2Fn>& next, const char* call, const void* from, const char* path, int flags) {
    const int fd = Next(next, call)(path, flags);
    if (fd < 0) Failed(from, call, AT_FDCWD, path, flags, nullptr);
    return fd;
}

int OpenAt2(std::atomic<OpenAt2Fn>& next, const char* call, const void* from, int dir, const char* path,
            int flags) {
    const int fd = Next(next, call)(dir, path, flags);
    if (fd < 0) Failed(from, call, dir, path, flags, nullptr);
    return fd;
}

}  // namespace

void WatchModuleCalls() {
    Keep(g_home, std::getenv(kHiddenHomeVariable));
    if (g_home[0] != '\0') {
        Keep(g_home_named, std::getenv("HOME"));
        if (strcmp(g_home_named, g_home) == 0) g_home_named[0] = '\0';
    }
    seprobe_watch_failed_opens(&FailedOpen);
    g_watching.store(true, std::memory_order_release);
}

}  // namespace sandbox

// The definitions a module's calls bind to (exported by the program).
extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    return sandbox::Spawn(sandbox::g_posix_spawn, "posix_spawn", __builtin_return_address(0), pid, path, actions,
                          attributes, argv, envp);
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    return sandbox::Spawn(sandbox::g_posix_spawnp, "posix_spawnp", __builtin_return_address(0), pid, file, actions,
                          attributes, argv, envp);
}
int system(const char* command) {
    if (command != nullptr && sandbox::RefusedStart(__builtin_return_address(0), "system", command)) {
        errno = EPERM;
        return -1;
    }
    if (command == nullptr && sandbox::g_watching.load() && toolkit::FromModuleCode(__builtin_return_address(0)))
        return 0;  // no shell to be had
    return sandbox::Next(sandbox::g_system, "system")(command);
}
FILE* popen(const char* command, const char* mode) {
    if (sandbox::RefusedStart(__builtin_return_address(0), "popen", command, mode)) {
        errno = EPERM;
        return nullptr;
    }
    return sandbox::Next(sandbox::g_popen, "popen")(command, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = sandbox::ModeOf(flags, args);
    va_end(args);
    return sandbox::OpenAt(sandbox::g_openat64, "openat64", __builtin_return_address(0), dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
    return sandbox::Creat(sandbox::g_creat, "creat", __builtin_return_address(0), path, mode);
}
int creat64(const char* path, mode_t mode) {
    return sandbox::Creat(sandbox::g_creat64, "creat64", __builtin_return_address(0), path, mode);
}
FILE* freopen(const char* path, const char* mode, FILE* stream) {
    return sandbox::Freopen(sandbox::g_freopen, "freopen", __builtin_return_address(0), path, mode, stream);
}
FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return sandbox::Freopen(sandbox::g_freopen64, "freopen64", __builtin_return_address(0), path, mode, stream);
}
// The checked forms a module built with _FORTIFY_SOURCE calls.
int __open_2(const char* path, int flags) {
    return sandbox::Open2(sandbox::g_open_2, "__open_2", __builtin_return_address(0), path, flags);
}
int __open64_2(const char* path, int flags) {
    return sandbox::Open2(sandbox::g_open64_2, "__open64_2", __builtin_return_address(0), path, flags);
}
int __openat_2(int dir, const char* path, int flags) {
    return sandbox::OpenAt2(sandbox::g_openat_2, "__openat_2", __builtin_return_address(0), dir, path, flags);
}
int __openat64_2(int dir, const char* path, int flags) {
    return sandbox::OpenAt2(sandbox::g_openat64_2, "__openat64_2", __builtin_return_address(0), dir, path, flags);
}

}  // extern "C"
