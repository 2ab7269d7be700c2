#include "support/probe/probe.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

// The counters. Plain atomics, not thread_local: the win32 runtime emulates
// thread-local storage with malloc, and the probe must not count itself.
// Each thread's own border depths (ThreadDepths) live in the system's
// thread-local storage: a load relative to the thread register on Linux, a
// slot of the thread's block (TlsGetValue, no system call) on win32.
namespace {

// How deep the calling thread is in module code and in callbacks out of
// it. A thread the host never called into module code on (a worker thread
// of the module's own) stays at 0: in the module-code scope nothing it
// does is counted.
struct ThreadDepths {
    int module = 0;
    int host = 0;
    bool host_thread = false;  // the host called into module code on it, or started the probe on it
    int runtime = 0;           // in the thread runtime's own work (seprobe_thread_runtime)
};
#if defined(_WIN32)
DWORD g_depths_slot = TlsAlloc();
ThreadDepths g_depths_of_others;  // when there is no slot: every thread shares one (the counts of before)
ThreadDepths& MyDepths() {
    if (g_depths_slot == TLS_OUT_OF_INDEXES) return g_depths_of_others;
    const DWORD error = GetLastError();
    auto* d = static_cast<ThreadDepths*>(TlsGetValue(g_depths_slot));
    SetLastError(error);
    if (d == nullptr) {
        // Taken with HeapAlloc, which the probe does not count in its own
        // code; once per thread that crosses the border, never freed (a
        // handful of threads per run).
        d = static_cast<ThreadDepths*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadDepths)));
        if (d == nullptr) return g_depths_of_others;
        TlsSetValue(g_depths_slot, d);
    }
    return *d;
}
// The reading on the counting path: a thread that is not the host's has no
// block. TlsGetValue clears the thread's last error, which module code may
// be about to read: it is kept.
const ThreadDepths* MyDepthsIfAny() {
    if (g_depths_slot == TLS_OUT_OF_INDEXES) return &g_depths_of_others;
    const DWORD error = GetLastError();
    const auto* d = static_cast<const ThreadDepths*>(TlsGetValue(g_depths_slot));
    SetLastError(error);
    return d;
}
#else
thread_local ThreadDepths t_depths;
ThreadDepths& MyDepths() { return t_depths; }
const ThreadDepths* MyDepthsIfAny() { return &t_depths; }
#endif

// What the calling thread does counts in the module-code scopes: while the
// host's call into module code runs on it; in Scope::ModuleThreads also
// everything a thread that is not the host's does (one the module started).
bool MyThreadCounts(bool module_threads) {
    const ThreadDepths* d = MyDepthsIfAny();
    if (d == nullptr) return module_threads;
    if (d->runtime > 0) return false;
    return d->module > d->host || (module_threads && !d->host_thread);
}

std::atomic<bool> g_active{false};
std::atomic<int> g_scope{0};  // a seprobe::Scope
std::atomic<int> g_module_depth{0};  // calls into module code under way
std::atomic<int> g_host_depth{0};    // callbacks out of it under way
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_blocking{0};
// Only stored here: the malloc wrappers ignore it, and operator new asks for it through
// AllocationsFail.
std::atomic<bool> g_fail{false};
std::atomic<int> g_fill{-1};

// In the module-code scope only what the calling thread does while the
// host has called into module code on it: another thread's allocations,
// locks and waits (a worker of the module's, the thread runtime ending one)
// are not the call's.
inline bool Counting() {
    if (!g_active.load(std::memory_order_relaxed)) return false;
    const int scope = g_scope.load(std::memory_order_relaxed);
    return scope == static_cast<int>(seprobe::Scope::Program) ||
           MyThreadCounts(scope == static_cast<int>(seprobe::Scope::ModuleThreads));
}

// Four separate loads, so while other threads still count, the fields may come from slightly
// different moments.
seprobe::Counts Read() {
    seprobe::Counts c;
    c.allocations = g_allocations.load();
    c.releases = g_releases.load();
    c.locks = g_locks.load();
    c.blocking = g_blocking.load();
    return c;
}
}  // namespace

extern "C" void seprobe_allocation(void) {
    if (Counting()) ++g_allocations;
}
extern "C" void seprobe_release(void) {
    if (Counting()) ++g_releases;
}
extern "C" void seprobe_lock(void) {
    if (Counting()) ++g_locks;
}
extern "C" void seprobe_fill(void* block, size_t bytes) {
    const int byte = g_fill.load(std::memory_order_relaxed);
    if (byte < 0 || block == nullptr) return;
    if (g_module_depth.load(std::memory_order_relaxed) <= g_host_depth.load(std::memory_order_relaxed)) return;
    std::memset(block, byte, bytes);
}
// The thread runtime starts a thread (its stack, its thread-local blocks,
// kept for the next thread when this one ends): not the module's.
extern "C" void seprobe_thread_runtime(int entering) { entering ? ++MyDepths().runtime : --MyDepths().runtime; }
extern "C" void seprobe_blocking(void) {
    if (Counting()) ++g_blocking;
}

