// Running one group of rules in a child process and reading how it ended.
#include "tools/validate/run/group_child.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/hex.h"
#include "support/process/child_process.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/process_end.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace validator {

namespace {

// How often the parent looks at the child and its report.
constexpr std::chrono::milliseconds kPollInterval(20);
// Windows exception codes from here up are errors (NTSTATUS severity 3).
constexpr unsigned long kFirstErrorCode = 0xC0000000ul;

#if defined(_WIN32)
// Paths are UTF-8 here as everywhere in the tool; Windows takes UTF-16.
std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.pop_back();
    return wide;
}
std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], n, nullptr, nullptr);
    text.pop_back();
    return text;
}
#endif

long long FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

// The temporary files that exist now, and the child that runs: what a
// signal that ends the tool (SIGTERM, SIGINT, SIGHUP) must not leave behind.
// Fixed storage: the handler reads it.
constexpr size_t kTempFiles = 4;
constexpr size_t kTempPathBytes = 4096;
char g_temp_files[kTempFiles][kTempPathBytes];
volatile long g_child = 0;

void Forget(const std::string& path) {
    for (char* slot : g_temp_files)
        if (path == slot) slot[0] = '\0';
}
void Remember(const std::string& path) {
    if (path.size() >= kTempPathBytes) return;
    for (char* slot : g_temp_files)
        if (slot[0] == '\0') {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
}

#if !defined(_WIN32)
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnEndingSignal(int s) {
    const pid_t child = static_cast<pid_t>(g_child);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (char* slot : g_temp_files)
        if (slot[0] != '\0') unlink(slot);
    signal(s, SIG_DFL);
    raise(s);
}

void CleanUpOnEndingSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int s : kEndingSignals) {
        struct sigaction action {};
        action.sa_handler = &OnEndingSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        struct sigaction previous {};
        // A signal the tool was started to ignore stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}
#endif

// Tells when the report has been still for too long.
struct Stillness {
    Stillness(const std::string& path, int timeout_s) : path(path), timeout(std::chrono::seconds(timeout_s)) {}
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
    long long last_size = -2;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

}  // namespace

ChildEnd RunGroupChild(const std::vector<std::string>& args, const std::string& report_path,
                       const std::string& output_path, int rule_timeout_s) {
    seprocess::Streams streams;  // what a module prints must not mix with the report
    std::vector<std::string> environment;
    const std::vector<std::string>& child_args = args;
    streams.output = output_path;
#if !defined(_WIN32)
    CleanUpOnEndingSignals();
    // The sanitizer is told to leave fatal signals alone: the parent reads
    // the signal from the child's end.
    bool have_asan = false;
    const std::string kAsanOptions = "ASAN_OPTIONS=";
    const char* kQuiet = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
    for (std::string s : seprocess::Environment()) {
        if (s.compare(0, kAsanOptions.size(), kAsanOptions) == 0) {
            have_asan = true;
            s += std::string(s.size() > kAsanOptions.size() ? ":" : "") + kQuiet;
        }
        environment.push_back(s);
    }
    if (!have_asan) environment.push_back(kAsanOptions + kQuiet);
#endif
    seprocess::Child child;
    const seprocess::StartError error = child.Start(child_args, streams, environment);
    if (error.failed && error.stream)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write the temporary file " + toolkit::Quoted(output_path));
    if (error.failed) throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot start " + toolkit::Quoted(args[0]) + ": " + error.reason);

    g_child = static_cast<long>(child.id());
    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    while (!child.Wait(kPollInterval)) {
        if (still.Expired()) {
            end.timed_out = true;
            child.Kill();
            break;
        }
    }
    g_child = 0;
    end.signalled = child.end().signalled;
    end.signal = child.end().signal;
    end.exit_code = child.end().code;
    return end;
}

std::string EndText(const ChildEnd& end) {
    if (end.signalled) {
        const std::string number = "signal " + std::to_string(end.signal);
        const char* name = toolkit::SignalName(end.signal);
        return name == nullptr ? number : std::string(name) + " (" + number + ")";
    }
    const unsigned long code = end.exit_code;
    if (code <= UINT32_MAX) {
        const std::string hex = standin::HexWord(static_cast<uint32_t>(code));
        if (const char* name = toolkit::ExceptionCodeName(static_cast<uint32_t>(code)))
            return "exception " + hex + " (" + name + ")";
        if (code >= kFirstErrorCode) return "exception " + hex;
    }
    return "exit code " + std::to_string(code) + " before its report was complete";
}

std::string SelfPath() {
#if defined(_WIN32)
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    path[n < sizeof path / sizeof path[0] ? n : 0] = L'\0';
    return Utf8(path);
#else
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("sem-host");
#endif
}

std::string TempFilePath() {
#if defined(_WIN32)
    wchar_t dir[MAX_PATH + 1], path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"shv", 0, path) == 0)
        throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot create a temporary file in the temporary folder");
    Remember(Utf8(path));
    return Utf8(path);
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw toolkit::Failure(toolkit::kExitOutput,
                      "validate: cannot create a temporary file " + toolkit::Quoted(pattern) + ": " + std::strerror(errno));
    close(fd);
    Remember(buffer.data());
    return buffer.data();
#endif
}

void RemoveTempFile(const std::string& path) {
    Forget(path);
#if defined(_WIN32)
    DeleteFileW(Wide(path).c_str());
#else
    unlink(path.c_str());
#endif
}

TempFiles::~TempFiles() {
    for (const std::string& path : paths) RemoveTempFile(path);
}

}  // namespace validator
