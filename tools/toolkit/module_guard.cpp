#include "tools/toolkit/module_guard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "host/half.h"
#include "host/hex.h"
#include "host/host.h"
#include "host/lent_memory.h"
#include "se_sdk2/se_abi.h"
#include "tools/toolkit/call_text.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/output.h"
#include "tools/toolkit/process_end.h"

#if defined(_WIN32)
#include <windows.h>

#include <csignal>
#else
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace toolkit {

namespace {

using Line = TextLine;

enum ActivityKind : int { kNone = 0, kCall, kLoading, kUnloading, kReading };

// What the tool is doing with the module. Written by the main thread only;
// read by the handlers and the watchdog, which end the process.
struct Activity {
    volatile int kind = kNone;
    int depth = 0;           // calls into module code begun and not returned (the host's border)
    bool call_known = false;
    standin::Call call;       // the outermost of them, when the log or an announcement named it
    bool named_next = false;  // `next` names the call about to begin
    standin::Call next;
    int uncaught_at_entry = 0;     // exceptions in flight when the outermost call began
    bool exception_left = false;  // an exception unwound out of it
    // The host callback running inside it, if any.
    bool in_callback = false;
    standin::Half callback_half = standin::Half::Unknown;
    int32_t callback_opcode = 0, callback_index = 0;
    const char* what = nullptr;
    uintptr_t address = 0;
    // The last call into the module that returned, for a fault in the tool's
    // code after it.
    bool returned_known = false;
    standin::Call returned;
};
Activity g_activity;

// The block noted by NoteBlock (block 0: none).
struct BlockNote {
    volatile uint64_t block = 0;
    uint64_t first = 0;
    uint64_t samples = 0;
};
BlockNote g_block;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Counts the calls, loads and unloads begun; odd while one runs. The watchdog
// times how long it stays at one odd value (no clock is read per call).
std::atomic<uint64_t> g_activity_count{0};
void BeginTimed() { g_activity_count.store(g_activity_count.load(std::memory_order_relaxed) | 1u, std::memory_order_relaxed); }
void EndTimed() { g_activity_count.store((g_activity_count.load(std::memory_order_relaxed) | 1u) + 1, std::memory_order_relaxed); }
double g_timeout_seconds = 0;

// The tool's own threads: the main thread (set as the guard is installed)
// and the watchdog. A fault on any other thread is on one the module started.
#if defined(_WIN32)
using ThreadId = DWORD;
ThreadId ThisThread() { return GetCurrentThreadId(); }
#else
using ThreadId = long;
ThreadId ThisThread() { return static_cast<long>(syscall(SYS_gettid)); }
#endif
std::atomic<ThreadId> g_main_thread{0}, g_watchdog_thread{0};
bool OnAThreadOfTheModule() {
    const ThreadId self = ThisThread();
    const ThreadId main_thread = g_main_thread.load(std::memory_order_relaxed);
    return main_thread != 0 && self != main_thread && self != g_watchdog_thread.load(std::memory_order_relaxed);
}

// "the module crashed in <activity>" for the current activity.
void DescribeActivity(Line& line, const char* verb) {
    const Activity& a = g_activity;
    if (a.kind == kLoading) {
        line << "sem-host: the module " << verb << " while the file was loaded (its static constructors or DllMain)";
        return;
    }
    if (a.kind == kUnloading) {
        line << "sem-host: the module " << verb << " while the file was unloaded (its static destructors or DllMain)";
        return;
    }
    line << "sem-host: the module " << verb << " in ";
    if (a.call_known) DescribeCall(line, a.call);
    else line << "a call into the module";
    if (g_block.block != 0) {
        line << ", in block ";
        line.Dec(static_cast<int64_t>(g_block.block)) << " (";
        line.Dec(static_cast<int64_t>(g_block.samples)) << " samples from sample ";
        line.Dec(static_cast<int64_t>(g_block.first)) << ")";
    }
    if (a.in_callback) {
        standin::Call callback;
        callback.direction = standin::Direction::ModuleToHost;
        callback.entry = standin::Entry::Callback;
        callback.half = a.callback_half;
        callback.opcode = a.callback_opcode;
        callback.index = a.callback_index;
        line << ", during the host's answer to ";
        DescribeCall(line, callback);
    }
}

void WriteStderr(const Line& line) {
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
#else
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
#endif
}

[[noreturn]] void EndProcess(const Line& line, int code) {
    StopWatchingProcessExit();  // this end is the tool's
    FlushStdoutForExit();
    WriteStderr(line);
#if defined(_WIN32)
    // Not ExitProcess: that would run the module's detach code.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) Sleep(INFINITE);
#else
    _exit(code);
#endif
}

// A fault with `event` (the signal or exception) during the current
// activity. Answers only when no module activity is on (the tool's own fault).
void ReportFault(void (*event)(Line&, const void*), const void* detail) {
    const int kind = g_activity.kind;
    if (OnAThreadOfTheModule()) {
        // Whatever the main thread does: a thread the module started (and
        // perhaps left running past the file's unloading) crashed.
        Line line;
        line << "sem-host: a thread the module started crashed";
        if (kind == kCall && g_activity.call_known) {
            line << " while ";
            DescribeCall(line, g_activity.call);
            line << " ran";
        } else if (kind == kLoading) {
            line << " while the file was loaded";
        } else if (kind == kUnloading) {
            line << " while the file was unloaded";
        } else if (g_activity.returned_known) {
            line << " after the module's call ";
            DescribeCall(line, g_activity.returned);
            line << " returned";
        }
        line << ": ";
        event(line, detail);
        line << "\n";
        EndProcess(line, kExitModuleFault);
    }
    if (kind == kNone) {
        // The tool's own code: the handler that was there before takes it
        // (a sanitizer's report, or the default action). A line first, so
        // that the end is never silent, naming the module's last call (a
        // module that corrupts the tool's memory faults the tool this way).
        if (!g_activity.returned_known) return;
        Line line;
        line << "sem-host: a fault in the tool's own code after the module's call ";
        DescribeCall(line, g_activity.returned);
        line << " returned: ";
        event(line, detail);
        line << "\n";
        WriteStderr(line);
        return;
    }
    Line line;
    if (kind == kReading) {
        line << "sem-host: " << g_activity.what << " points at ";
        line.Hex(g_activity.address) << ", which cannot be read (";
        event(line, detail);
        line << ")\n";
        EndProcess(line, kExitNotModule);
    }
    DescribeActivity(line, "crashed");
    line << ": ";
    event(line, detail);
    line << "\n";
    EndProcess(line, kExitModuleFault);
}

// exit or _exit called while module code runs (tools/toolkit/exit_watch.h):
// the module ended the process, not the tool.
void OnProcessExit(const char* call, int status) {
    const int kind = g_activity.kind;
    const bool module_thread = OnAThreadOfTheModule();
    if (!module_thread && kind != kCall && kind != kLoading && kind != kUnloading) return;
    Line line;
    if (module_thread) line << "sem-host: a thread the module started ended the process";
    else DescribeActivity(line, "ended the process");
    line << ": it called " << call;
    if (status != kUnknownExitStatus) {
        line << "(";
        line.Dec(status) << ")";
    }
    line << "\n";
    EndProcess(line, kExitModuleFault);
}

// A call into module code returned with registers it had to keep changed
// (host/register_watch.h): the host put them back, but a real host would
// fault in its own code after the call; this is the module's fault.
void OnRegistersBroken(const char* changed) {
    Line line;
    DescribeActivity(line, "broke the C calling convention");
    line << ": it returned with " << changed << "\n";
    EndProcess(line, kExitModuleFault);
}

// ---------------------------------------------------------------------------
// Handlers

#if defined(_WIN32)
void WindowsEvent(Line& line, const void* detail) {
    const EXCEPTION_RECORD* r = static_cast<const EXCEPTION_RECORD*>(detail);
    line << "exception ";
    line.HexWord(r->ExceptionCode);
    if (const char* name = ExceptionCodeName(r->ExceptionCode)) line << " (" << name << ")";
    if (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2) {
        const ULONG_PTR access = r->ExceptionInformation[0];
        line << (access == EXCEPTION_WRITE_FAULT ? " writing" : access == EXCEPTION_EXECUTE_FAULT ? " executing" : " reading")
             << " address ";
        line.HexWord(r->ExceptionInformation[1]);
    }
}

LONG WINAPI Filter(EXCEPTION_POINTERS* info) {
    ReportFault(&WindowsEvent, info->ExceptionRecord);
    return EXCEPTION_CONTINUE_SEARCH;
}

void AbortEvent(Line& line, const void*) { line << "abort (" << SignalName(SIGABRT) << ")"; }

void OnAbort(int) {
    ReportFault(&AbortEvent, nullptr);
    std::signal(SIGABRT, SIG_DFL);
}

void InstallHandlers() {
    SetUnhandledExceptionFilter(&Filter);
    std::signal(SIGABRT, &OnAbort);
}

// Puts back each handler the module replaced; calls `replaced` with its name.
template <class Report>
void RestoreHandlers(Report replaced) {
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(&Filter);
    if (filter != &Filter) replaced("unhandled-exception filter");
    const auto abort_handler = std::signal(SIGABRT, &OnAbort);
    if (abort_handler != &OnAbort && abort_handler != SIG_ERR) replaced("SIGABRT handler");
}
#else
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

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void OnSignal(int s, siginfo_t* info, void*) {
    const SignalDetail detail{s, info};
    ReportFault(&SignalEvent, &detail);
    // Not the module's: the handler that was there before (a sanitizer's, or
    // the default action) takes the fault when it happens again on return.
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == s) sigaction(s, &g_previous[i], nullptr);
    if (s == SIGABRT) raise(s);
}

// The handlers' own stack: a fault from a stack overflow still gets its line.
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackBytes];