namespace seprobe {

void Start(Scope scope) {
    g_allocations = 0;
    g_releases = 0;
    g_locks = 0;
    g_blocking = 0;
    g_scope = static_cast<int>(scope);
    if (scope != Scope::Program) MyDepths().host_thread = true;
    g_active = true;
}

Counts Now() { return Read(); }

// Switches counting off before reading; the values stay readable through Now until the next Start.
Counts Stop() {
    g_active = false;
    return Read();
}

void ModuleCodeEntered(bool entering) {
    entering ? ++g_module_depth : --g_module_depth;
    ThreadDepths& mine = MyDepths();
    mine.host_thread = true;
    entering ? ++mine.module : --mine.module;
}
void HostCodeEntered(bool entering) {
    entering ? ++g_host_depth : --g_host_depth;
    entering ? ++MyDepths().host : --MyDepths().host;
}
bool InModuleCode() {
    return g_module_depth.load(std::memory_order_relaxed) > g_host_depth.load(std::memory_order_relaxed);
}

void FailAllocations(bool fail) { g_fail = fail; }
void FillAllocations(int byte) { g_fill = byte; }
bool AllocationsFail() { return g_fail.load(); }

}  // namespace seprobe

#if defined(_WIN32)
const char* seprobe::BlockingCallsSeen() {
    return "sleeps; waits for objects and condition variables; files opened, read, written or flushed; pipe and "
           "console reads and writes";
}
#else
const char* seprobe::BlockingCallsSeen() {
    return "sleeps; waits for descriptors, conditions, semaphores, threads and children; files opened, read, "
           "written or synced; pipe and console reads and writes; syscall() with the number of one of these";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; its hooks see every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
// Calloc's large blocks come to the hook unzeroed; small ones are zeroed
// after it: only those may be filled.
constexpr size_t kMaxFilled = 64 * 1024;
void MallocHook(const volatile void* p, size_t n) {
    seprobe_allocation();
    if (n <= kMaxFilled) seprobe_fill(const_cast<void*>(p), n);
}
void FreeHook(const volatile void* p) {
    if (p != nullptr) seprobe_release();
}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook); }
} g_install_hooks;
}  // namespace
const char* seprobe::MallocCounting() { return "sanitizer hooks"; }
#elif defined(__GLIBC__)
const char* seprobe::MallocCounting() { return "glibc"; }
#else
const char* seprobe::MallocCounting() { return "linker wrap"; }
#endif

#if !defined(_WIN32)
#include <dlfcn.h>
#include <pthread.h>

namespace {
bool g_attached = false;
}

namespace seprobe {

void Attach(const void*) { g_attached = true; }

// Performs one malloc, free and lock as if from module code and checks that each reached its
// counter. If neither kind did, the text ends in "allocations and locks".
std::string SelfTest() {
    if (!g_attached) return "no module is attached to the probe";
    // Calls through the same symbols a loaded module binds to.
    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
    using Lock = int (*)(pthread_mutex_t*);
    // All lookups come before Start, so that what dlsym itself allocates or locks cannot pass for
    // a success.
    auto m = reinterpret_cast<Malloc>(dlsym(RTLD_DEFAULT, "malloc"));
    auto f = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "free"));
    auto lock = reinterpret_cast<Lock>(dlsym(RTLD_DEFAULT, "pthread_mutex_lock"));
    auto unlock = reinterpret_cast<Lock>(dlsym(RTLD_DEFAULT, "pthread_mutex_unlock"));
    if (m == nullptr || f == nullptr || lock == nullptr || unlock == nullptr) return "cannot find malloc or pthread_mutex_lock";
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Start(Scope::ModuleCode);
    ModuleCodeEntered(true);
    f(m(24));
    lock(&mutex);
    unlock(&mutex);
    ModuleCodeEntered(false);
    // Stop comes before the strings are built, as their own allocations would count.
    const Counts c = Stop();
    std::string missing;
    if (c.allocations < 1 || c.releases < 1) missing = "allocations";
    if (c.locks < 1) missing += missing.empty() ? "locks" : " and locks";
    return missing.empty() ? "" : "this build of sem-host does not see a module's " + missing;
}

}  // namespace seprobe
#endif
