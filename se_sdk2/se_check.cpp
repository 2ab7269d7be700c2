#include "se_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace se {

namespace {
std::atomic<CheckHandler> g_handler{nullptr};
}

void DefaultCheckHandler(const char* expression, const char* file, int line) noexcept {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression ? expression : "",
                 file ? file : "", line);
    std::fflush(stderr);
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
