// Exit code 4 for a crash during validate --in-process. The handlers write
// with write() only and end the process at once: nothing of the broken
// module runs again.
#include "tools/validate/run/in_process_crash.h"

#include <csignal>
#include <cstring>

#include "tools/toolkit/call_text.h"
#include "tools/toolkit/crash_frames.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/process_end.h"
#include "tools/toolkit/signal_handlers.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace validator {

namespace {

// Turns a fatal fault during an in-process run into one line on stderr and an immediate exit. The
// build selects one handler set: a sanitizer callback, a Windows exception filter plus SIGABRT, or
// POSIX signals. Each handler passes its detail text to Report, then calls End. The runner sets
// g_rule before each rule and clears it afterwards, so a fault between rules is reported without a
// rule name.
const char* volatile g_rule = nullptr;

// A failed or short write is dropped: the process is about to end.
void Put(const char* text) {
#if defined(_WIN32)
    (void)!_write(2, text, static_cast<unsigned>(std::strlen(text)));
#else
    (void)!write(2, text, std::strlen(text));
#endif
}

// "sem-host: validate --in-process: <what> in rule <id>: <detail>" and the
// module frames of the fault with register context `context`, unnamed (no
// safe ground to name them from here: toolkit/crash_frames.h).
void Report(const char* what, const char* detail, const void* context = nullptr) {
    Put("sem-host: validate --in-process: ");
    Put(what);
    // Read once, so the null test and the print use the same pointer.
    const char* rule = g_rule;
    if (rule != nullptr) {
        Put(" in rule ");
        Put(rule);
    }
    Put(detail);
    if (context != nullptr) {
        static toolkit::CrashFrames frames;
        toolkit::CaptureCrashFrames(context, &frames);
        toolkit::TextLine line;
        toolkit::WriteRawFrames(line, toolkit::CrashModulePath(), frames);
        Put(line.data());
    }
    Put("\n");
}

[[noreturn]] void End() {
#if defined(_WIN32)
    // Unlike _exit, this sends the module no DLL_PROCESS_DETACH, so its DllMain does not run.
    TerminateProcess(GetCurrentProcess(), toolkit::kExitModuleFault);
#endif
    _exit(toolkit::kExitModuleFault);
}

#if defined(__SANITIZE_ADDRESS__)
void SanitizerDied() {
    Report("a sanitizer ended the run", " (its report is above)");
    End();
}
#elif defined(_WIN32)
LONG WINAPI Unhandled(EXCEPTION_POINTERS* info) {
    char code[32];
    const unsigned long c = info->ExceptionRecord->ExceptionCode;
    static const char kHex[] = "0123456789ABCDEF";
    std::strcpy(code, ": exception 0x");
    size_t at = std::strlen(code);
    // Eight digits, highest first, leading zeros kept: 0xC0000005 gives "C0000005".
    for (int shift = 28; shift >= 0; shift -= 4) code[at++] = kHex[(c >> shift) & 0xF];
    code[at] = '\0';
    Report("the module crashed", code, info->ContextRecord);
    End();
}
// A plain signal handler gets no register context, so this report has no frames.
void Aborted(int) {
    Report("the module crashed", ": abort (SIGABRT)");
    End();
}
#else
void Fatal(int signal, siginfo_t*, void* context) {
    char text[48] = ": signal ";
    size_t at = std::strlen(text);
    char digits[12];
    int n = 0;
    // Digits come out lowest first, so 31 is stored as '1', '3' and copied back in reverse; the n
    // == 0 test lets zero yield one digit.
    for (unsigned v = static_cast<unsigned>(signal); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) text[at++] = digits[--n];
    text[at] = '\0';
    Report("the module crashed", text, context);
    End();
}
#endif

}  // namespace

void NoteRunningRule(const char* id) { g_rule = id; }

void ExitOnCrashInProcess() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(&SanitizerDied);
#elif defined(_WIN32)
    // Without these flags an error box could hold up the exit.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&Unhandled);
    std::signal(SIGABRT, &Aborted);
#else
    // SA_RESETHAND restores the default action on entry, so a repeat of the signal cannot enter
    // Fatal again.
    toolkit::CatchFatalSignals(&Fatal, SA_RESETHAND);
#endif
}

}  // namespace validator