void InstallHandlers() {
    stack_t stack{};
    stack.ss_sp = g_alt_stack;
    stack.ss_size = sizeof g_alt_stack;
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

// Puts back each handler the module replaced (the host's lent-memory handler,
// which passes other faults on to the guard's, counts as the guard's own);
// calls `replaced` with the signal's name.
template <class Report>
void RestoreHandlers(Report replaced) {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction now {};
        if (sigaction(kSignals[i], nullptr, &now) != 0) continue;
        const void* handler = (now.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(now.sa_sigaction)
                                                               : reinterpret_cast<const void*>(now.sa_handler);
        if (handler == reinterpret_cast<const void*>(&OnSignal)) continue;
        if (kSignals[i] == SIGSEGV && handler != nullptr && handler == standin::lent::FaultHandler()) continue;
        struct sigaction action {};
        action.sa_sigaction = &OnSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i], &action, nullptr);
        replaced(SignalName(kSignals[i]));
    }
}
#endif

// After each call into the module: the handlers are still the tool's, or
// are made so again, with a line that names the call.
void CheckHandlers() {
    RestoreHandlers([](const char* which) {
        Line line;
        line << "sem-host: warning: the module replaced the tool's " << which;
#if !defined(_WIN32)
        line << " handler";
#endif
        line << " in ";
        if (g_activity.call_known) DescribeCall(line, g_activity.call);
        else line << "a call into the module";
        line << "; the tool put its own back\n";
        WriteStderr(line);
    });
}

