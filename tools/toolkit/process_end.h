// How a process or a call into module code ended: the names of the signals
// and of the Windows exception codes the tools report, and the signals of a
// fault. Plain functions over constant tables, safe in a signal handler.
#ifndef TOOLS_TOOLKIT_PROCESS_END_H
#define TOOLS_TOOLKIT_PROCESS_END_H

#include <atomic>
#include <csignal>
#include <cstdint>

namespace toolkit {

// "SIGSEGV", ...; null for a signal the tools do not name.
constexpr const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
#if !defined(_WIN32)
        case SIGBUS: return "SIGBUS";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        case SIGKILL: return "SIGKILL";
        case SIGPIPE: return "SIGPIPE";
#endif
        default: return nullptr;
    }
}

#if !defined(_WIN32)
// The signals of a fault in the code that runs (the module's, or the tool's):
// the module guard (which names each by SignalName) and validate
// --in-process catch these. On Windows both take the exception instead (an
// unhandled-exception filter) and SIGABRT.
inline constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// A SIGSYS that a system-call filter raised (si_code SYS_SECCOMP: --sandbox
// refusing a call, tools/sandbox/) is no fault: it is the filter's handler's
// to answer, whichever of the handlers above takes it. Each of them begins
// with TakeSystemCallTrap, which passes such a signal on and answers true.
using SystemCallTrap = void (*)(int signal, siginfo_t* info, void* context);
inline std::atomic<SystemCallTrap> g_system_call_trap{nullptr};
inline void SetSystemCallTrap(SystemCallTrap trap) { g_system_call_trap.store(trap); }
inline bool TakeSystemCallTrap(int s, siginfo_t* info, void* context) {
    constexpr int kSeccompCode = 1;  // SYS_SECCOMP (linux/signal.h)
    const SystemCallTrap trap = g_system_call_trap.load();
    if (s != SIGSYS || info == nullptr || info->si_code != kSeccompCode || trap == nullptr) return false;
    trap(s, info, context);
    return true;
}
#endif

// "access violation", ... for a Windows exception code (the same numbers on
// every platform, so a Linux tool can name the end of a win32 child); null
// for a code the tools do not name.
constexpr const char* ExceptionCodeName(uint32_t code) {
    switch (code) {
        case 0xC0000005u: return "access violation";
        case 0xC000001Du: return "illegal instruction";
        case 0xC0000094u: return "integer division by zero";
        case 0xC00000FDu: return "stack overflow";
        case 0xC0000096u: return "privileged instruction";
        case 0xC0000006u: return "in-page error";
        case 0x80000002u: return "misaligned data";
        case 0x80000003u: return "breakpoint";
        case 0xC0000409u: return "fail-fast";
        default: return nullptr;
    }
}

}  // namespace toolkit

#endif  // TOOLS_TOOLKIT_PROCESS_END_H
