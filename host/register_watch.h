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
    // returned, or that an exception left). Allocates nothing; inline, below.
    bool Kept() const;
    // Empty when the call kept every register; otherwise what it changed,
    // e.g. "ebx 0x565a1000 -> 0x0000bad0, the stack pointer 8 bytes higher".
    std::string Changed() const;
    // The call was made and did not come back: an exception unwinds out of
    // it (what a caller's destructor tells, without asking the runtime).
    bool LeftByException() const { return called && !returned; }

#if SEHOST_WATCHES_REGISTERS
    // Not cleared as a watch is made (a watch per call into the module): the
    // routine writes every register word before `returned` is set, and
    // nothing reads them before; the float argument's word is the one it
    // reads, and a call without a float argument passes 0.
    RegisterWatch() { area.float_bits = 0; }
    sehost_register_area area;
#endif
    bool called = false;    // CallWatchingRegisters made the call
    bool returned = false;  // the call came back (x86: `area.after` is the callee's)
};

namespace detail {
#if SEHOST_WATCHES_REGISTERS
constexpr uintptr_t kDirectionFlag = 1u << 10;  // in the flags
#endif
}  // namespace detail

inline bool RegisterWatch::Kept() const {
#if SEHOST_WATCHES_REGISTERS
    if (!returned) return true;
    for (int i = 0; i < SEHOST_KEPT_REGISTERS; ++i)
        if (area.after[i] != area.at_call[i]) return false;
    return (area.flags_after & detail::kDirectionFlag) == 0;
#else
    return true;
#endif
}

namespace detail {
#if SEHOST_WATCHES_REGISTERS
// The area of the innermost watched call on this thread (what
// sehost_register_area_now answers); inline: set and put back at every call.
extern SEHOST_TLS PerThread<sehost_register_area*> t_area;
#if defined(_WIN32)
// Writes this thread's area slot once before module code runs where its
// first write would allocate (a slot beyond the thread block's: TlsSetValue
// makes the thread's further slots then), which must not count as module
// code's allocation. A slot in the thread block needs nothing.
inline void PrepareWatchedCall() {
    if (__builtin_expect(!t_area.InBlock(), 0)) t_area = static_cast<sehost_register_area*>(t_area);
}
#endif
inline void EnterWatchedCall(sehost_register_area* area, sehost_register_area** outer) {
    *outer = t_area;
    t_area = area;
}
inline void LeaveWatchedCall(sehost_register_area* outer) { t_area = outer; }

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
    watch.called = true;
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
    watch.called = true;
    if constexpr (std::is_void_v<R>) {
        fn(static_cast<A>(args)...);
        watch.returned = true;
    } else {
        const R answer = fn(static_cast<A>(args)...);
        watch.returned = true;
        return answer;
    }
#endif
}

}  // namespace standin

#endif  // HOST_REGISTER_WATCH_H
