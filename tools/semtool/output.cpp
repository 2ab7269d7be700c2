#include "tools/semtool/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/semtool/failure.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace semtool {

namespace {

// The standard descriptors.
constexpr int kStdout = 1;
constexpr int kStderr = 2;

int g_out = kStdout;  // the tool's stdout descriptor
char g_buffer[kStdoutBuffer];
size_t g_used = 0;

#if defined(_WIN32)
// _write takes an unsigned count: at most this much at a time.
constexpr size_t kMaxWrite = size_t{1} << 30;
#endif

// Writes [data, data + size); false with errno set on failure.
bool WriteAll(const char* data, size_t size) noexcept {
    while (size > 0) {
#if defined(_WIN32)
        const int n = _write(g_out, data, static_cast<unsigned>(size > kMaxWrite ? kMaxWrite : size));
#else
        const ssize_t n = write(g_out, data, size);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void WriteFailed() {
    throw Failure(kExitOutput, std::string("cannot write to stdout: ") + std::strerror(errno));
}

}  // namespace

void ClaimStdout() {
    static bool claimed = false;
    if (claimed) return;
    claimed = true;
    std::fflush(stdout);
#if defined(_WIN32)
    const int own = _dup(kStdout);
    _dup2(kStderr, kStdout);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
    const int own = fcntl(kStdout, F_DUPFD_CLOEXEC, kStderr + 1);  // above the standard three
    dup2(kStderr, kStdout);
#endif
    g_out = own;  // -1 when there was no stdout: every write fails
}

void AppendStdout(const std::string& text) {
    if (g_used + text.size() > sizeof g_buffer) FlushStdout();
    if (text.size() > sizeof g_buffer) {
        if (!WriteAll(text.data(), text.size())) WriteFailed();
        return;
    }
    std::memcpy(g_buffer + g_used, text.data(), text.size());
    g_used += text.size();
}

void FlushStdout() {
    std::fflush(stdout);  // what the tool wrote through stdio before it claimed stdout
    const size_t used = g_used;
    g_used = 0;
    if (!WriteAll(g_buffer, used)) WriteFailed();
}

void WriteStdout(const std::string& text) {
    AppendStdout(text);
    FlushStdout();
}

void FlushStdoutForExit() noexcept {
    const size_t used = g_used;
    g_used = 0;
    WriteAll(g_buffer, used);
}

}  // namespace semtool
