#include "se_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace se {

namespace {
std::atomic<CheckHandler> g_handler{nullptr};
// kCheckReportStart, then "EXPRESSION, file FILE, line N".
const char kReportFormat[] = "%s%s, file %s, line %d\n";
}

void DefaultCheckHandler(const char* expression, const char* file, int line) noexcept {
    if (expression == nullptr) expression = "";
    if (file == nullptr) file = "";
    std::fprintf(stderr, kReportFormat, kCheckReportStart, expression, file, line);
    std::fflush(stderr);
#ifdef _WIN32
    // A Windows host seldom shows stderr: the same line goes to the debug
    // output, where a debugger or a debug-output viewer shows it.
    char text[1024];
    std::snprintf(text, sizeof text, kReportFormat, kCheckReportStart, expression, file, line);
    OutputDebugStringA(text);
#endif
#if defined(SE_CHECK_ABORT) && SE_CHECK_ABORT
    std::abort();
#endif
}

CheckHandler SetCheckHandler(CheckHandler handler) noexcept {
    return g_handler.exchange(handler);
}

void ReportCheck(const char* expression, const char* file, int line) noexcept {
    CheckHandler handler = g_handler.load();
    if (handler == nullptr) handler = DefaultCheckHandler;
    handler(expression, file, line);
}

}  // namespace se