// ---------------------------------------------------------------------------
// The watchdog

constexpr int64_t kMsPerSecond = 1000;
// How often it looks: every 10 ms for a limit under a second, every 50 ms
// otherwise.
constexpr int64_t kFinePollMs = 10;
constexpr int64_t kPollMs = 50;

class Watchdog {
public:
    void Start() {
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        g_watchdog_thread.store(ThisThread(), std::memory_order_relaxed);
        const int64_t limit_ms = static_cast<int64_t>(g_timeout_seconds * kMsPerSecond);
        uint64_t seen = 0;      // the activity last seen running
        int64_t seen_since = 0;  // when it was first seen
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(limit_ms < kMsPerSecond ? kFinePollMs : kPollMs));
            const uint64_t now_running = g_activity_count.load(std::memory_order_relaxed);
            if (stop_ || (now_running & 1u) == 0) continue;
            if (now_running != seen) {
                seen = now_running;
                seen_since = NowMs();
                continue;
            }
            if (NowMs() - seen_since < limit_ms) continue;
            Line line;
            DescribeActivity(line, "hangs");
            line << ": no return within ";
            if (limit_ms % kMsPerSecond == 0) line.Dec(limit_ms / kMsPerSecond) << " s";
            else line.Dec(limit_ms) << " ms";
            line << " (--timeout); the tool ended it\n";
            EndProcess(line, kExitModuleFault);
        }
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};

Watchdog& TheWatchdog() {
    static Watchdog watchdog;
    return watchdog;
}

void OnModuleBorder(bool entering);

// An exception's what() is cut to this many bytes in the report.
constexpr size_t kExceptionTextLimit = 200;

