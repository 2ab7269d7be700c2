// The registers the C calling convention makes a callee keep: a call into
// module code must return with them as it found them (x86: ebx, esi, edi,
// ebp and the stack pointer; x86-64: rbx, rbp, r12 to r15 and the stack
// pointer), and with the direction flag clear. A module that breaks this (a
// hand-written routine that uses ebx, an entry written for another
// convention that removes its own arguments) makes its caller fault later,
// in the caller's own code.
//
// CallWatchingRegisters makes the call through a small routine of its own
// (host/register_watch_x86.S), which records the registers at the call and
// as the callee returned them, and gives its caller back its own registers
// whatever the callee did: the host goes on safely, and RegisterWatch
// tells what was changed. Elsewhere than on x86 the call is made directly
// and nothing is watched.
#ifndef HOST_REGISTER_WATCH_H
#define HOST_REGISTER_WATCH_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "host/this_thread.h"
#include "se_sdk2/se_abi.h"

#if defined(__i386__) || defined(__x86_64__)
#define SEHOST_WATCHES_REGISTERS 1
#if defined(__i386__)
#define SEHOST_KEPT_REGISTERS 5  // ebx esi edi ebp esp
#else
#define SEHOST_KEPT_REGISTERS 7  // rbx rbp r12 r13 r14 r15 rsp
#endif

extern "C" {
// What the routine writes: the caller's registers (put back on return), the
// ones the callee was called with, the ones it returned with, its flags.
struct sehost_register_area {
    uintptr_t saved[SEHOST_KEPT_REGISTERS];
    uintptr_t at_call[SEHOST_KEPT_REGISTERS];
    uintptr_t after[SEHOST_KEPT_REGISTERS];
    uintptr_t flags_after;
    uint32_t float_bits;  // x86-64: the float argument, passed in xmm0
};
// Calls `fn` with `count` words of arguments (x86: pushed as cdecl does;
// x86-64: the six integer argument registers, `count` unread, and xmm0 from
// area->float_bits) and answers its eax / rax.
SEHOST_INTERNAL uintptr_t SE_CDECL sehost_watched_call(const void* fn, const uintptr_t* words, uintptr_t count,
                                       sehost_register_area* area);
// The area of the innermost watched call on this thread: the routine's way
// back to its record after the call.
SEHOST_INTERNAL sehost_register_area* SE_CDECL sehost_register_area_now(void);
}
#else
#define SEHOST_WATCHES_REGISTERS 0
#endif

namespace standin {

class RegisterWatch {
public:
    // Whether the call kept them all (true also for a call that has not
    // returned, or that an exception left). Allocates nothing.
    bool Kept() const;
    // Empty when the call kept every register; otherwise what it changed,
    // e.g. "ebx 0x565a1000 -> 0x0000bad0, the stack pointer 8 bytes higher".
    std::string Changed() const;

#if SEHOST_WATCHES_REGISTERS
    sehost_register_area area{};
    bool returned = false;  // the routine came back: `area.after` is the callee's
#endif
};

namespace detail {
#if SEHOST_WATCHES_REGISTERS
// Reaches this thread's area pointer once before module code runs: on win32
// the first access on a thread allocates it (emulated TLS), which must not
// count as module code's allocation.
void PrepareWatchedCall();
void EnterWatchedCall(sehost_register_area* area, sehost_register_area** outer);
void LeaveWatchedCall(sehost_register_area* outer);

template <class T>
void PutArgument(T v, uintptr_t* words, size_t* n, sehost_register_area* area) {
    if constexpr (std::is_same_v<T, float>) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
#if defined(__i386__)
        (void)area;
        words[(*n)++] = bits;
#else
        area->float_bits = bits;
#endif
    } else if constexpr (std::is_pointer_v<T>) {
        words[(*n)++] = reinterpret_cast<uintptr_t>(v);
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uintptr_t), "a word-sized argument");
        words[(*n)++] = static_cast<uintptr_t>(static_cast<intptr_t>(v));
    }
}
#endif
}  // namespace detail

// fn(args...), watched by `watch`. Nothing allocated: real-time safe.
template <class R, class... A, class... P>
R CallWatchingRegisters(RegisterWatch& watch, R(SE_CDECL* fn)(A...), P... args) {
    static_assert(sizeof...(A) == sizeof...(P), "one value per parameter");
#if SEHOST_WATCHES_REGISTERS
    static_assert(sizeof...(A) <= 6, "at most six arguments");
    uintptr_t words[6] = {};
    size_t n = 0;
    (detail::PutArgument<A>(static_cast<A>(args), words, &n, &watch.area), ...);
    struct Nest {
        sehost_register_area* outer = nullptr;
        ~Nest() { detail::LeaveWatchedCall(outer); }
    } nest;
    detail::EnterWatchedCall(&watch.area, &nest.outer);
    const uintptr_t answer = sehost_watched_call(reinterpret_cast<const void*>(fn), words, n, &watch.area);
    watch.returned = true;
    if constexpr (std::is_void_v<R>) {
        (void)answer;
    } else if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<R>(answer);
    } else {
        return static_cast<R>(answer);
    }
#else
    (void)watch;
    return fn(static_cast<A>(args)...);
#endif
}

}  // namespace standin

#endif  // HOST_REGISTER_WATCH_H
