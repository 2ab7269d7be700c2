// sem-host validate: runs the rule catalogue against a module file. Each group
// of rules runs in a child process (the tool re-executes itself with --child)
// under a timeout, so a module that crashes or hangs costs only that group its
// verdict; the report is built from the verdicts alone.
#include "tools/validate/validate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/cli_args.h"
#include "tools/failure.h"
#include "tools/json_writer.h"
#include "tools/output.h"
#include "tools/validate/checks.h"
#include "tools/validate/probe.h"
#include "tools/validate/rules.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

namespace semhost {

namespace {

constexpr int kExitRuleFailures = 1;
constexpr int kExitCrash = 4;

const char kValidateHelp[] =
    "usage: sem-host validate FILE [--json] [--junit FILE] [--only GLOB]... [--skip ID=REASON]...\n"
    "                         [--seed N] [--rounds N] [--strict] [--in-process] [--timeout SECONDS]\n"
    "\n"
    "Checks a module file against the rules that 'sem-host list-rules' prints. Each group of\n"
    "rules runs in a child process with a timeout; a crash or a hang becomes the verdict of the\n"
    "rule that was running, and the group goes on after it.\n"
    "\n"
    "  --json             the report as JSON on stdout\n"
    "  --junit FILE       also write the report as JUnit XML to FILE\n"
    "  --only GLOB        run only the rules whose ID matches ('*' and '?'; may repeat)\n"
    "  --skip ID=REASON   do not run rule ID; the report gives the reason (may repeat)\n"
    "  --seed N           seed of the random sequences (default: new each run, printed)\n"
    "  --rounds N         rounds of the random sequences (default 100)\n"
    "  --strict           a failed warning fails the run\n"
    "  --in-process       run everything in this process (for a debugger)\n"
    "  --timeout SECONDS  time allowed for each group's child process (default 60)\n"
    "\n"
    "exit codes: 0 clean, 1 rule failures, 2 usage, 3 not loadable, 4 a crash or timeout.\n";

enum class State { Pass, Fail, Skipped, Blocked, Crash, Timeout };

const char* StateName(State s) {
    switch (s) {
        case State::Pass: return "pass";
        case State::Fail: return "fail";
        case State::Skipped: return "skipped";
        case State::Blocked: return "blocked";
        case State::Crash: return "crash";
        case State::Timeout: return "timeout";
    }
    return "?";
}

bool ParseState(const std::string& text, State* s) {
    for (State c : {State::Pass, State::Fail, State::Skipped, State::Blocked, State::Crash, State::Timeout})
        if (text == StateName(c)) {
            *s = c;
            return true;
        }
    return false;
}

struct Verdict {
    State state = State::Pass;
    std::string message;  // findings, a note, the skip reason, or what crashed
};

struct Options {
    std::string file;
    bool json = false;
    std::string junit;
    std::vector<std::string> only;
    std::vector<std::pair<std::string, std::string>> skips;
    uint64_t seed = 0;
    int rounds = 100;
    bool strict = false;
    bool in_process = false;
    int timeout_s = 60;
    // The child's side.
    std::string child_group;
    std::string report;
    std::vector<std::string> rules;
};

uint64_t ParseNumber(const std::string& option, const std::string& text, uint64_t max) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v > max)
        throw UsageError("validate: " + option + " needs a number up to " + std::to_string(max) + ", not " +
                         Quoted(text));
    return v;
}

std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty()) parts.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

uint64_t FreshSeed() {
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return (t * 0x9E3779B97F4A7C15ull) % 1000000000000ull;  // short enough to type
}

