#include "tools/toolkit/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/toolkit/failure.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace toolkit {

namespace {

// The standard descriptors.
constexpr int kStdout = 1;
constexpr int kStderr = 2;

int g_out = kStdout;  // the tool's stdout descriptor
#if !defined(_WIN32)
bool g_stdout_closed = false;  // the tool started without a stdout
#endif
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

void KeepStandardDescriptors() {
    static bool kept = false;
    if (kept) return;
    kept = true;
#if !defined(_WIN32)
    for (int fd = 0; fd <= kStderr; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is this one: /dev/null takes its place.
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) close(null_fd);
        if (fd == kStdout) {
            g_stdout_closed = true;
            g_out = -1;
        }
    }
#endif
}

void ClaimStdout() {
    static bool claimed = false;
    if (claimed) return;
    claimed = true;
    KeepStandardDescriptors();
    std::fflush(stdout);
#if defined(_WIN32)
    const int own = _dup(kStdout);
    if (_dup2(kStderr, kStdout) != 0) {
        // No stderr to send the module's prints to: they go nowhere.
        const int null_fd = _open("NUL", _O_WRONLY);
        if (null_fd >= 0) {
            _dup2(null_fd, kStdout);
            _close(null_fd);
        }
    }
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
    const int own = g_stdout_closed ? -1 : fcntl(kStdout, F_DUPFD_CLOEXEC, kStderr + 1);  // above the standard three
    if (dup2(kStderr, kStdout) < 0) {
        // No stderr to send the module's prints to: they go nowhere, never
        // into the tool's output.
        const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd < 0 || dup2(null_fd, kStdout) < 0) close(kStdout);
        if (null_fd >= 0) close(null_fd);
    }
#endif
    g_out = own;  // -1 when there was no stdout: every write fails
}

void AppendStdout(const std::string& text) { AppendStdout(text.data(), text.size()); }

void AppendStdout(const char* text, size_t size) {
    if (g_used + size > sizeof g_buffer) FlushStdout();
    if (size > sizeof g_buffer) {
        if (!WriteAll(text, size)) WriteFailed();
        return;
    }
    std::memcpy(g_buffer + g_used, text, size);
    g_used += size;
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

}  // namespace toolkit
