// The module guard on Linux: handlers for the fatal signals on an alternate
// stack (a stack overflow still gets its line), the thread id, writing to
// stderr and ending with write and _exit.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tools/toolkit/module_guard_internal.h"
#include "tools/toolkit/process_end.h"

namespace toolkit::guard {

namespace {

constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

struct SignalDetail {
    int signal;
    const siginfo_t* info;
};

void SignalEvent(Line& line, const void* detail) {
    const SignalDetail* d = static_cast<const SignalDetail*>(detail);
    const char* name = SignalName(d->signal);
    line << (name != nullptr ? name : "signal") << " (signal ";
    line.Dec(d->signal) << ")";
    if (d->signal == SIGSEGV || d->signal == SIGBUS) {
        line << " at address ";
        line.Hex(reinterpret_cast<uintptr_t>(d->info->si_addr));
    }
}

struct sigaction g_previous[kSignalCount];

void OnSignal(int s, siginfo_t* info, void*) {
    const SignalDetail detail{s, info};
    ReportFault(&SignalEvent, &detail);
    // Not the module's: the handler that was there before (a sanitizer's, or
    // the default action) takes the fault when it happens again on return.
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kFatalSignals[i] == s) sigaction(s, &g_previous[i], nullptr);
    if (s == SIGABRT) raise(s);
}

struct sigaction GuardAction() {
    struct sigaction action {};
    action.sa_sigaction = &OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return action;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// On the main thread: the end hook, then the end the signal has by default
// (it stays blocked until the handler returns). On another thread (the
// watchdog, a thread of the module) the signal goes on to the main thread,
// so that the hook never runs beside the main thread's own writes (unless
// the main thread is gone).
void OnStop(int s) {
    const ThreadId main_thread = g_main_thread.load(std::memory_order_relaxed);
    if (main_thread != 0 && ThisThread() != main_thread &&
        syscall(SYS_tgkill, getpid(), static_cast<pid_t>(main_thread), s) == 0)
        return;
    RunEndHook();
    struct sigaction end {};
    end.sa_handler = SIG_DFL;
    sigemptyset(&end.sa_mask);
    sigaction(s, &end, nullptr);
    raise(s);
}

// The handlers' own stack.
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackBytes];

}  // namespace

ThreadId ThisThread() { return static_cast<ThreadId>(syscall(SYS_gettid)); }

void WriteStderr(const Line& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

void EndNow(int code) { _exit(code); }

void InstallHandlers() {
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    sigaltstack(&stack, nullptr);
    const struct sigaction action = GuardAction();
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = &OnStop;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int other : kStopSignals) sigaddset(&action.sa_mask, other);
    for (const int s : kStopSignals) {
        struct sigaction previous {};
        // A signal the tool was started to ignore stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

const int* KeptSignals(size_t* count) {
    *count = kSignalCount;
    return kFatalSignals;
}

}  // namespace toolkit::guard