Options ParseOptions(int argc, char** argv) {
    const ParsedArgs args = ParseArgs("validate", std::vector<std::string>(argv + 1, argv + argc),
                                      {kHelpOption, kTraceOption, {"json", ArgKind::Flag}, {"junit", ArgKind::Value},
                                       {"only", ArgKind::Value}, {"skip", ArgKind::Value}, {"seed", ArgKind::Value},
                                       {"rounds", ArgKind::Value}, {"strict", ArgKind::Flag},
                                       {"in-process", ArgKind::Flag}, {"timeout", ArgKind::Value},
                                       {"child", ArgKind::Value}, {"report", ArgKind::Value},
                                       {"rules", ArgKind::Value}});
    Options o;
    if (args.Has("trace"))
        throw UsageError("validate: --trace is not available here; the checks run many hosts in child processes");
    if (args.positional.size() != 1)
        throw UsageError(args.positional.empty() ? "validate: no module file given (try 'sem-host validate --help')"
                                                 : "validate: one module file at a time");
    o.file = args.positional[0];
    o.json = args.Has("json");
    if (auto v = args.Last("junit")) {
        if (v->empty()) throw UsageError("validate: --junit needs a file name");
        o.junit = *v;
    }
    for (const std::string& glob : args.Values("only")) {
        bool any = false;
        for (const Rule& r : Catalogue()) any |= GlobMatch(glob.c_str(), r.id);
        if (!any) throw UsageError("validate: --only " + Quoted(glob) + " matches no rule (see 'sem-host list-rules')");
        o.only.push_back(glob);
    }
    for (const std::string& skip : args.Values("skip")) {
        const size_t eq = skip.find('=');
        const std::string id = skip.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == skip.size())
            throw UsageError("validate: --skip needs ID=REASON, a rule and why it is skipped, not " + Quoted(skip));
        if (FindRule(id) == nullptr)
            throw UsageError("validate: --skip names no rule: " + Quoted(id) + " (see 'sem-host list-rules')");
        o.skips.emplace_back(id, skip.substr(eq + 1));
    }
    if (auto v = args.Last("seed")) o.seed = ParseNumber("--seed", *v, UINT64_MAX);
    else o.seed = FreshSeed();
    if (auto v = args.Last("rounds")) {
        o.rounds = static_cast<int>(ParseNumber("--rounds", *v, 1000000));
        if (o.rounds < 1) throw UsageError("validate: --rounds needs at least 1");
    }
    if (auto v = args.Last("timeout")) {
        o.timeout_s = static_cast<int>(ParseNumber("--timeout", *v, 86400));
        if (o.timeout_s < 1) throw UsageError("validate: --timeout needs at least 1 second");
    }
    o.strict = args.Has("strict");
    o.in_process = args.Has("in-process");
    if (auto v = args.Last("child")) {
        o.child_group = *v;
        o.report = args.Last("report").value_or("");
        o.rules = SplitComma(args.Last("rules").value_or(""));
    }
    return o;
}

// ---------------------------------------------------------------------------
// Running rules: the same in a child and in-process. Each rule gives a
// "begin" line before it runs and an "end" line after; a child that dies
// leaves a "begin" without its "end".

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

// The prerequisite that keeps `rule` from running, or "" when none does.
std::string BlockedBy(const Rule& rule, const std::map<std::string, Verdict>& verdicts) {
    std::vector<const char*> needs = rule.needs;
    if (std::strcmp(rule.id, "exports.present") != 0) needs.insert(needs.begin(), "exports.present");
    for (const char* need : needs) {
        auto it = verdicts.find(need);
        if (it == verdicts.end()) continue;  // not selected, or skipped by the user: no reason to hold back
        const State s = it->second.state;
        if (s == State::Pass || s == State::Skipped) continue;
        const Rule* r = FindRule(need);
        if (s == State::Fail && r != nullptr && r->severity == Severity::Warning) continue;
        return std::string("needs ") + need + ", which " +
               (s == State::Fail      ? "failed"
                : s == State::Blocked ? "was blocked"
                : s == State::Crash   ? "crashed"
                                      : "timed out");
    }
    return "";
}

using LineSink = void (*)(void* target, const std::string& line);

