// Running rules in this process and writing their protocol lines.
#include "tools/validate/run/rule_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/host.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/validate/check/call_watch.h"
#include "tools/validate/check/check_context.h"
#include "tools/validate/check/current_exception.h"
#include "tools/validate/check/outcome.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/check_reports.h"
#include "tools/validate/run/child_crash.h"
#include "tools/validate/run/in_process_crash.h"
#include "tools/validate/run/schedule.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>

#include <csignal>
#endif

namespace validator {

namespace {

// The name of the pin table setup in the protocol's part lines.
const char kPinsPart[] = "pins";

// One rule, its setup first. A setup that cannot be done blocks the rule; an
// exception out of module code fails it, with the exception's type and message.
Verdict RunOne(const Rule& rule, CheckContext& ctx, LineWriter& lines) {
    if (rule.group() != kLoadGroup && ctx.Load() == nullptr)
        return Verdict{State::Blocked, "the file cannot be loaded: " + ctx.load_error, ""};
    if (rule.setup == Setup::PinTable && !ctx.pins_read) {
        lines.Part(kPinsPart);
        WatchSetup(true);
        try {
            ctx.ReadPins();
        } catch (const toolkit::Failure&) {
            throw;  // the tool's own (tools/toolkit/failure.h), never the module's
        } catch (...) {
            ctx.pins_problem = CurrentException() + " left the module";
        }
        WatchSetup(false);
        lines.PartEnd(kPinsPart);
    }
    if (rule.setup == Setup::PinTable && !ctx.pins_problem.empty())
        return Verdict{State::Blocked, std::string(kPinTableSetup) + ": " + ctx.pins_problem, ""};
    if (rule.setup == Setup::File) {
        ctx.ReadLinks();
        if (!ctx.links_problem.empty()) return Verdict{State::Blocked, ctx.links_problem, ""};
    }
    Outcome out;
    try {
        rule.check(rule, ctx, out);
    } catch (const toolkit::Failure&) {
        throw;  // the tool's own: a resource it could not have, say
    } catch (const standin::EventLivelock& livelock) {
        // The host's delivery loop stopped the module at once: a hang that
        // is not waited for. The parent keeps one such verdict (group_run.cpp).
        return Verdict{State::Timeout, livelock.what(), ""};
    } catch (...) {
        out.Fail(CurrentException() + " left module code during this check");
    }
    if (!out.failed && out.nothing_to_check) return Verdict{State::Skipped, out.message, ""};
    return Verdict{out.failed ? State::Fail : State::Pass, out.message, ""};
}

// The writer and the rule running, for StopBeforeHungCall.
LineWriter* g_lines = nullptr;
const std::string* g_running = nullptr;

// No exit handlers: a module may have left things that would only make
// noise on the way out.
[[noreturn]] void EndChild() {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), toolkit::kExitOk);
#endif
    _exit(toolkit::kExitOk);
}

// The running rule is about to make a call that hung in an earlier child:
// the parent gives it its verdict, and the rules after it run in a new child.
[[noreturn]] void StopBeforeHungCall(size_t which, const std::string& call_text) {
    if (g_lines != nullptr && g_running != nullptr) g_lines->Hung(*g_running, which, call_text);
    EndChild();
}

#if defined(_WIN32)
LONG WINAPI DieWithCode(EXCEPTION_POINTERS* info) {
    // The exception code becomes the exit code; no debugger, no dialog.
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

void RunRules(const Options& o, const std::vector<std::string>& ids, LineWriter& lines) {
    CheckContext ctx;
    ctx.file = o.file;
    ctx.seed = o.seed;
    ctx.rounds = o.rounds;
    ctx.sweep = o.sweep;
    std::map<std::string, Verdict> mine;
    for (const std::string& id : ids) {
        const Rule* rule = FindRule(id);
        if (rule == nullptr) continue;
        const std::string blocked = BlockedBy(*rule, mine);
        if (!blocked.empty()) {
            mine[id] = Verdict{State::Blocked, blocked, ""};
            lines.End(id, mine[id]);
            continue;
        }
        WatchRuleBegins();
        g_running = &id;
        if (!o.token.empty()) MarkRuleOutput(o.token, id);
        lines.Begin(id);
        const auto start = std::chrono::steady_clock::now();
        NoteRunningRule(rule->id);
        Verdict v = RunOne(*rule, ctx, lines);
        NoteRunningRule(nullptr);
        v.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_running = nullptr;
        mine[id] = v;
        lines.End(id, v);
    }
    lines.Done();
    // A child ends here, its file still loaded: what unloading it does is
    // the unload group's to judge (it unloads the file itself), and the
    // child's end must be its own, after the last line (tools/validate/run/group_run.cpp).
    if (!o.child_group.empty()) EndChild();
}

void RunChild(const Options& o) {
#if defined(__linux__)
    // The child dies with the validator, also when that is killed outright
    // (SIGKILL leaves it no time to end its child): a child hung in module
    // code would otherwise run on. (Its parent is not compared with process
    // 1: a validator may itself be process 1, in a container.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
#if defined(_WIN32)
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&DieWithCode);
#endif
    FILE* report = std::fopen(o.report.c_str(), "wb");
    if (report == nullptr) throw toolkit::Failure(toolkit::kExitOutput, "validate: cannot write the report file " + toolkit::Quoted(o.report));
    LineWriter lines(report, o.token);
    WriteFramesOnCrash(report, o.token);
    StartCallWatch(o.watch);  // without it, a crash is named without its call
    g_lines = &lines;
    SetHungCalls(o.hung, &StopBeforeHungCall);
    RunRules(o, o.rules, lines);
    std::fclose(report);
    EndChild();
}

}  // namespace validator
