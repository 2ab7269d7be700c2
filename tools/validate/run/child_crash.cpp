// The child's crash handlers (child_crash.h): what they write is made on
// safe ground (the line's beginning, the file's descriptor) and the frames
// are captured into fixed storage; nothing is allocated in the handler.
#include "tools/validate/run/child_crash.h"

#include <cstring>

#include "tools/toolkit/call_text.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/process_end.h"
#include "tools/toolkit/signal_handlers.h"
#include "tools/validate/run/child_protocol.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace validator {

namespace {

char g_line_start[128];
toolkit::CrashFrames g_frames;

// The `frames` line for the fault with register context `context`.
void FramesLine(const void* context, toolkit::TextLine& line) {
    toolkit::CaptureCrashFrames(context, &g_frames);
    line << g_line_start;
    toolkit::WriteCrashFramesWord(line, g_frames);
    line << "\n";
}

#if defined(_WIN32)
HANDLE g_report = INVALID_HANDLE_VALUE;

LONG WINAPI WriteFramesAndDie(EXCEPTION_POINTERS* info) {
    toolkit::TextLine line;
    FramesLine(info->ContextRecord, line);
    DWORD written = 0;
    WriteFile(g_report, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // The exception code becomes the exit code; no debugger, no dialog.
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#else
int g_report = -1;

void WriteFramesAndDie(int s, siginfo_t* info, void* context) {
    if (toolkit::TakeSystemCallTrap(s, info, context)) return;
    toolkit::TextLine line;
    FramesLine(context, line);
    (void)!write(g_report, line.data(), line.size());
    // The end the signal has by default.
    signal(s, SIG_DFL);
    raise(s);
}
#endif

}  // namespace

void WriteFramesOnCrash(std::FILE* report, const std::string& token) {
    const std::string start = FramesLineStart(token);
    if (start.size() >= sizeof g_line_start) return;
    std::memcpy(g_line_start, start.c_str(), start.size() + 1);
#if defined(_WIN32)
    g_report = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(report)));
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&WriteFramesAndDie);
#else
    g_report = fileno(report);
    toolkit::CatchFatalSignals(&WriteFramesAndDie, SA_NODEFER);
#endif
}

}  // namespace validator
