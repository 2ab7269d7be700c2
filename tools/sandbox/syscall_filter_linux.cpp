// The system-call filter of a process inside the sandbox that runs module
// code (libseccomp): creating a socket, starting a program and forking trap
// into the tool's SIGSYS handler, which answers the call "not permitted"
// (EPERM) so that the module goes on, counts the attempt and writes a line
// for the first of each kind that names the module call that made it.
// Threads stay allowed (clone with CLONE_VM: the module's threads, and the
// sanitizers' own helpers); clone3, whose flags a filter cannot read, is
// answered "not implemented" (ENOSYS), which makes the C library use clone.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/sandbox/sandbox.h"
#include "tools/sandbox/sandbox_internal.h"
#include "tools/toolkit/call_text.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/module_guard.h"
#include "tools/toolkit/process_end.h"

// The si_code of a SIGSYS that a seccomp filter raised (linux/signal.h).
#if !defined(SYS_SECCOMP)
#define SYS_SECCOMP 1
#endif

namespace sandbox {

namespace {

std::atomic<bool> g_confined{false};
struct sigaction g_previous {};  // the SIGSYS handler before the filter's

const char* FamilyName(long family) {
    switch (family) {
        case AF_UNIX: return "AF_UNIX";
        case AF_INET: return "AF_INET";
        case AF_INET6: return "AF_INET6";
        case AF_NETLINK: return "AF_NETLINK";
        case AF_PACKET: return "AF_PACKET";
        default: return nullptr;
    }
}

// The call and its first argument, as the attempt's line names them.
void DescribeCall(toolkit::TextLine& line, long nr, long arg0) {
    switch (nr) {
        case SYS_socket:
        case SYS_socketpair: {
            line << (nr == SYS_socket ? "socket(" : "socketpair(");
            if (const char* name = FamilyName(arg0)) line << name;
            else line.Dec(arg0);
            line << ")";
            return;
        }
#if defined(SYS_socketcall)
        // The multiplexed call (i386): its arguments are the module's
        // memory, not read here.
        case SYS_socketcall:
            line << (arg0 == 1 ? "socket" : arg0 == 8 ? "socketpair" : "socketcall") << "(through socketcall ";
            line.Dec(arg0);
            line << ")";
            return;
#endif
        case SYS_execve: line << "execve"; return;
#if defined(SYS_execveat)
        case SYS_execveat: line << "execveat"; return;
#endif
#if defined(SYS_fork)
        case SYS_fork: line << "fork"; return;
#endif
#if defined(SYS_vfork)
        case SYS_vfork: line << "vfork"; return;
#endif
        case SYS_clone: line << "clone (a new process)"; return;
        default: line << "system call "; line.Dec(nr); return;
    }
}

Attempt KindOf(long nr) {
    switch (nr) {
        case SYS_socket:
        case SYS_socketpair:
#if defined(SYS_socketcall)
        case SYS_socketcall:
#endif
            return Attempt::Network;
        default: return Attempt::Processes;
    }
}

// A SIGSYS of another cause goes to the handler that was there before.
void Previous(int s, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(s, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(s);
    } else {
        signal(s, SIG_DFL);
        raise(s);
    }
}

// The answer to a call the filter trapped: "not permitted", counted, the
// first of its kind named.
void Answer(int, siginfo_t* info, void* context) {
    const int saved = errno;
    auto* uc = static_cast<ucontext_t*>(context);
    const long nr = info->si_syscall;
#if defined(__x86_64__)
    const long arg0 = static_cast<long>(uc->uc_mcontext.gregs[REG_RDI]);
    uc->uc_mcontext.gregs[REG_RAX] = -EPERM;
#elif defined(__i386__)
    const long arg0 = static_cast<long>(uc->uc_mcontext.gregs[REG_EBX]);
    uc->uc_mcontext.gregs[REG_EAX] = -EPERM;
#else
#error "the sandbox's trap knows x86-64 and i386"
#endif
    toolkit::TextLine line;
    DescribeCall(line, nr, arg0);
    NoteAttempt(KindOf(nr), line);
    errno = saved;
}

void OnTrap(int s, siginfo_t* info, void* context) {
    if (info->si_code != SYS_SECCOMP) return Previous(s, info, context);
    Answer(s, info, context);
}

void Add(scmp_filter_ctx ctx, uint32_t action, int nr, unsigned count = 0, scmp_arg_cmp cmp = {}) {
    if (nr < 0) return;  // not on this architecture
    const int rc = count == 0 ? seccomp_rule_add(ctx, action, nr, 0) : seccomp_rule_add(ctx, action, nr, 1, cmp);
    if (rc != 0 && rc != -EEXIST)
        throw toolkit::Failure(toolkit::kExitInternal,
                               "--sandbox: the system-call filter cannot be made (seccomp_rule_add: " +
                                   std::string(std::strerror(-rc)) + "); the module was not run");
}

}  // namespace

bool InsideChecked(std::string* why) {
    // bubblewrap's network namespace has the loopback device alone.
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    int devices = 0;
    bool other = false;
    for (int n = 0; std::getline(dev, line); ++n) {
        if (n < 2) continue;  // the two header lines
        ++devices;
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, 3, "lo:") != 0) other = true;
    }
    if (devices == 0 || other) {
        *why = "this process has " + std::string(kInsideVariable) +
               " set but is not in the sandbox's network namespace (it sees network devices besides loopback)";
        return false;
    }
    return true;
}

void ConfineModuleCode() {
    if (!Inside() || g_confined.load()) return;
    // The crash handlers set after this one pass such a SIGSYS on here.
    toolkit::SetSystemCallTrap(&Answer);
    struct sigaction action{};
    action.sa_sigaction = OnTrap;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, &g_previous) != 0)
        throw toolkit::Failure(toolkit::kExitInternal, "--sandbox: the SIGSYS handler cannot be set; the module was not run");
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr)
        throw toolkit::Failure(toolkit::kExitInternal, "--sandbox: seccomp_init failed; the module was not run");
    try {
        // Every thread of the process, the tool's watchdog among them.
        seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
        const uint32_t trap = SCMP_ACT_TRAP;
        Add(ctx, trap, SCMP_SYS(socket));
        Add(ctx, trap, SCMP_SYS(socketpair));
        // On i386 the socket calls may also come multiplexed: the whole of
        // socketcall is refused (its arguments lie in memory a filter cannot read).
        Add(ctx, trap, SCMP_SYS(socketcall));
        Add(ctx, trap, SCMP_SYS(execve));
        Add(ctx, trap, SCMP_SYS(execveat));
        Add(ctx, trap, SCMP_SYS(fork));
        Add(ctx, trap, SCMP_SYS(vfork));
        // A new process: clone without CLONE_VM (fork) traps; with
        // CLONE_VFORK (posix_spawn, system, popen, which block every signal
        // around it, so that a trap would end the process) it is refused
        // "not permitted" unseen.
        Add(ctx, trap, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VM, 0));
        Add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_VFORK, CLONE_VFORK));
        Add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
        const int rc = seccomp_load(ctx);
        if (rc != 0)
            throw toolkit::Failure(toolkit::kExitInternal, "--sandbox: the system-call filter cannot be loaded (" +
                                                               std::string(std::strerror(-rc)) +
                                                               "); the module was not run");
    } catch (...) {
        seccomp_release(ctx);
        throw;
    }
    seccomp_release(ctx);
    g_confined.store(true);
    WatchModuleCalls();
}

bool SeesAttempts() { return g_confined.load(); }

}  // namespace sandbox
