#include "tools/validate/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/failure.h"
#include "tools/validate/validate.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace semhost {

namespace {

long long FileSize(const std::string& path) {
#if defined(_WIN32)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
#else
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
#endif
}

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

#if defined(_WIN32)
std::string QuoteArg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
#endif

}  // namespace

#if defined(_WIN32)
ChildEnd RunChildProcess(const std::vector<std::string>& args, const std::string& report_path,
                         const std::string& output_path, int rule_timeout_s) {
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + QuoteArg(a);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        throw Failure(kExitReportOutput, "validate: cannot write the temporary file " + Quoted(output_path));
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = output;  // what a module prints must not mix with the report
    si.hStdError = output;
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(args[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(output);
        throw Failure(kExitReportOutput,
                      "validate: cannot start " + Quoted(args[0]) + ": Windows error " + std::to_string(GetLastError()));
    }
    CloseHandle(output);
    CloseHandle(pi.hThread);
    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
        if (still.Expired()) {
            end.timed_out = true;
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, INFINITE);
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    end.exit_code = code;
    return end;
}
#else
ChildEnd RunChildProcess(const std::vector<std::string>& args, const std::string& report_path,
                         const std::string& output_path, int rule_timeout_s) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment, with the sanitizer told to leave fatal signals alone:
    // the parent reads the signal from the child's end.
    std::vector<std::string> env_strings;
    bool have_asan = false;
    const char* kQuiet = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
    for (char** e = environ; *e != nullptr; ++e) {
        std::string s = *e;
        if (s.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            have_asan = true;
            s += std::string(s.size() > 13 ? ":" : "") + kQuiet;
        }
        env_strings.push_back(s);
    }
    if (!have_asan) env_strings.push_back(std::string("ASAN_OPTIONS=") + kQuiet);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(&s[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What a module prints must not mix with the report.
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw Failure(kExitReportOutput, "validate: cannot start " + Quoted(args[0]) + ": " + std::strerror(rc));

    ChildEnd end;
    Stillness still(report_path, rule_timeout_s);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) break;
        if (still.Expired()) {
            end.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
    if (WIFSIGNALED(status)) {
        end.signalled = true;
        end.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        end.exit_code = static_cast<unsigned long>(WEXITSTATUS(status));
    }
    return end;
}
#endif

std::string EndText(const ChildEnd& end) {
    if (end.signalled) {
        const int s = end.signal;
#if !defined(_WIN32)
        switch (s) {
            case SIGSEGV: return "SIGSEGV (signal 11)";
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
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("sem-host");
#endif
}

std::string TempFilePath() {
#if defined(_WIN32)
    char dir[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "shv", 0, path) == 0)
        throw Failure(kExitReportOutput, "validate: cannot create a temporary file in the temporary folder");
    return path;
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw Failure(kExitReportOutput,
                      "validate: cannot create a temporary file " + Quoted(pattern) + ": " + std::strerror(errno));
    close(fd);
    return buffer.data();
#endif
}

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

}  // namespace semhost
