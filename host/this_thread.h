// Which thread runs, told cheaply: a token of the calling thread, and the
// storage class of the host's per-thread and shared internal state (inside
// the host library only, so that the callback reaches it without an
// indirection).
#ifndef HOST_THIS_THREAD_H
#define HOST_THIS_THREAD_H

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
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
#define SEHOST_TLS __thread
#define SEHOST_INTERNAL
#else
// The host library is linked into programs, never loaded: the cheapest model.
// __thread, not thread_local: no initialisation wrapper around an access
// from another translation unit.
#define SEHOST_TLS __thread __attribute__((tls_model("initial-exec")))
// Shared state of the host's translation units, addressed directly.
#define SEHOST_INTERNAL __attribute__((visibility("hidden")))
// The thread pointer: one instruction, and unique among live threads.
inline uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
#endif

}  // namespace standin::detail

#endif  // HOST_THIS_THREAD_H
