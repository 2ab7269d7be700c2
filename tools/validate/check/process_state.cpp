/*
 * Takes a snapshot of process-wide and thread state (working directory, umask, locale, signal
 * mask, environment), lists what differs between two snapshots, and puts one back.
 * ReadProcessState fills a ProcessState, ProcessStateChanges compares two as text, and
 * RestoreProcessState applies one, reading the present state to find variables added since. The
 * thread's parts, on POSIX systems, are those of the calling thread, so snapshot and restore
 * belong on the same thread.
 */
#include "tools/validate/check/process_state.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/validate/check/format.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;
#endif

namespace validator {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The full strings are compared; only the text is cut to what Fmt holds, so a change far into a
// long value is still reported though its place may not show.
void Compare(const char* what, const std::string& a, const std::string& b, std::vector<std::string>& out) {
    if (a != b) out.push_back(Fmt("%s %s -> %s", what, Quoted(a).c_str(), Quoted(b).c_str()));
}

#if !defined(_WIN32)
// Gives the mask as text for messages and fills `blocked` with the numbers, which the restore
// needs.
std::string SignalMask(const sigset_t& set, std::vector<int>& blocked) {
    std::string s;
    for (int sig = 1; sig < NSIG; ++sig) {
        // sigismember answers -1 for a number that is no valid signal, so only 1 counts as
        // blocked.
        if (sigismember(&set, sig) != 1) continue;
        blocked.push_back(sig);
        // Real-time signals have no abbreviation and give null; they are written by number, such
        // as "signal 40".
        const char* name = sigabbrev_np(sig);
        s += (s.empty() ? "" : " ") + (name != nullptr ? "SIG" + std::string(name) : Fmt("signal %d", sig));
    }
    return s.empty() ? "none" : s;
}
#endif

}  // namespace

ProcessState ReadProcessState() {
    ProcessState s;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    s.locale = locale != nullptr ? locale : "";
#if defined(_WIN32)
    char dir[MAX_PATH * 4];
    // When the buffer is too small the call returns the size it needs, so n must also be below the
    // buffer's size.
    const DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
    s.directory = n > 0 && n < sizeof dir ? std::string(dir, n) : "";
    const int mask = _umask(0);
    _umask(mask);
    s.umask = Fmt("%04o", static_cast<unsigned>(mask));
    if (char* block = GetEnvironmentStringsA()) {
        // The block is a row of strings, each ended by a zero, with an empty string after the
        // last.
        for (const char* v = block; *v != '\0'; v += std::strlen(v) + 1) {
            const char* eq = std::strchr(v + 1, '=');  // "=C:=C:\..." names begin with '='
            if (eq != nullptr) s.environment[std::string(v, static_cast<size_t>(eq - v))] = eq + 1;
        }
        FreeEnvironmentStringsA(block);
    }
#else
    char dir[4096];
    s.directory = getcwd(dir, sizeof dir) != nullptr ? dir : "(not readable)";
    // umask can only be read by setting it, so it is 0 for a moment and then put back. It belongs
    // to the whole process: a file another thread creates in between gets unmasked permissions.
    const mode_t mask = umask(0);
    umask(mask);
    s.umask = Fmt("%04o", static_cast<unsigned>(mask));
    s.thread_locale = uselocale(static_cast<locale_t>(0)) == LC_GLOBAL_LOCALE ? "the process's" : "one of its own";
    sigset_t set;
    sigemptyset(&set);
    // With a null new set the first argument is ignored, and the call only reads the mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    s.signal_mask = SignalMask(set, s.blocked);
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
        const char* eq = std::strchr(*v, '=');
        if (eq != nullptr) s.environment[std::string(*v, static_cast<size_t>(eq - *v))] = eq + 1;
        else s.environment[*v] = "";
    }
#endif
    return s;
}

// `a` is the earlier state and `b` the later: messages read "a -> b", and a variable only in `b`
// is one that was set.
std::vector<std::string> ProcessStateChanges(const ProcessState& a, const ProcessState& b) {
    std::vector<std::string> out;
    Compare("the working directory", a.directory, b.directory, out);
    Compare("the file mode mask (umask)", a.umask, b.umask, out);
    Compare("the locale (setlocale)", a.locale, b.locale, out);
    Compare("the thread's locale (uselocale)", a.thread_locale, b.thread_locale, out);
    // On Windows ReadProcessState fills in neither the thread's locale nor the signal mask, so
    // these two yield nothing there.
    Compare("the thread's signal mask (blocked)", a.signal_mask, b.signal_mask, out);
    for (const auto& [name, value] : a.environment) {
        const auto it = b.environment.find(name);
        if (it == b.environment.end())
            out.push_back(Fmt("the environment variable %s removed (was %s)", name.c_str(), Quoted(value).c_str()));
        else Compare(("the environment variable " + name).c_str(), value, it->second, out);
    }
    for (const auto& [name, value] : b.environment)
        if (!a.environment.count(name))
            out.push_back(Fmt("the environment variable %s set to %s", name.c_str(), Quoted(value).c_str()));
    return out;
}

void RestoreProcessState(const ProcessState& s) {
    std::setlocale(LC_ALL, s.locale.c_str());
    // Read before the environment is touched: the loops below walk these copies, not the live
    // environment they change.
    const ProcessState now = ReadProcessState();
#if defined(_WIN32)
    SetCurrentDirectoryA(s.directory.c_str());
    _umask(static_cast<int>(std::strtol(s.umask.c_str(), nullptr, 8)));
    // On Windows an empty value removes the variable.
    for (const auto& [name, value] : now.environment)
        if (!s.environment.count(name)) _putenv_s(name.c_str(), "");
    for (const auto& [name, value] : s.environment) _putenv_s(name.c_str(), value.c_str());
#else
    if (chdir(s.directory.c_str()) != 0) {
        // The directory is gone: nothing to put back.
    }
    // The mask was stored as octal text, hence base 8: "0022" becomes 18, the mode 022.
    umask(static_cast<mode_t>(std::strtol(s.umask.c_str(), nullptr, 8)));
    // The snapshot holds only a description of the thread's locale, no handle, so the thread is
    // put on the global one, set above.
    uselocale(LC_GLOBAL_LOCALE);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : s.blocked) sigaddset(&set, sig);
    // SIG_SETMASK replaces the whole mask, so signals blocked since the snapshot are unblocked
    // too; SIG_BLOCK would only add.
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
    for (const auto& [name, value] : now.environment)
        if (!s.environment.count(name)) unsetenv(name.c_str());
    for (const auto& [name, value] : s.environment) setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace validator
