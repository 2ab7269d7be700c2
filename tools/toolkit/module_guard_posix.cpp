// The module guard on Linux: handlers for the fatal signals on an alternate
// stack (a stack overflow still gets its line), the main thread's stack and
// its limit, the thread id, writing to stderr and ending with write and
// _exit.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tools/toolkit/module_guard_internal.h"
#include "tools/toolkit/process_end.h"
#include "tools/toolkit/signal_handlers.h"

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

// The main thread's stack as the limit lets it grow (ulimit -s), read as the
// handlers are installed: [low, high); limit 0 when there is none.
struct MainStack {
    uintptr_t low = 0, high = 0;
    uint64_t limit_bytes = 0;
};
MainStack g_main_stack;

// The kernel keeps a gap below a stack that may grow (stack_guard_gap, 256
// pages by default): a fault there is the stack reaching its limit too.
constexpr uintptr_t kStackGuardGap = 1024 * 1024;

MainStack ReadMainStack() {
    MainStack stack;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return stack;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return stack;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && size > 0) {
        stack.low = reinterpret_cast<uintptr_t>(address);
        stack.high = stack.low + size;
        stack.limit_bytes = static_cast<uint64_t>(limit.rlim_cur);
    }
    pthread_attr_destroy(&attr);
    return stack;
}

// A fault of the main thread at `address` is its stack reaching the limit.
bool MainStackRanOut(int s, const void* address) {
    const MainStack& stack = g_main_stack;
    if ((s != SIGSEGV && s != SIGBUS) || stack.limit_bytes == 0) return false;
    if (ThisThread() != g_main_thread.load(std::memory_order_relaxed)) return false;
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t floor = stack.low > kStackGuardGap ? stack.low - kStackGuardGap : 0;
    return at >= floor && at < stack.high;
}

void OnSignal(int s, siginfo_t* info, void* context) {
    if (TakeSystemCallTrap(s, info, context)) return;
    const SignalDetail detail{s, info};
    CaptureCrashFrames(context, &g_crash_frames);
    if (MainStackRanOut(s, info->si_addr)) ReportStackLimit(&SignalEvent, &detail, g_main_stack.limit_bytes);
    ReportFault(&SignalEvent, &detail);
    // Not the module's: the handler that was there before (a sanitizer's, or
    // the default action) takes the fault when it happens again on return.
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kFatalSignals[i] == s) sigaction(s, &g_previous[i], nullptr);
    if (s == SIGABRT) raise(s);
}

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

void WriteCrashAndEnd(Line& line, int code) {
    const CrashFrames& frames = g_crash_frames;
    if (frames.count != 0 && CrashReportProgram()) {
        // The words of the new process's command line, on this stack.
        Line code_word, frames_word;
        code_word.Dec(code);
        WriteCrashFramesWord(frames_word, frames);
        char* const argv[] = {const_cast<char*>("sem-host"), const_cast<char*>(kCrashReportWord),
                              const_cast<char*>(code_word.data()), const_cast<char*>(line.data()),
                              const_cast<char*>(CrashModulePath()), const_cast<char*>(frames_word.data()), nullptr};
        execve("/proc/self/exe", argv, environ);
    }
    // No program to name them (or it cannot start): the offsets alone.
    WriteRawFrames(line, CrashModulePath(), frames);
    line << "\n";
    WriteStderr(line);
    EndNow(code);
}

void InstallHandlers() {
    g_main_stack = ReadMainStack();
    CatchFatalSignals(&OnSignal, SA_NODEFER, g_previous);
}

void CatchStopSignals() { CatchEndingSignals(&OnStop, SA_ONSTACK); }

const int* KeptSignals(size_t* count) {
    *count = kSignalCount;
    return kFatalSignals;
}

}  // namespace toolkit::guard
