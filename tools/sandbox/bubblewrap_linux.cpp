// The sandbox on Linux, from outside: the command run again inside
// bubblewrap, with the process limits and, where a writable cgroup exists,
// the memory and process limits around it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"

namespace sandbox {

namespace {

const char kBubblewrap[] = "bwrap";

std::string Missing(const std::string& what) {
    return "--sandbox: " + what + "; the module was not run";
}

// The program's path on PATH, or "".
std::string OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string out = real;
    free(real);
    return out;
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw toolkit::Failure(toolkit::kExitInternal, Missing("the tool cannot find its own program (/proc/self/exe)"));
    path[n] = '\0';
    return path;
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What the kernel offers the filter: seccomp with the TRAP action.
bool FilterAvailable(std::string* why) {
    std::ifstream actions("/proc/sys/kernel/seccomp/actions_avail");
    std::string text;
    if (!std::getline(actions, text)) {
        *why = "the kernel offers no seccomp filters (/proc/sys/kernel/seccomp/actions_avail cannot be read)";
        return false;
    }
    if (text.find("trap") == std::string::npos) {
        *why = "the kernel's seccomp filters cannot trap a call (actions: " + text + ")";
        return false;
    }
    return true;
}

// Runs `args` with stdin from /dev/null and stdout and stderr into a pipe;
// answers its exit status and what it printed.
int Capture(const std::vector<std::string>& args, std::string* output) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output->append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The namespaces and the view of the files, without the command.
std::vector<std::string> SandboxWords(const Paths& paths, const std::string& self) {
    std::vector<std::string> w = {kBubblewrap, "--die-with-parent", "--new-session", "--unshare-all",
                                  "--cap-drop", "ALL", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                                  "--tmpfs", "/tmp", "--tmpfs", "/var/tmp", "--tmpfs", "/run"};
    const char* home = std::getenv("HOME");
    std::string hidden;
    if (home != nullptr && home[0] == '/' && std::strcmp(home, "/") != 0 && IsDirectory(home)) {
        hidden = RealPath(home);
        if (hidden == "/") hidden.clear();
        if (!hidden.empty()) w.insert(w.end(), {"--tmpfs", hidden});
    }
    auto show = [&](const std::string& path, const char* how) {
        const std::string real = RealPath(path);
        if (!real.empty() && real != "/") w.insert(w.end(), {how, real, real});
    };
    char cwd[4096];
    const bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
    // The working directory is shown (read-only) unless it holds the home.
    const std::string real_cwd = have_cwd ? RealPath(cwd) : "";
    if (!real_cwd.empty() &&
        (hidden.empty() || (hidden != real_cwd && hidden.rfind(real_cwd + "/", 0) != 0)))
        show(real_cwd, "--ro-bind");
    show(self, "--ro-bind");
    for (const std::string& in : paths.inputs) show(in, "--ro-bind");
    for (const std::string& out : paths.outputs) {
        // An output is made before the sandbox, so that it can be shown writable.
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        show(out, "--bind");
    }
    if (have_cwd) w.insert(w.end(), {"--chdir", cwd});
    w.insert(w.end(), {"--setenv", kInsideVariable, kInsideValue, "--setenv", "TMPDIR", "/tmp"});
    if (!hidden.empty()) w.insert(w.end(), {"--setenv", kHiddenHomeVariable, hidden});
    return w;
}

// A cgroup of the run's own for one controller, with one limit written, or
// "" with the reason in `why`.
struct Cgroup {
    std::string dir;
    bool Make(const std::string& controller, const std::string& file, uint64_t limit, std::string* why) {
        const std::string v2 = "/sys/fs/cgroup/cgroup.controllers";
        std::string base;
        if (access(v2.c_str(), F_OK) == 0) {
            std::ifstream self("/proc/self/cgroup");
            std::string line, path = "/";
            while (std::getline(self, line))
                if (line.rfind("0::", 0) == 0) path = line.substr(3);
            base = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
        } else {
            base = "/sys/fs/cgroup/" + controller;
        }
        if (!IsDirectory(base)) {
            *why = "no cgroup of the " + controller + " controller (" + base + ")";
            return false;
        }
        dir = base + "/sem-host-sandbox-" + std::to_string(getpid()) + "-" + controller;
        if (mkdir(dir.c_str(), 0755) != 0) {
            *why = "no writable cgroup (" + dir + ": " + std::strerror(errno) + ")";
            dir.clear();
            return false;
        }
        std::ofstream f(dir + "/" + file);
        f << limit;
        f.close();
        if (!f) {
            *why = "the cgroup takes no limit (" + dir + "/" + file + ")";
            Remove();
            return false;
        }
        return true;
    }
    void Join(pid_t pid) const {
        if (dir.empty()) return;
        const std::string procs = dir + "/cgroup.procs";
        const int fd = open(procs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        const std::string text = std::to_string(pid);
        if (write(fd, text.data(), text.size()) < 0) {
        }
        close(fd);
    }
    std::string Read(const std::string& file) const {
        std::ifstream f(dir + "/" + file);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Once the run is over: the sandbox's last processes may still be
    // ending when bubblewrap has (the kernel kills the rest of its PID
    // namespace after it), and their cgroup cannot go until they have
    // (EBUSY); it is waited for, up to five seconds.
    void Remove() {
        if (dir.empty()) return;
        for (int tries = 0; rmdir(dir.c_str()) != 0 && errno == EBUSY && tries < 500; ++tries) usleep(10000);
        dir.clear();
    }
};

bool V2() { return access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0; }

volatile sig_atomic_t g_inner = 0;
void Forward(int s) {
    if (g_inner > 0) kill(static_cast<pid_t>(g_inner), s);
}

void Note(const std::string& text) { std::fprintf(stderr, "sem-host: sandbox: %s\n", text.c_str()); }

}  // namespace

std::optional<int> Enter(const Options& options, const std::string& command, const std::vector<std::string>& args,
                         const Paths& paths) {
    const Limits limits = ReadLimits(options);
    if (!options.on) return std::nullopt;
    if (Inside()) {
        std::string why;
        if (!InsideChecked(&why))
            throw toolkit::Failure(toolkit::kExitInternal, Missing(why));
        return std::nullopt;
    }
    if (OnPath(kBubblewrap).empty())
        throw toolkit::Failure(toolkit::kExitInternal,
                               Missing("bubblewrap (bwrap, Debian's package bubblewrap) is not on PATH"));
    std::string why;
    if (!FilterAvailable(&why)) throw toolkit::Failure(toolkit::kExitInternal, Missing(why));
    const std::string self = SelfPath();
    std::vector<std::string> words = SandboxWords(paths, self);

    // bubblewrap asked once to make the namespaces: a machine without user
    // namespaces (or with them forbidden) says why here.
    std::vector<std::string> probe = words;
    probe.insert(probe.end(), {"--", "/bin/true"});
    std::string said;
    if (Capture(probe, &said) != 0) {
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        throw toolkit::Failure(toolkit::kExitInternal,
                               Missing("bubblewrap cannot make the sandbox on this machine: " +
                                       (said.empty() ? std::string("it failed without a message") : said)));
    }

    Cgroup memory, processes;
    std::string memory_why, processes_why;
    const bool v2 = V2();
    if (limits.memory_bytes != 0 &&
        !memory.Make("memory", v2 ? "memory.max" : "memory.limit_in_bytes", limits.memory_bytes, &memory_why))
        Note("the memory limit is not enforced: " + memory_why);
    if (limits.processes != 0 && !processes.Make("pids", "pids.max", limits.processes, &processes_why))
        Note("the process limit is not enforced: " + processes_why);
    std::string unenforced;
    if (limits.memory_bytes != 0 && memory.dir.empty()) unenforced += "memory: " + memory_why + "\n";
    if (limits.processes != 0 && processes.dir.empty()) unenforced += "processes: " + processes_why + "\n";
    if (!unenforced.empty()) words.insert(words.end(), {"--setenv", kUnenforcedVariable, unenforced});

    words.push_back("--");
    words.push_back(self);
    words.push_back(command);
    words.insert(words.end(), args.begin(), args.end());

    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw toolkit::Failure(toolkit::kExitInternal, Missing(std::string("fork: ") + std::strerror(errno)));
    if (pid == 0) {
        memory.Join(getpid());
        processes.Join(getpid());
        auto limit = [](__rlimit_resource resource, uint64_t value) {
            if (value == 0) return;
            // 64-bit limits on the 32-bit leg too (8 GiB of file size).
            struct rlimit64 r{static_cast<rlim64_t>(value), static_cast<rlim64_t>(value)};
            setrlimit64(resource, &r);
        };
        limit(RLIMIT_CPU, limits.cpu_seconds);
        limit(RLIMIT_FSIZE, limits.file_bytes);
        std::vector<char*> argv;
        for (const std::string& a : words) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "sem-host: %s\n", Missing(std::string("bwrap: ") + std::strerror(errno)).c_str());
        _exit(toolkit::kExitInternal);
    }
    g_inner = pid;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, Forward);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_inner = 0;
    if (!memory.dir.empty()) {
        const std::string events = v2 ? memory.Read("memory.events") : memory.Read("memory.failcnt");
        const bool reached = v2 ? events.find("oom_kill 0") == std::string::npos && events.find("oom_kill") != std::string::npos
                                : events != "0\n" && !events.empty();
        if (reached)
            Note("the run reached its memory limit of " + std::to_string(limits.memory_bytes >> 20) +
                 " MiB (--sandbox-memory)");
    }
    if (!processes.dir.empty()) {
        const std::string events = processes.Read("pids.events");
        if (events.find("max 0") == std::string::npos && events.find("max") != std::string::npos)
            Note("the run reached its limit of " + std::to_string(limits.processes) +
                 " processes and threads (--sandbox-processes)");
    }
    memory.Remove();
    processes.Remove();
    if (WIFSIGNALED(status)) {
        if (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)
            Note("the run was ended by signal " + std::to_string(WTERMSIG(status)) +
                 (WTERMSIG(status) == SIGXCPU ? " (its CPU time limit, --sandbox-cpu)" : ""));
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : toolkit::kExitInternal;
}

}  // namespace sandbox
