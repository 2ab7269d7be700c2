// Running one group of rules in a child process and reading how it ended.
#include "tools/validate/group_child.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/hex.h"
#include "support/process/child_process.h"
#include "tools/semtool/exit_codes.h"
#include "tools/semtool/failure.h"
#include "tools/semtool/process_end.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace semtool::validate {

namespace {

// How often the parent looks at the child and its report.
constexpr std::chrono::milliseconds kPollInterval(20);
// Windows exception codes from here up are errors (NTSTATUS severity 3).
constexpr unsigned long kFirstErrorCode = 0xC0000000ul;

// Gives -1 for a file that cannot be looked at, so a missing report counts as one more size that
// can stay the same.
long long FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The size comes in two 32-bit halves. The high one is widened first, because a 32-bit value
    // cannot be shifted by 32. High 1 and low 0 give 4294967296.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

// Tells when the report has been still for too long.
struct Stillness {
    Stillness(const std::string& path, int timeout_s) : path(path), timeout(std::chrono::seconds(timeout_s)) {}
    // Called once per poll. A change in size restarts the clock, so the limit holds for the time
    // since the last change and not for the whole run. With a limit of 10 s, a report that grows
    // at 9 s and then stays still expires at 19 s. A limit of 0 expires on the first call.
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
    // Differs from every result of FileSize, -1 included, so the first call of Expired takes the
    // size as new and starts the clock there.
    long long last_size = -2;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

#if defined(_WIN32)
// The tool's own paths come in the ANSI code page; the process module takes UTF-8.
std::string Utf8FromAnsi(const std::string& text) {
    // A length of -1 makes both conversions count the closing null: "a.dll" needs 6 wide
    // characters. That null ends up inside the string, and pop_back drops it. Text that cannot be
    // converted is returned as it came.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return text;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return text;
    std::string utf8(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], m, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}
#endif

}  // namespace

// Polls the child until it ends or its report has been still for rule_timeout_s. The report is
// only measured here, and the caller reads it afterwards. args[0] is the program, so args must not
// be empty.
ChildEnd RunGroupChild(const std::vector<std::string>& args, const std::string& report_path,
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
    const std::string kAsanOptions = "ASAN_OPTIONS=";
    const char* kQuiet = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
    for (std::string s : seprocess::Environment()) {
        if (s.compare(0, kAsanOptions.size(), kAsanOptions) == 0) {
            have_asan = true;
            // The sanitizer lets a later option win over an earlier one, so these go behind what
            // the user has set. The colon is needed only after existing options: "verbosity=1"
            // becomes "verbosity=1:handle_segv=0" and so on.
            s += std::string(s.size() > kAsanOptions.size() ? ":" : "") + kQuiet;
        }
        environment.push_back(s);
    }
    if (!have_asan) environment.push_back(kAsanOptions + kQuiet);
#endif
    seprocess::Child child;
    const seprocess::StartError error = child.Start(child_args, streams, environment);
    if (error.failed && error.stream)
        throw Failure(kExitOutput, "validate: cannot write the temporary file " + Quoted(output_path));
    if (error.failed) throw Failure(kExitOutput, "validate: cannot start " + Quoted(args[0]) + ": " + error.reason);

    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    while (!child.Wait(kPollInterval)) {
        if (still.Expired()) {
            end.timed_out = true;
            child.Kill();
            break;
        }
    }
    // Both ways out of the loop come here. After a timeout the signal or code may stem from the
    // kill, so a caller has to look at timed_out first, as CulpritVerdict does.
    end.signalled = child.end().signalled;
    end.signal = child.end().signal;
    end.exit_code = child.end().code;
    return end;
}

std::string EndText(const ChildEnd& end) {
    if (end.signalled) {
        const std::string number = "signal " + std::to_string(end.signal);
        const char* name = SignalName(end.signal);
        return name == nullptr ? number : std::string(name) + " (" + number + ")";
    }
    const unsigned long code = end.exit_code;
    // unsigned long has 64 bits on 64-bit Linux, so this check keeps the casts below from cutting
    // the code short. A small code without an exception name, such as 3, falls through to the last
    // line.
    if (code <= UINT32_MAX) {
        const std::string hex = sehost::HexWord(static_cast<uint32_t>(code));
        if (const char* name = ExceptionCodeName(static_cast<uint32_t>(code)))
            return "exception " + hex + " (" + name + ")";
        if (code >= kFirstErrorCode) return "exception " + hex;
    }
    return "exit code " + std::to_string(code) + " before its report was complete";
}

std::string SelfPath() {
#if defined(_WIN32)
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, n);
#else
    char path[4096];
    // readlink writes no closing null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("sem-host");
#endif
}

std::string TempFilePath() {
#if defined(_WIN32)
    char dir[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "shv", 0, path) == 0)
        throw Failure(kExitOutput, "validate: cannot create a temporary file in the temporary folder");
    return path;
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemp replaces the X's in place, hence the writable copy with its own null. The file
    // exists from here on, and the caller has to remove it.
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw Failure(kExitOutput,
                      "validate: cannot create a temporary file " + Quoted(pattern) + ": " + std::strerror(errno));
    close(fd);
    return buffer.data();
#endif
}

// A file that cannot be opened reads as empty. For a report that means no verdicts, and RunGroup
// then blames the first rule of the batch.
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
