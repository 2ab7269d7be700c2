// The module guard on Windows: an unhandled-exception filter and a SIGABRT
// handler, the thread id, writing to stderr and ending with TerminateProcess
// (not ExitProcess: that would run the module's detach code).
#include <windows.h>

#include <csignal>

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

LONG WINAPI Filter(EXCEPTION_POINTERS* info) {
    ReportFault(&WindowsEvent, info->ExceptionRecord);
    return EXCEPTION_CONTINUE_SEARCH;
}

void AbortEvent(Line& line, const void*) { line << "abort (" << SignalName(SIGABRT) << ")"; }

void OnAbort(int) {
    ReportFault(&AbortEvent, nullptr);
    std::signal(SIGABRT, SIG_DFL);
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

void InstallHandlers() {
    SetUnhandledExceptionFilter(&Filter);
    std::signal(SIGABRT, &OnAbort);
}

const int* KeptSignals(size_t* count) {
    static const int kKept[] = {SIGABRT};
    *count = sizeof kKept / sizeof kKept[0];
    return kKept;
}

}  // namespace toolkit::guard
