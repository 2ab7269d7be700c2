// Writing the report to standard output and the JUnit file.
#include "tools/validate/report/report_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// Common names for the descriptor calls, so the functions below are written once for both
// platforms.
#define SE_DUP _dup
#define SE_DUP2 _dup2
#define SE_WRITE _write
#else
#include <unistd.h>
#define SE_DUP dup
#define SE_DUP2 dup2
#define SE_WRITE write
#endif

namespace validator {

namespace {

constexpr int kStdout = 1;
constexpr int kStderr = 2;
// The most one write call is given.
constexpr size_t kWriteChunk = 65536;

// The tool's own standard output, or, in-process, the descriptor that was
// standard output before a module could print.
int g_report_fd = kStdout;

}  // namespace

void KeepReportDescriptor() {
    // Buffered text must leave while descriptor 1 is still the original standard output; after the
    // dup2 it would go to standard error.
    std::fflush(stdout);
    const int saved = SE_DUP(kStdout);
    if (saved < 0) return;
    if (SE_DUP2(kStderr, kStdout) < 0) return;
    // Set only after both calls succeeded; until then the report goes to descriptor 1.
    g_report_fd = saved;
}

void WriteReport(const std::string& text) {
    // The writes below bypass stdio's buffer and would otherwise overtake text printed earlier.
    std::fflush(stdout);
    size_t at = 0;
    while (at < text.size()) {
        // A write may take less than it is offered, so `at` advances by what was taken. 70000
        // bytes are offered as 65536, then 4464.
        const size_t chunk = text.size() - at > kWriteChunk ? kWriteChunk : text.size() - at;
        const auto n = SE_WRITE(g_report_fd, text.data() + at, static_cast<unsigned>(chunk));
        if (n <= 0) {
#if !defined(_WIN32)
            // A signal arrived before any byte was written: the same chunk is offered again.
            if (n < 0 && errno == EINTR) continue;
#endif
            throw toolkit::Failure(toolkit::kExitOutput,
                          std::string("validate: cannot write the report to standard output: ") + std::strerror(errno));
        }
        at += static_cast<size_t>(n);
    }
}

bool ReportIsTerminal() {
#if defined(_WIN32)
    if (!_isatty(g_report_fd)) return false;
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(g_report_fd));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) return false;
    const DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return (mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal) != 0;
#else
    return isatty(g_report_fd) == 1;
#endif
}

void WriteJunit(const std::string& path, const std::string& xml) {
    // Binary mode keeps line feeds from being translated on Windows.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write " + toolkit::Quoted(path) + ": " + std::strerror(errno));
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    // Closing flushes stdio's buffer, so a full disk may show only here. The file is closed after
    // a short write too.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write " + toolkit::Quoted(path) + ": " + std::strerror(errno));
}

}  // namespace validator
