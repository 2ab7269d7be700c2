/*
 * Starts a child process with its standard streams tied to files, waits for it with or without a
 * time limit, and kills it. Windows goes through CreateProcessW, with the arguments quoted into
 * one command line and the texts turned into UTF-16; other systems go through posix_spawn with the
 * arguments as they are. Start sets running_ and the handle or pid, and the waits store how the
 * child ended in end_ and clear running_. Start overwrites that state, so an earlier child must be
 * waited for or killed first.
 */
#include "support/process/child_process.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <stdexcept>

#include "support/text/utf16.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// POSIX leaves it to the program to declare environ.
extern char** environ;
#endif

namespace seprocess {

// Quotes one argument so that the usual Windows command line parsing gives it back unchanged.
// Backslashes are special there only in front of a quote, which is why they are counted in runs.
std::string QuoteArgument(const std::string& arg) {
    // An empty argument must become a pair of quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == '\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // These backslashes come before the closing quote, so they are doubled to keep it a
            // delimiter: an argument ending in one backslash ends in two, then the quote.
            out.append(backslashes * 2, '\\');
            break;
        }
        // Before a quote, n backslashes become 2n + 1: one becomes three, which parse as one
        // backslash and a literal quote. Before any other character they stay as they are.
        out.append(arg[i] == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += arg[i];
    }
    return out + "\"";
}

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + QuoteArgument(a);
    return line;
}

// A child still running does not outlive its object; Kill also waits for its end.
Child::~Child() {
    if (running_) Kill();
}

#if defined(_WIN32)
namespace {

StartError Refused(bool stream, const std::string& file, const std::string& reason) {
    StartError e;
    e.failed = true;
    e.stream = stream;
    e.file = file;
    e.reason = reason;
    return e;
}

// Must run before any other system call that could replace the last error, which is why Start
// builds the error before it closes handles.
StartError WindowsError(bool stream, const std::string& file) {
    return Refused(stream, file, "Windows error " + std::to_string(GetLastError()));
}

// `text` as UTF-16 in *wide, or false with the reason in *why.
bool Wide(const std::string& what, const std::string& text, std::wstring* wide, std::string* why) {
    std::string invalid;
    if (setext::Utf8ToWide(text, wide, &invalid)) return true;
    *why = what + " is not valid UTF-8: " + invalid;
    return false;
}

}  // namespace

