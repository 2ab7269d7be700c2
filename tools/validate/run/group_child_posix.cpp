// What the system does for group_child.h on Linux: file sizes by stat, the
// program's own path from /proc, temporary files by mkstemp, and the
// ending signals that clean up before they end the tool.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/process/child_process.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/signal_handlers.h"
#include "tools/validate/run/group_child.h"
#include "tools/validate/run/group_child_internal.h"

namespace validator {

namespace group_child {

namespace {

// Kills and reaps the child, removes the temporary files, then ends the
// tool as the signal would have.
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
    toolkit::CatchEndingSignals(&OnEndingSignal);
}

}  // namespace

long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string MakeTempFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
        throw toolkit::Failure(toolkit::kExitOutput,
                               "validate: cannot create a temporary file " + toolkit::Quoted(pattern) + ": " + std::strerror(errno));
    close(fd);
    return buffer.data();
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::vector<std::string> ChildEnvironment() {
    CleanUpOnEndingSignals();
    // The sanitizer is told to leave fatal signals alone: the parent reads
    // the signal from the child's end.
    std::vector<std::string> environment;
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
    return environment;
}

}  // namespace group_child

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("sem-host");
}

}  // namespace validator