std::string Demangled(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && text ? text : name;
    std::free(text);
    return out;
}

}  // namespace

void InstallModuleGuard(double timeout_seconds) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_main_thread.store(ThisThread(), std::memory_order_relaxed);
    InstallHandlers();
    WatchProcessExit(&OnProcessExit);
    standin::BorderObserver border;
    border.module = &OnModuleBorder;
    border.registers = &OnRegistersBroken;
    standin::SetBorderObserver(border);
    g_timeout_seconds = timeout_seconds;
    if (timeout_seconds > 0) TheWatchdog().Start();
}

void ObserveModuleCall(const standin::Call& call) {
    Activity& a = g_activity;
    if (call.direction == standin::Direction::HostToModule) {
        if (!call.returned && a.depth == 0) {
            a.next = call;
            a.named_next = true;
        }
    } else if (a.depth > 0) {
        a.in_callback = !call.returned;
        a.callback_half = call.half;
        a.callback_opcode = call.opcode;
        a.callback_index = call.index;
    }
}

void NoteBlock(uint64_t block, uint64_t first_sample, uint64_t samples) {
    g_block.first = first_sample;
    g_block.samples = samples;
    g_block.block = block;
}

void ClearBlockNote() { g_block.block = 0; }

void AnnounceModuleCall(standin::Half half, standin::Entry entry, int32_t opcode, int32_t index, int32_t value) {
    Activity& a = g_activity;
    if (a.depth != 0) return;
    a.next = standin::Call();
    a.next.direction = standin::Direction::HostToModule;
    a.next.half = half;
    a.next.entry = entry;
    a.next.opcode = opcode;
    a.next.index = index;
    a.next.value = value;
    a.named_next = true;
}

namespace {

// The host's border: true as it hands control to module code, false once
// that call has returned or an exception unwinds out of it.
void OnModuleBorder(bool entering) {
    Activity& a = g_activity;
    if (entering) {
        if (a.depth++ != 0) return;
        a.call_known = a.named_next;
        if (a.named_next) a.call = a.next;
        a.named_next = false;
        a.in_callback = false;
        a.uncaught_at_entry = std::uncaught_exceptions();
        a.kind = kCall;
        BeginTimed();
        return;
    }
    if (a.depth == 0 || --a.depth != 0) return;
    EndTimed();
    CheckHandlers();
    a.returned_known = a.call_known;
    if (a.call_known) a.returned = a.call;
    if (std::uncaught_exceptions() > a.uncaught_at_entry) {
        a.exception_left = true;  // the call stays the module's activity until the tool ends
        return;
    }
    a.kind = kNone;
}

}  // namespace

GuardScope::GuardScope(Kind kind, const char* what, const void* address)
    : saved_kind_(g_activity.kind), saved_what_(g_activity.what), saved_address_(g_activity.address) {
    g_activity.what = what;
    g_activity.address = reinterpret_cast<uintptr_t>(address);
    g_activity.kind = kind == Loading ? kLoading : kind == Unloading ? kUnloading : kReading;
    if (kind != Reading) BeginTimed();
}

GuardScope::~GuardScope() {
    if (g_activity.kind != kReading) EndTimed();
    g_activity.kind = saved_kind_;
    g_activity.what = saved_what_;
    g_activity.address = saved_address_;
}

bool ModuleCallOpen() { return g_activity.exception_left; }

void ReportModuleException() {
    EndTimed();
    std::string what;
    std::string type;
    if (const std::type_info* t = abi::__cxa_current_exception_type()) type = Demangled(t->name());
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    Line line;
    DescribeActivity(line, "threw an exception");
    line << ": ";
    if (type.empty()) {
        line << "an exception that is not a C++ exception";
    } else {
        line << "C++ exception " << type.c_str();
        if (!what.empty()) line << ": " << QuotedCut(what, kExceptionTextLimit).c_str();
    }
    line << "\n";
    EndProcess(line, kExitModuleFault);
}

std::string ReadModuleText(const char* text, const std::string& what) {
    if (reinterpret_cast<uintptr_t>(text) < kFirstModuleAddress)
        throw NotModule(what + " points at " + standin::Hex(text) + ", which is not a valid address");
    GuardScope reading(GuardScope::Reading, what.c_str(), text);
    return std::string(text);
}

}  // namespace toolkit
