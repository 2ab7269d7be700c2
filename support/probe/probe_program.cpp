// What a program whose own code is probed adds (seprobe_program): operator
// new and delete through malloc and free, which the probe's back end counts,
// failing while seprobe::FailAllocations is set; on win32 the wrappers that
// the linker puts between the program's code and the C runtime's malloc,
// calloc, realloc and free and pthread_mutex_lock (std::mutex locks through it).
#include <cstdlib>
#include <new>

#include "support/probe/probe.h"

#if defined(_WIN32)
#include "support/probe/counting_allocator.h"

extern "C" {
SEPROBE_COUNTING_ALLOCATOR(__wrap_malloc, __wrap_calloc, __wrap_realloc, __wrap_free, __real_malloc, __real_calloc,
                           __real_realloc, __real_free)
int __real_pthread_mutex_lock(void* m);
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