std::vector<std::string> Environment() {
    std::vector<std::string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return entries;
    std::string invalid;
    // The block is a run of null-terminated strings ended by an empty one, so each step passes the
    // text and its null.
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
        std::string entry;
        if (!setext::WideToUtf8(e, &entry, &invalid)) {
            const size_t number = entries.size();
            // The block is freed before the throw, which would skip the call below the loop.
            FreeEnvironmentStringsW(block);
            throw std::runtime_error("the environment's entry " + std::to_string(number) +
                                     " is not valid UTF-16: " + invalid);
        }
        entries.push_back(entry);
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

StartError Child::Start(const std::vector<std::string>& args, const Streams& streams,
                        const std::vector<std::string>& environment) {
    // Every text as UTF-16 first: one that is not UTF-8 starts nothing.
    std::string why;
    std::wstring input_path, output_path, error_path, program, line, block;
    if (!Wide("the name", streams.input, &input_path, &why)) return Refused(true, streams.input, why);
    if (!Wide("the name", streams.output, &output_path, &why)) return Refused(true, streams.output, why);
    if (!Wide("the name", streams.error, &error_path, &why)) return Refused(true, streams.error, why);
    if (!Wide("the name", args.at(0), &program, &why) || !Wide("the command line", CommandLine(args), &line, &why))
        return Refused(false, args.at(0), why);
    for (const std::string& e : environment) {
        std::wstring entry;
        if (!Wide("an environment entry", e, &entry, &why)) return Refused(false, args.at(0), why);
        block += entry + L'\0';
    }
    // A second null in a row ends the environment block. When environment is empty the block is
    // not passed, and the child inherits this process's variables.
    block += L'\0';

    // TRUE makes the handles opened with it inheritable; CreateProcessW below must also be told to
    // inherit.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE input = nullptr;
    if (!streams.input.empty()) {
        input = CreateFileW(input_path.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (input == INVALID_HANDLE_VALUE) return WindowsError(true, streams.input);
    }
    auto open_output = [&](const std::wstring& path) {
        return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE output = open_output(output_path);
    if (output == INVALID_HANDLE_VALUE) {
        const StartError e = WindowsError(true, streams.output);
        if (input != nullptr) CloseHandle(input);
        return e;
    }
    // Without an error file both streams share one handle, and so one file position. It must then
    // be closed only once.
    HANDLE error = output;
    if (!streams.error.empty()) {
        error = open_output(error_path);
        if (error == INVALID_HANDLE_VALUE) {
            const StartError e = WindowsError(true, streams.error);
            if (input != nullptr) CloseHandle(input);
            CloseHandle(output);
            return e;
        }
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info;
    const bool started =
        CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE,
                       environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                       environment.empty() ? nullptr : &block[0], nullptr, &startup, &info) != 0;
    const StartError e = started ? StartError{} : WindowsError(false, args.at(0));
    // The child holds its own copies; keeping these open would keep the files in use here.
    if (input != nullptr) CloseHandle(input);
    if (error != output) CloseHandle(error);
    CloseHandle(output);
    if (!started) return e;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    running_ = true;
    end_ = End{};
    return e;
}

// Returns false only when the time runs out. A negative timeout becomes 0, a single look at the
// child.
bool Child::Wait(std::chrono::milliseconds timeout) {
    if (!running_) return true;
    const DWORD ms = timeout.count() < 0 ? 0 : static_cast<DWORD>(timeout.count());
    if (WaitForSingleObject(process_, ms) == WAIT_TIMEOUT) return false;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    running_ = false;
    end_.code = code;
    return true;
}

// INFINITE survives the trip through milliseconds and the cast back to DWORD, so this wait has no
// limit.
void Child::Wait() { Wait(std::chrono::milliseconds(INFINITE)); }

void Child::Kill() {
    if (!running_) return;
    // Termination is only requested here; the wait that follows sees it through. The 1 becomes the
    // exit code.
    TerminateProcess(process_, 1);
    Wait();
}

unsigned long Child::id() const { return running_ ? GetProcessId(static_cast<HANDLE>(process_)) : 0; }

#else

std::vector<std::string> Environment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.push_back(*e);
    return entries;
}

StartError Child::Start(const std::vector<std::string>& args, const Streams& streams,
                        const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    // argv and envp borrow the strings' own buffers, so args and environment must stay unchanged
    // until posix_spawn returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, streams.input.empty() ? "/dev/null" : streams.input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added, so descriptor 1 already leads to the output file when it
    // is copied to 2.
    if (streams.error.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, streams.error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes the path as given, without searching PATH, and returns its error number
    // instead of setting errno.
    const int rc = posix_spawn(&pid, args.at(0).c_str(), &actions, nullptr, argv.data(),
                               environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    StartError e;
    if (rc != 0) {
        e.failed = true;
        e.file = args[0];
        e.reason = std::strerror(rc);
        return e;
    }
    pid_ = pid;
    running_ = true;
    end_ = End{};
    return e;
}

namespace {
// False means the child still runs, which only WNOHANG can yield. An exit with 3 sets code to 3; a
// death by SIGKILL sets signalled, and signal to 9.
bool Reaped(pid_t pid, int options, End* end) {
    int status = 0;
    pid_t got;
    do got = waitpid(pid, &status, options);
    while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    if (got == pid && WIFSIGNALED(status)) {
        end->signalled = true;
        end->signal = WTERMSIG(status);
    } else if (got == pid && WIFEXITED(status)) {
        end->code = static_cast<unsigned long>(WEXITSTATUS(status));
    }
    return true;  // ended, or no longer ours to wait for
}
}  // namespace

// Looks at the child about every 2 ms (2000000 ns). The look comes before the deadline test, so a
// timeout of 0 still notices a child that has ended.
bool Child::Wait(std::chrono::milliseconds timeout) {
    if (!running_) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Reaped(pid_, WNOHANG, &end_)) {
            running_ = false;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
}

void Child::Wait() {
    if (!running_) return;
    Reaped(pid_, 0, &end_);
    running_ = false;
}

void Child::Kill() {
    if (!running_) return;
    // SIGKILL cannot be caught or ignored, so the unlimited wait that follows can collect the
    // child.
    kill(pid_, SIGKILL);
    Wait();
}

unsigned long Child::id() const { return running_ ? static_cast<unsigned long>(pid_) : 0; }

#endif

}  // namespace seprocess