void RunRules(const Options& o, const std::vector<std::string>& ids, LineSink sink, void* target) {
    CheckContext ctx;
    ctx.file = o.file;
    ctx.seed = o.seed;
    ctx.rounds = o.rounds;
    std::map<std::string, Verdict> mine;
    for (const std::string& id : ids) {
        const Rule* rule = FindRule(id);
        if (rule == nullptr) continue;
        const std::string blocked = BlockedBy(*rule, mine);
        if (!blocked.empty()) {
            mine[id] = Verdict{State::Blocked, blocked};
            sink(target, "end\t" + id + "\tblocked\t" + blocked);
            continue;
        }
        sink(target, "begin\t" + id);
        Outcome out;
        RunCheck(*rule, ctx, out);
        mine[id] = Verdict{out.failed ? State::Fail : State::Pass, out.message};
        sink(target, "end\t" + id + "\t" + (out.failed ? "fail" : "pass") + "\t" + OneLine(out.message));
    }
    sink(target, "done");
}

void FileSink(void* target, const std::string& line) {
    FILE* f = static_cast<FILE*>(target);
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

void StringSink(void* target, const std::string& line) {
    *static_cast<std::string*>(target) += line + "\n";
}

#if defined(_WIN32)
LONG WINAPI DieWithCode(EXCEPTION_POINTERS* info) {
    // The exception code becomes the exit code; no debugger, no dialog.
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

int RunChild(const Options& o) {
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&DieWithCode);
#endif
    FILE* report = std::fopen(o.report.c_str(), "wb");
    if (report == nullptr) throw UsageError("validate: cannot write the report file " + Quoted(o.report));
    RunRules(o, o.rules, &FileSink, report);
    std::fclose(report);
    std::fflush(stdout);
    std::fflush(stderr);
    // No exit handlers: a module may have left things that would only make
    // noise on the way out.
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 0);
#endif
    _exit(0);
}

// ---------------------------------------------------------------------------
// Child processes

struct ChildEnd {
    bool timed_out = false;
    bool signalled = false;
    int signal = 0;
    unsigned long exit_code = 0;
};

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

std::string TempReportPath() {
#if defined(_WIN32)
    char dir[MAX_PATH], path[MAX_PATH];
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "shv", 0, path) == 0)
        throw Failure(kExitOutput, "validate: cannot create a temporary file");
    return path;
#else
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sem-host-validate-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw Failure(kExitOutput, "validate: cannot create a temporary file in " + pattern);
    close(fd);
    return buffer.data();
#endif
}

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

