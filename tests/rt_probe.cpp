#include "tests/rt_probe.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace rtprobe {

namespace {
// Plain atomics, not thread_local: on win32 thread-local storage is emulated
// with malloc, which the probe itself counts.
std::atomic<bool> t_active{false};
std::atomic<long> t_allocations{0};
std::atomic<long> t_locks{0};
std::atomic<bool> t_fail{false};
}  // namespace

void FailAllocations(bool fail) { t_fail = fail; }
bool AllocationsFail() { return t_fail.load(); }

void CountAllocation() {
    if (t_active) ++t_allocations;
}
void CountLock() {
    if (t_active) ++t_locks;
}

#if defined(__SANITIZE_ADDRESS__)
namespace {
void MallocHook(const volatile void*, size_t) { CountAllocation(); }
void FreeHook(const volatile void*) {}
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(&MallocHook, &FreeHook); }
} g_install_hooks;
}  // namespace
const char* MallocCounting() { return "sanitizer hooks"; }
#elif defined(__GLIBC__)
const char* MallocCounting() { return "glibc"; }
#else
const char* MallocCounting() { return "linker wrap"; }
#endif

void Start() {
    t_allocations = 0;
    t_locks = 0;
    t_active = true;
}

Counts Stop() {
    t_active = false;
    Counts c;
    c.allocations = t_allocations.load();
    c.locks = t_locks.load();
    return c;
}

}  // namespace rtprobe

// ---------------------------------------------------------------------------
// malloc

#if !defined(__SANITIZE_ADDRESS__) && defined(__GLIBC__)
// glibc lets a program replace malloc; these forward to its own allocator.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* malloc(size_t n) {
    rtprobe::CountAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    rtprobe::CountAllocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    rtprobe::CountAllocation();
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#elif defined(_WIN32)
// The test program is linked with --wrap=malloc,calloc,realloc.
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t n) {
    rtprobe::CountAllocation();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    rtprobe::CountAllocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    rtprobe::CountAllocation();
    return __real_realloc(p, n);
}
}
#endif

// ---------------------------------------------------------------------------
// Locks: the program is linked with --wrap=pthread_mutex_lock (std::mutex
// locks through it on every leg).
extern "C" {
int __real_pthread_mutex_lock(void* m);
int __wrap_pthread_mutex_lock(void* m) {
    rtprobe::CountLock();
    return __real_pthread_mutex_lock(m);
}
}

// ---------------------------------------------------------------------------
// operator new: counted directly (the sanitizer's and the C library's
// allocations beneath it may count again; any count above zero is a finding).

namespace {
void* Allocate(std::size_t n) {
    rtprobe::CountAllocation();
    if (rtprobe::AllocationsFail()) throw std::bad_alloc();
    if (n == 0) n = 1;
    void* p = std::malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* AllocateNoThrow(std::size_t n) noexcept {
    rtprobe::CountAllocation();
    if (rtprobe::AllocationsFail()) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
