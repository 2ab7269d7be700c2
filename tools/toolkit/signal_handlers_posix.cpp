// The tools' signal handlers on Linux, set up (signal_handlers.h).
#include "tools/toolkit/signal_handlers.h"

#include <cstddef>

#include "tools/toolkit/process_end.h"

namespace toolkit {

namespace {

constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackBytes];

}  // namespace

// The alternate stack belongs to the calling thread alone, while the signal actions set here hold
// for the whole process.
void CatchFatalSignals(FatalSignalHandler handler, int flags, struct sigaction* previous) {
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | flags;
    sigemptyset(&action.sa_mask);
    size_t i = 0;
    // The index advances only when previous is given, so that array needs one entry for each
    // signal of kFatalSignals.
    for (const int s : kFatalSignals) sigaction(s, &action, previous != nullptr ? &previous[i++] : nullptr);
}

void CatchEndingSignals(void (*handler)(int signal), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    for (const int s : kEndingSignals) {
        struct sigaction previous {};
        // A first sigaction with no new action only reads the current one; SIGHUP under nohup, for
        // example, is found ignored and left so.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

}  // namespace toolkit
