/*
 * Runs a child process to its end and puts that end into words. RunChildProcess starts the child
 * with its output sent to a file, then polls it while watching the size of a second file, the
 * report; a report that stays the same size for the given seconds gets the child killed. EndText
 * words the resulting ChildEnd. The other functions find the running program's path, create an
 * empty temporary file and read a file back. Failures to start the child or create the file are
 * thrown as Failure with kExitOutput.
 */
#include "tools/validate/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/semtool/failure.h"
#include "support/process/child_process.h"
#include "tools/validate/validate.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace semtool::validate {

namespace {

// Gives -1 when the file cannot be queried, which Stillness treats as one more size, so a report
// that never appears also runs into the timeout.
long long FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // Windows hands the size over in two 32-bit halves; the high one is widened before the shift,
    // so a high half of 1 and a low half of 5 give 4294967301.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

// Tells when the report has been still for too long.
struct Stillness {
    Stillness(const std::string& path, int timeout_s) : path(path), timeout(std::chrono::seconds(timeout_s)) {}
    // Has to be called repeatedly: the clock restarts at the poll that sees a new size, not at the
    // moment of the write. Growing and shrinking both count as a change, while a rewrite to the
    // same length does not.
    bool Expired() {
        const auto now = std::chrono::steady_clock::now();
        const long long size = FileSize(path);
        if (size != last_size) {
            last_size = size;
            since = now;
        }
        return now - since >= timeout;
    }
    std::string path;
    std::chrono::steady_clock::duration timeout;
    // No result of FileSize equals -2, so the first poll always counts as a change and starts the
    // full timeout from there, even for a missing file (-1).
    long long last_size = -2;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

#if defined(_WIN32)
// The tool's own paths come in the ANSI code page; the process module takes UTF-8.
std::string Utf8FromAnsi(const std::string& text) {
    // A length of -1 makes both conversions include the terminating null in their counts. If
    // either sizing call fails, the text is returned unconverted.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return text;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return text;
    std::string utf8(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], m, nullptr, nullptr);
    // Drops the converted terminator, which would otherwise stay in the string as a real
    // character.
    utf8.pop_back();
    return utf8;
}
#endif

}  // namespace

ChildEnd RunChildProcess(const std::vector<std::string>& args, const std::string& report_path,
                         const std::string& output_path, int rule_timeout_s) {
    seprocess::Streams streams;  // what a module prints must not mix with the report
    std::vector<std::string> environment;
#if defined(_WIN32)
    std::vector<std::string> child_args;
    for (const std::string& a : args) child_args.push_back(Utf8FromAnsi(a));
    streams.output = Utf8FromAnsi(output_path);
#else
    const std::vector<std::string>& child_args = args;
    streams.output = output_path;
    // The sanitizer is told to leave fatal signals alone: the parent reads
    // the signal from the child's end.
    bool have_asan = false;
    // These are appended after the user's own options because the sanitizer lets a later setting
    // override an earlier one.
    const char* kQuiet = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
    for (std::string s : seprocess::Environment()) {
        // 13 is the length of "ASAN_OPTIONS=". A longer entry already has a value and needs a
        // colon before the addition: "ASAN_OPTIONS=verbosity=1" becomes
        // "ASAN_OPTIONS=verbosity=1:handle_segv=0:" and so on. The loop variable is a copy, so
        // this process's own environment stays as it is.
        if (s.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            have_asan = true;
            s += std::string(s.size() > 13 ? ":" : "") + kQuiet;
        }
        environment.push_back(s);
    }
    if (!have_asan) environment.push_back(std::string("ASAN_OPTIONS=") + kQuiet);
#endif
    seprocess::Child child;
    const seprocess::StartError error = child.Start(child_args, streams, environment);
    // The stream case is tested first, since it also sets failed and would otherwise be reported
    // as a program that cannot start.
    if (error.failed && error.stream)
        throw Failure(kExitOutput, "validate: cannot write the temporary file " + Quoted(output_path));
    if (error.failed) throw Failure(kExitOutput, "validate: cannot start " + Quoted(args[0]) + ": " + error.reason);

    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    // Each wait lasts up to 20 ms, which is also about how late a timeout can be noticed. A child
    // that ends within the wait leaves the loop without a timeout check.
    while (!child.Wait(std::chrono::milliseconds(20))) {
        if (still.Expired()) {
            end.timed_out = true;
            child.Kill();
            break;
        }
    }
    // Read after a kill as well, so a caller has to look at timed_out before taking the signal or
    // exit code for the child's own doing.
    end.signalled = child.end().signalled;
    end.signal = child.end().signal;
    end.exit_code = child.end().code;
    return end;
}

// Meant for a child that stopped before finishing its report: even exit code 0 is worded as an
// early end.
std::string EndText(const ChildEnd& end) {
    if (end.signalled) {
        const int s = end.signal;
#if !defined(_WIN32)
        switch (s) {
            case SIGSEGV: return "SIGSEGV (signal 11)";
            // The number is taken from the value because SIGBUS differs between systems (7 on
            // Linux x86, 10 on macOS), unlike the signals with their number written out.
            case SIGBUS: return "SIGBUS (signal " + std::to_string(s) + ")";
            case SIGFPE: return "SIGFPE (signal 8)";
            case SIGILL: return "SIGILL (signal 4)";
            case SIGABRT: return "SIGABRT (signal 6)";
            case SIGTRAP: return "SIGTRAP (signal 5)";
            case SIGKILL: return "SIGKILL (signal 9)";
            default: break;
        }
#endif
        return "signal " + std::to_string(s);
    }
    const unsigned long code = end.exit_code;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    // Windows reports an unhandled exception as the exit code. The named codes come first; any
    // other from 0xC0000000 up is shown in hex alone, and lower ones as plain exit codes. The
    // breakpoint code lies below that limit, so it needs its own case.
    switch (code) {
        case 0xC0000005ul: return std::string("exception ") + hex + " (access violation)";
        case 0xC00000FDul: return std::string("exception ") + hex + " (stack overflow)";
        case 0xC0000094ul: return std::string("exception ") + hex + " (integer division by zero)";
        case 0xC000001Dul: return std::string("exception ") + hex + " (illegal instruction)";
        case 0xC0000409ul: return std::string("exception ") + hex + " (fail-fast)";
        case 0x80000003ul: return std::string("exception ") + hex + " (breakpoint)";
        default: break;
    }
    if (code >= 0xC0000000ul) return std::string("exception ") + hex;
    return "exit code " + std::to_string(code) + " before its report was complete";
}

std::string SelfPath() {
#if defined(_WIN32)
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
#else
    char path[4096];
    // readlink writes no terminating null, so the string is built from the returned length. Where
    // the link cannot be read, the bare program name is returned.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("sem-host");
#endif
}

// The file exists and is empty on return, which reserves the name; removing it is left to the
// caller.
std::string TempFilePath() {
#if defined(_WIN32)
    char dir[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "shv", 0, path) == 0)
        throw Failure(kExitOutput, "validate: cannot create a temporary file in the temporary folder");
    return path;
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw Failure(kExitOutput,
                      "validate: cannot create a temporary file " + Quoted(pattern) + ": " + std::strerror(errno));
    close(fd);
    return buffer.data();
#endif
}

// A file that cannot be opened gives the same empty string as an empty one. Binary mode keeps the
// bytes as written, carriage returns included.
std::string ReadWholeFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace semtool::validate