ChildEnd Spawn(const std::vector<std::string>& args, int timeout_s) {
    std::string command;
    for (const std::string& a : args) command += (command.empty() ? "" : " ") + QuoteArg(a);
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    si.hStdInput = nullptr;
    si.hStdOutput = err;  // what a module prints must not mix with the report
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(args[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw Failure(kExitOutput, "validate: cannot start " + Quoted(args[0]) + ": Windows error " +
                                       std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    ChildEnd end;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout_s) * 1000u) == WAIT_TIMEOUT) {
        end.timed_out = true;
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    end.exit_code = code;
    return end;
}
#else
ChildEnd Spawn(const std::vector<std::string>& args, int timeout_s) {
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
    posix_spawn_file_actions_adddup2(&actions, 2, 1);  // what a module prints must not mix with the report
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw Failure(kExitOutput, "validate: cannot start " + Quoted(args[0]) + ": " + std::strerror(rc));

    ChildEnd end;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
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

std::string SignalText(int s) {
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

std::string ExitText(unsigned long code) {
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

// What the lines of one run say.
struct RunLines {
    std::vector<std::pair<std::string, Verdict>> ended;
    std::string running;  // a rule that began and did not end
    bool done = false;
};

RunLines ParseLines(const std::string& text) {
    RunLines r;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();  // a torn last line
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        size_t s = 0;
        for (int k = 0; k < 3; ++k) {
            const size_t tab = line.find('\t', s);
            if (tab == std::string::npos) break;
            f.push_back(line.substr(s, tab - s));
            s = tab + 1;
        }
        f.push_back(line.substr(s));
        if (f[0] == "done") r.done = true;
        else if (f[0] == "begin" && f.size() == 2) r.running = f[1];
        else if (f[0] == "end" && f.size() >= 3) {
            Verdict v;
            if (!ParseState(f[2], &v.state)) continue;
            v.message = f.size() > 3 ? f[3] : "";
            r.ended.emplace_back(f[1], v);
            if (r.running == f[1]) r.running.clear();
        }
    }
    return r;
}

std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// Runs the rules of one group, in a child (or here), until every one of
// them has its verdict: after a crash or a timeout the group goes on with
// the rules after the one that was running.
void RunGroup(const Options& o, const std::string& group, std::vector<std::string> pending,
              std::map<std::string, Verdict>& verdicts, std::map<std::string, std::string>& group_notes) {
    const std::string self = SelfPath();
    while (!pending.empty()) {
        std::vector<std::string> runnable;
        for (const std::string& id : pending) {
            const std::string blocked = BlockedBy(*FindRule(id), verdicts);
            if (blocked.empty()) runnable.push_back(id);
            else verdicts[id] = Verdict{State::Blocked, blocked};
        }
        if (runnable.empty()) return;
        RunLines lines;
        ChildEnd end;
        if (o.in_process) {
            std::string text;
            RunRules(o, runnable, &StringSink, &text);
            lines = ParseLines(text);
        } else {
            const std::string report = TempReportPath();
            std::string list;
            for (const std::string& id : runnable) list += (list.empty() ? "" : ",") + id;
            const std::vector<std::string> args = {self,     "validate", "--child", group,
                                                   "--report", report,   "--rules", list,
                                                   "--seed",   std::to_string(o.seed), "--rounds",
                                                   std::to_string(o.rounds), "--", o.file};
            end = Spawn(args, o.timeout_s);
            lines = ParseLines(ReadFile(report));
            std::remove(report.c_str());
        }
        std::set<std::string> seen;
        for (const auto& e : lines.ended) {
            verdicts[e.first] = e.second;
            seen.insert(e.first);
        }
        if (lines.done && !end.timed_out) return;
        // The child ended early: the rule that was running (or, when none had
        // begun, the first one without a verdict) takes the crash or timeout.
        std::string culprit;
        for (const std::string& id : runnable)
            if (id == lines.running) culprit = id;
        if (culprit.empty())
            for (const std::string& id : runnable)
                if (!seen.count(id)) {
                    culprit = id;
                    break;
                }
        if (culprit.empty()) return;
        Verdict v;
        if (end.timed_out) {
            v.state = State::Timeout;
            v.message = "no end within " + std::to_string(o.timeout_s) + " s; the child was killed";
        } else {
            v.state = State::Crash;
            v.message = end.signalled ? SignalText(end.signal) : ExitText(end.exit_code);
        }
        v.message += "; repeat with --only " + culprit + " --seed " + std::to_string(o.seed);
        verdicts[culprit] = v;
        group_notes[group] = std::string(v.state == State::Timeout ? "timeout" : "crash") + " in " + culprit + ": " +
                             v.message;
        seen.insert(culprit);
        std::vector<std::string> rest;
        bool after = false;
        for (const std::string& id : runnable) {
            if (id == culprit) after = true;
            else if (after && !seen.count(id)) rest.push_back(id);
        }
        pending = rest;
    }
}

// ---------------------------------------------------------------------------
// The report

struct Tally {
    int passed = 0, failed = 0, warnings = 0, crashed = 0, timeouts = 0, blocked = 0, skipped = 0, total = 0;
};

bool FailsRun(const Rule& r, const Verdict& v, bool strict) {
    return v.state == State::Fail && (r.severity == Severity::Error || strict);
}

Tally Count(const std::vector<const Rule*>& rules, const std::map<std::string, Verdict>& verdicts, bool strict) {
    Tally t;
    for (const Rule* r : rules) {
        const Verdict& v = verdicts.at(r->id);
        ++t.total;
        switch (v.state) {
            case State::Pass: ++t.passed; break;
            case State::Fail: (FailsRun(*r, v, strict) ? t.failed : t.warnings)++; break;
            case State::Skipped: ++t.skipped; break;
            case State::Blocked: ++t.blocked; break;
            case State::Crash: ++t.crashed; break;
            case State::Timeout: ++t.timeouts; break;
        }
    }
    return t;
}

std::string GroupVerdict(const std::vector<const Rule*>& rules, const std::map<std::string, Verdict>& verdicts,
                         bool strict) {
    bool crash = false, timeout = false, fail = false, any_ran = false;
    for (const Rule* r : rules) {
        const Verdict& v = verdicts.at(r->id);
        crash |= v.state == State::Crash;
        timeout |= v.state == State::Timeout;
        fail |= FailsRun(*r, v, strict);
        any_ran |= v.state == State::Pass || v.state == State::Fail;
    }
    return crash ? "crash" : timeout ? "timeout" : fail ? "fail" : any_ran ? "pass" : "not run";
}

std::string ResultText(const Tally& t, int code) {
    if (code == kExitNotModule) return "NOT LOADABLE";
    if (code == kExitCrash) return "CRASH OR TIMEOUT";
    if (code == kExitRuleFailures) return "FAILED";
    if (t.passed == t.total) return "all " + std::to_string(t.total) + " rules passed";
    std::string s = "clean: " + std::to_string(t.passed) + " of " + std::to_string(t.total) + " rules passed";
    if (t.warnings) s += ", " + std::to_string(t.warnings) + (t.warnings == 1 ? " warning" : " warnings");
    if (t.skipped) s += ", " + std::to_string(t.skipped) + " skipped";
    if (t.blocked) s += ", " + std::to_string(t.blocked) + " blocked";
    return s;
}

std::string TallyText(const Tally& t) {
    return std::to_string(t.total) + " rules: " + std::to_string(t.passed) + " passed, " + std::to_string(t.failed) +
           " failed, " + std::to_string(t.warnings) + " warnings, " + std::to_string(t.crashed) + " crashed, " +
           std::to_string(t.timeouts) + " timed out, " + std::to_string(t.blocked) + " blocked, " +
           std::to_string(t.skipped) + " skipped";
}

const char* Label(const Rule& r, const Verdict& v, bool strict) {
    switch (v.state) {
        case State::Pass: return "pass";
        case State::Fail: return FailsRun(r, v, strict) ? "FAIL" : "WARN";
        case State::Skipped: return "skipped";
        case State::Blocked: return "blocked";
        case State::Crash: return "CRASH";
        case State::Timeout: return "TIMEOUT";
    }
    return "?";
}

std::string TextReport(const Options& o, const std::vector<const Rule*>& rules,
                       const std::map<std::string, Verdict>& verdicts, const std::map<std::string, std::string>& notes,
                       const Tally& t, int code) {
    std::string s = "sem-host validate " + o.file + "\n";
    s += "seed " + std::to_string(o.seed) + " (repeat with --seed " + std::to_string(o.seed) + "), " +
         std::to_string(o.rounds) + " rounds" + (o.strict ? ", strict" : "") +
         (o.in_process ? ", in-process" : "") + "\n";
    for (const std::string& g : Groups()) {
        std::vector<const Rule*> in;
        for (const Rule* r : rules)
            if (g == r->group) in.push_back(r);
        if (in.empty()) continue;
        s += "\n[" + g + "] " + GroupVerdict(in, verdicts, o.strict);
        auto note = notes.find(g);
        if (note != notes.end()) s += " (" + note->second + ")";
        s += "\n";
        for (const Rule* r : in) {
            const Verdict& v = verdicts.at(r->id);
            char line[160];
            std::snprintf(line, sizeof line, "  %-8s %-30s", Label(*r, v, o.strict), r->id);
            s += line;
            if (!v.message.empty()) {
                if (v.state == State::Skipped) s += " reason: ";
                else if (v.state == State::Fail) s += std::string(" ") + SeverityName(r->severity) + ": ";
                else s += " ";
                s += v.message;
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            s += "\n";
        }
    }
    s += "\nsummary: " + TallyText(t) + "\nresult: " + ResultText(t, code) + " (exit code " + std::to_string(code) +
         ")\n";
    return s;
}

std::string JsonReport(const Options& o, const std::vector<const Rule*>& rules,
                       const std::map<std::string, Verdict>& verdicts, const std::map<std::string, std::string>& notes,
                       const Tally& t, int code) {
    std::string out;
    JsonWriter w(out);
    w.BeginObject();
    w.Key("file").String(o.file);
    w.Key("seed").Uint(o.seed);
    w.Key("rounds").Int(o.rounds);
    w.Key("strict").Bool(o.strict);
    w.Key("in_process").Bool(o.in_process);
    w.Key("groups").BeginArray();
    for (const std::string& g : Groups()) {
        std::vector<const Rule*> in;
        for (const Rule* r : rules)
            if (g == r->group) in.push_back(r);
        if (in.empty()) continue;
        w.BeginObject(true).Key("name").String(g).Key("verdict").String(GroupVerdict(in, verdicts, o.strict));
        auto note = notes.find(g);
        w.Key("detail").String(note == notes.end() ? "" : note->second).EndObject();
    }
    w.EndArray();
    w.Key("rules").BeginArray();
    for (const Rule* r : rules) {
        const Verdict& v = verdicts.at(r->id);
        w.BeginObject(true);
        w.Key("id").String(r->id).Key("group").String(r->group).Key("severity").String(SeverityName(r->severity));
        w.Key("verdict").String(StateName(v.state)).Key("fails_run").Bool(FailsRun(*r, v, o.strict) ||
                                                                           v.state == State::Crash ||
                                                                           v.state == State::Timeout);
        w.Key(v.state == State::Skipped ? "reason" : "message").String(v.message);
        w.EndObject();
    }
    w.EndArray();
    w.Key("summary").BeginObject(true);
    w.Key("total").Int(t.total).Key("passed").Int(t.passed).Key("failed").Int(t.failed);
    w.Key("warnings").Int(t.warnings).Key("crashed").Int(t.crashed).Key("timeouts").Int(t.timeouts);
    w.Key("blocked").Int(t.blocked).Key("skipped").Int(t.skipped);
    w.EndObject();
    w.Key("result").String(ResultText(t, code));
    w.Key("exit_code").Int(code);
    w.EndObject();
    return out;
}

std::string Xml(const std::string& text) {
    std::string s;
    for (char c : text) {
        switch (c) {
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            case '&': s += "&amp;"; break;
            case '"': s += "&quot;"; break;
            default: s += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
        }
    }
    return s;
}

std::string JunitReport(const Options& o, const std::vector<const Rule*>& rules,
                        const std::map<std::string, Verdict>& verdicts) {
    std::string body;
    Tally all = Count(rules, verdicts, o.strict);
    for (const std::string& g : Groups()) {
        std::vector<const Rule*> in;
        for (const Rule* r : rules)
            if (g == r->group) in.push_back(r);
        if (in.empty()) continue;
        const Tally t = Count(in, verdicts, o.strict);
        body += "  <testsuite name=\"" + g + "\" tests=\"" + std::to_string(t.total) + "\" failures=\"" +
                std::to_string(t.failed) + "\" errors=\"" + std::to_string(t.crashed + t.timeouts) +
                "\" skipped=\"" + std::to_string(t.skipped + t.blocked) + "\">\n";
        for (const Rule* r : in) {
            const Verdict& v = verdicts.at(r->id);
            body += "    <testcase classname=\"validate." + g + "\" name=\"" + r->id + "\">";
            const std::string m = Xml(v.message);
            switch (v.state) {
                case State::Pass: break;
                case State::Fail:
                    if (FailsRun(*r, v, o.strict))
                        body += "<failure type=\"" + std::string(SeverityName(r->severity)) + "\" message=\"" + m +
                                "\"/>";
                    else body += "<system-out>warning: " + m + "</system-out>";
                    break;
                case State::Skipped: body += "<skipped message=\"" + m + "\"/>"; break;
                case State::Blocked: body += "<skipped message=\"blocked: " + m + "\"/>"; break;
                case State::Crash: body += "<error type=\"crash\" message=\"" + m + "\"/>"; break;
                case State::Timeout: body += "<error type=\"timeout\" message=\"" + m + "\"/>"; break;
            }
            body += "</testcase>\n";
        }
        body += "  </testsuite>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"sem-host validate " + Xml(o.file) +
           "\" tests=\"" + std::to_string(all.total) + "\" failures=\"" + std::to_string(all.failed) +
           "\" errors=\"" + std::to_string(all.crashed + all.timeouts) + "\" skipped=\"" +
           std::to_string(all.skipped + all.blocked) + "\">\n" + body + "</testsuites>\n";
}

}  // namespace

int RunValidate(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            WriteStdout(kValidateHelp);
            return kExitOk;
        }
    const Options o = ParseOptions(argc, argv);
    probe::Install();
    if (!o.child_group.empty()) return RunChild(o);

    std::vector<const Rule*> selected;
    for (const Rule& r : Catalogue()) {
        bool match = o.only.empty();
        for (const std::string& glob : o.only) match |= GlobMatch(glob.c_str(), r.id);
        if (match) selected.push_back(&r);
    }
    std::map<std::string, Verdict> verdicts;
    std::map<std::string, std::string> notes;
    for (const std::string& g : Groups()) {
        std::vector<std::string> pending;
        for (const Rule* r : selected) {
            if (g != r->group) continue;
            std::string reason;
            for (const auto& s : o.skips)
                if (s.first == r->id) reason = s.second;
            if (!reason.empty()) verdicts[r->id] = Verdict{State::Skipped, reason};
            else pending.push_back(r->id);
        }
        RunGroup(o, g, pending, verdicts, notes);
    }
    for (const Rule* r : selected)  // anything without a verdict did not get to run
        if (!verdicts.count(r->id)) verdicts[r->id] = Verdict{State::Blocked, "did not run"};

    const Tally t = Count(selected, verdicts, o.strict);
    int code = kExitOk;
    auto exports = verdicts.find("exports.present");
    if (exports != verdicts.end() && exports->second.state == State::Fail) code = kExitNotModule;
    else if (t.crashed + t.timeouts > 0) code = kExitCrash;
    else if (t.failed > 0) code = kExitRuleFailures;

    if (!o.junit.empty()) {
        FILE* f = std::fopen(o.junit.c_str(), "wb");
        if (f == nullptr) throw UsageError("validate: cannot write " + Quoted(o.junit));
        const std::string xml = JunitReport(o, selected, verdicts);
        const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
        if (std::fclose(f) != 0 || !ok) throw Failure(kExitOutput, "validate: cannot write " + Quoted(o.junit));
    }
    WriteStdout(o.json ? JsonReport(o, selected, verdicts, notes, t, code)
                       : TextReport(o, selected, verdicts, notes, t, code));
    if (o.in_process) {
        // A module may leave things behind that would only make noise on the
        // way out of this process.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    return code;
}

int RunListRules(int argc, char** argv) {
    const ParsedArgs args =
        ParseArgs("list-rules", std::vector<std::string>(argv + 1, argv + argc), {kHelpOption, {"json", ArgKind::Flag}});
    if (args.Has("help")) {
        WriteStdout("usage: sem-host list-rules [--json]\n\nThe rules that 'sem-host validate' checks: ID, severity, "
                    "group and statement.\n");
        return kExitOk;
    }
    if (!args.positional.empty()) throw UsageError("list-rules: takes no file");
    std::string out;
    if (args.Has("json")) {
        JsonWriter w(out);
        w.BeginArray();
        for (const Rule& r : Catalogue()) {
            w.BeginObject(true).Key("id").String(r.id).Key("severity").String(SeverityName(r.severity));
            w.Key("group").String(r.group).Key("statement").String(r.statement);
            w.Key("needs").BeginArray(true);
            for (const char* n : r.needs) w.String(n);
            w.EndArray().EndObject();
        }
        w.EndArray();
    } else {
        for (const Rule& r : Catalogue()) {
            char head[128];
            std::snprintf(head, sizeof head, "%-30s %-8s %-11s ", r.id, SeverityName(r.severity), r.group);
            out += head;
            out += r.statement;
            out += "\n";
        }
    }
    WriteStdout(out);
    return kExitOk;
}

}  // namespace semhost
