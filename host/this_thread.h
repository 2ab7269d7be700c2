// Which thread runs, told cheaply: a token of the calling thread, and the
// storage class of the host's per-thread and shared internal state (inside
// the host library only, so that the callback reaches it without an
// indirection).
#ifndef HOST_THIS_THREAD_H
#define HOST_THIS_THREAD_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#endif

namespace standin::detail {

#if defined(_WIN32)
// The thread's id, read from its thread block where GetCurrentThreadId reads
// it (32-bit: fs:0x24, 64-bit: gs:0x48): one instruction, no call through
// the import table (the callback's short path takes it at every call).
inline uintptr_t ThisThread() {
    uintptr_t id;
#if defined(__i386__)
    __asm__("movl %%fs:0x24, %0" : "=r"(id));
    return id;
#elif defined(__x86_64__)
    __asm__("movq %%gs:0x48, %0" : "=r"(id));
    return id;
#else
    (void)id;
    return static_cast<uintptr_t>(GetCurrentThreadId());
#endif
}
// A pointer-sized value of each thread's own, in one of the thread block's
// TLS slots: read and written with one instruction where GCC's __thread would
// call emulated TLS (a lookup through pthread_getspecific) at every
// access. Every thread's slot starts at zero (null), as a __thread value
// would. The index is taken as the program starts; the slots beyond the
// block's 64 go through TlsGetValue and TlsSetValue.
template <class T>
class ThreadSlot {
    static_assert(sizeof(T) == sizeof(void*) && std::is_trivially_copyable_v<T>, "a pointer-sized value");

public:
    ThreadSlot() : index_(TlsAlloc()) {
        if (index_ == TLS_OUT_OF_INDEXES) {
            std::fputs("the host: TlsAlloc found no free TLS index for its per-thread state\n", stderr);
            std::abort();
        }
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    operator T() const {
        void* word;
        if (__builtin_expect(InBlock(), 1)) {
#if defined(__i386__)
            __asm__ __volatile__("movl %%fs:0xE10(,%1,4), %0" : "=r"(word) : "r"(index_) : "memory");
#else
            __asm__ __volatile__("movq %%gs:0x1480(,%1,8), %0" : "=r"(word) : "r"(static_cast<uintptr_t>(index_)) : "memory");
#endif
        } else {
            word = TlsGetValue(index_);
        }
        T value;
        std::memcpy(&value, &word, sizeof value);
        return value;
    }
    // In the thread block: no call, and nothing made at a thread's first write.
    bool InBlock() const { return index_ < kInBlock; }
    ThreadSlot& operator=(T value) {
        void* word;
        std::memcpy(&word, &value, sizeof word);
        if (__builtin_expect(InBlock(), 1)) {
#if defined(__i386__)
            __asm__ __volatile__("movl %0, %%fs:0xE10(,%1,4)" : : "r"(word), "r"(index_) : "memory");
#else
            __asm__ __volatile__("movq %0, %%gs:0x1480(,%1,8)" : : "r"(word), "r"(static_cast<uintptr_t>(index_)) : "memory");
#endif
        } else {
            TlsSetValue(index_, word);
        }
        return *this;
    }

private:
    static constexpr DWORD kInBlock = 64;  // TLS_MINIMUM_AVAILABLE: the slots in the thread block itself
    DWORD index_;
};
template <class T>
using PerThread = ThreadSlot<T>;
// PerThread<T> is a ThreadSlot: an object of its own, no storage class. Its
// definition is SEHOST_TLS_EARLY: made before the program's other static
// objects, whose constructors may call into the host.
#define SEHOST_TLS
#define SEHOST_TLS_EARLY __attribute__((init_priority(101)))
#define SEHOST_INTERNAL
#else
// The host library is linked into programs, never loaded: the cheapest model.
// __thread, not thread_local: no initialisation wrapper around an access
// from another translation unit.
#define SEHOST_TLS __thread __attribute__((tls_model("initial-exec")))
// Shared state of the host's translation units, addressed directly.
#define SEHOST_INTERNAL __attribute__((visibility("hidden")))
// A value of each thread's own: `SEHOST_TLS PerThread<T> name`, defined
// `SEHOST_TLS_EARLY SEHOST_TLS PerThread<T> name{}`.
template <class T>
using PerThread = T;
#define SEHOST_TLS_EARLY
// The thread pointer: one instruction, and unique among live threads.
inline uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
#endif

}  // namespace standin::detail

#endif  // HOST_THIS_THREAD_H
