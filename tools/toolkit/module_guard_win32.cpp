// The module guard on Windows: an unhandled-exception filter and a SIGABRT
// handler, the thread id, writing to stderr and ending with TerminateProcess
// (not ExitProcess: that would run the module's detach code).
#include <windows.h>

#include <csignal>

#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/module_guard_internal.h"
#include "tools/toolkit/process_end.h"

namespace toolkit::guard {

namespace {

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

// A crash in module code is reported from a function the faulting thread
// resumes in, as if the faulting instruction had called it: from there the
// tool's unwinder walks the module's frames with the module's unwind tables
// (a stack scan, done first, stays where it cannot).
EXCEPTION_RECORD g_record;
uintptr_t g_fault_pc = 0;
volatile LONG g_resumed = 0;
CrashFrames g_scanned;  // the scan's frames, for a walk that faults

__attribute__((force_align_arg_pointer, noinline, used)) void ReportFromFaultingFrame() {
    UnwindCrashFrames(g_fault_pc, &g_crash_frames);
    ReportFault(&WindowsEvent, &g_record);
    EndNow(kExitModuleFault);  // not reached: the fault was the module's
}

bool ResumeToReport(EXCEPTION_POINTERS* info) {
    const int kind = g_activity.kind;
    const bool modules = OnAThreadOfTheModule() || kind == kCall || kind == kLoading || kind == kUnloading;
    CONTEXT* c = info->ContextRecord;
    if (!modules || info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW || !CanUnwindFrom(c->Eip) ||
        InterlockedExchange(&g_resumed, 1) != 0)
        return false;
    g_record = *info->ExceptionRecord;
    g_record.ExceptionRecord = nullptr;
    g_fault_pc = c->Eip;
    c->Esp -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(c->Esp) = c->Eip;  // the return address: the faulting instruction
    c->Eip = reinterpret_cast<DWORD>(&ReportFromFaultingFrame);
    return true;
}

LONG WINAPI Filter(EXCEPTION_POINTERS* info) {
    if (g_resumed != 0) {
        // A fault while the crash is reported from the faulting frame (the
        // walk met a stack the module broke): the crash is reported with
        // the frames of the scan.
        g_crash_frames = g_scanned;
        ReportFault(&WindowsEvent, &g_record);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    CaptureCrashFrames(info->ContextRecord, &g_crash_frames);
    g_scanned = g_crash_frames;
    if (ResumeToReport(info)) return EXCEPTION_CONTINUE_EXECUTION;
    ReportFault(&WindowsEvent, info->ExceptionRecord);
    return EXCEPTION_CONTINUE_SEARCH;
}

void AbortEvent(Line& line, const void*) { line << "abort (" << SignalName(SIGABRT) << ")"; }

void OnAbort(int) {
    // The stack as it is here: its frames start outside the module (the
    // runtime's abort), the module's callers are found above.
    static CONTEXT context;
    context.ContextFlags = CONTEXT_CONTROL;
    RtlCaptureContext(&context);
    CaptureCrashFrames(&context, &g_crash_frames);
    ReportFault(&AbortEvent, nullptr);
    std::signal(SIGABRT, SIG_DFL);
}

// Ctrl-C, Ctrl-Break, the console closed: the handler runs on a thread of
// its own, so the main thread is stopped first (GetThreadContext waits until
// it is), then the end hook, then the end a Ctrl-C has by default.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const DWORD main_thread = static_cast<DWORD>(g_main_thread.load(std::memory_order_relaxed));
    if (main_thread != 0 && main_thread != GetCurrentThreadId()) {
        if (HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, main_thread)) {
            if (SuspendThread(h) != static_cast<DWORD>(-1)) {
                CONTEXT context{};
                context.ContextFlags = CONTEXT_CONTROL;
                GetThreadContext(h, &context);
            }
        }
    }
    RunEndHook();
    EndNow(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace

ThreadId ThisThread() { return GetCurrentThreadId(); }

void WriteStderr(const Line& line) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void EndNow(int code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) Sleep(INFINITE);
}

void WriteCrashAndEnd(Line& line, int code) {
    WriteLoadedModuleFrames(line, g_crash_frames);
    line << "\n";
    WriteStderr(line);
    EndNow(code);
}

void InstallHandlers() {
    SetUnhandledExceptionFilter(&Filter);
    std::signal(SIGABRT, &OnAbort);
}

void CatchStopSignals() { SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

const int* KeptSignals(size_t* count) {
    static const int kKept[] = {SIGABRT};
    *count = sizeof kKept / sizeof kKept[0];
    return kKept;
}

}  // namespace toolkit::guard
