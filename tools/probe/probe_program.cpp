// What a program whose own code is probed adds (seprobe_program): operator
// new and delete through malloc and free, which the probe's back end counts,
// failing while seprobe::FailAllocations is set; on win32 the wrappers that
// the linker puts between the program's code and the C runtime's malloc,
// calloc, realloc and free and pthread_mutex_lock (std::mutex locks through it).
#include <cstdlib>
#include <new>

#include "tools/probe/probe.h"

#if defined(_WIN32)
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void __real_free(void*);
int __real_pthread_mutex_lock(void* m);
void* __wrap_malloc(size_t n) {
    seprobe_allocation();
    return __real_malloc(n);
}
void* __wrap_calloc(size_t n, size_t size) {
    seprobe_allocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t n) {
    seprobe_allocation();
    return __real_realloc(p, n);
}
void __wrap_free(void* p) {
    if (p != nullptr) seprobe_release();
    __real_free(p);
}
int __wrap_pthread_mutex_lock(void* m) {
    seprobe_lock();
    return __real_pthread_mutex_lock(m);
}
}
#endif

namespace {
void* Allocate(std::size_t n) {
    if (seprobe::AllocationsFail()) throw std::bad_alloc();
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* AllocateNoThrow(std::size_t n) noexcept {
    if (seprobe::AllocationsFail()) return nullptr;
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
