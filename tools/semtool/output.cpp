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

int g_out = 1;  // the tool's stdout descriptor
char g_buffer[64 * 1024];
size_t g_used = 0;

// Writes [data, data + size); false with errno set on failure.
bool WriteAll(const char* data, size_t size) noexcept {
    while (size > 0) {
#if defined(_WIN32)
        const int n = _write(g_out, data, static_cast<unsigned>(size > (1u << 30) ? (1u << 30) : size));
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

std::string QuotedCut(const std::string& text, size_t limit) {
    std::string out = "'";
    const size_t shown = text.size() > limit ? limit : text.size();
    for (size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (shown < text.size()) out += "...' (" + std::to_string(text.size()) + " bytes)";
    else out += "'";
    return out;
}

void ClaimStdout() {
    static bool claimed = false;
    if (claimed) return;
    claimed = true;
    std::fflush(stdout);
#if defined(_WIN32)
    const int own = _dup(1);
    _dup2(2, 1);
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
#else
    const int own = fcntl(1, F_DUPFD_CLOEXEC, 3);
    dup2(2, 1);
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
