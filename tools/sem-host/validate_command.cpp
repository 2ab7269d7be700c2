// sem-host validate: runs the rule catalogue against a module file. Each group
// of rules runs in a child process (the tool re-executes itself with --child)
// with a timeout per rule, so a module that crashes or hangs costs only the
// rule that was running; the report is built from the verdicts alone. After a
// failure the failing rule runs again alone with the same seed, so the repeat
// hint of the report is one that reproduces it. This file is the driver; the
// parts are listed in tools/validate/README.md.
#include "tools/sem-host/validate_command.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/probe/probe.h"
#include "tools/sandbox/sandbox.h"
#include "tools/sem-host/validate_many.h"
#include "tools/sem-host/validate_modules.h"
#include "tools/sem-host/validate_options.h"
#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/exit_watch.h"
#include "tools/toolkit/failure.h"
#include "tools/validate/check/call_watch.h"
#include "tools/validate/report/progress.h"
#include "tools/validate/report/report.h"
#include "tools/validate/report/report_output.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/group_run.h"
#include "tools/validate/run/in_process_crash.h"
#include "tools/validate/run/repeat_hint.h"
#include "tools/validate/run/rule_runner.h"
#include "tools/validate/run/schedule.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace validator {

namespace {

// Control passes into module code (true) and back: the call watch follows
// the call, the probe counts what module code does.
void OnModuleBorder(bool entering) {
    if (entering) WatchModuleBorder(true);
    seprobe::ModuleCodeEntered(entering);
    if (!entering) WatchModuleBorder(false);
}

// exit or _exit called from module code (tools/toolkit/exit_watch.h): the
// module ended the process, in a child or with --in-process alike. One line
// on stderr (a child's goes into its log), and the end of a module fault.
void OnModuleExit(const char* call, int status) {
    if (!seprobe::InModuleCode()) return;
    std::fprintf(stderr, "sem-host: validate: the module ended the process: it called %s(%d)\n", call, status);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(toolkit::kExitModuleFault);
}

// The probe and the call watch learn from the host stand-in's border when
// module code runs; a module that ends the process is reported.
void WatchModuleCode() {
    standin::BorderObserver observer;
    observer.module = &OnModuleBorder;
    observer.host = &seprobe::HostCodeEntered;
    standin::SetBorderObserver(observer);
    toolkit::WatchProcessExit(&OnModuleExit);
}

// The run's exit code: a failed load rule means not a module (a crash there
// is a crash; the file rules' failures are failures), then crashes and
// timeouts, then failures.
int ExitCodeOf(const std::vector<const Rule*>& selected, const Findings& f, const Tally& t) {
    bool loadable = true;
    for (const Rule* r : selected)
        if (r->group() == kLoadGroup && r->setup != Setup::File) loadable &= f.verdicts.at(r->id).state != State::Fail;
    if (!loadable) return toolkit::kExitNotModule;
    if (t.crashed + t.timeouts > 0 || f.setup_crashed) return toolkit::kExitModuleFault;
    if (t.failed > 0) return toolkit::kExitRuleFailures;
    return toolkit::kExitOk;
}

// --color: auto is colour on a terminal, unless NO_COLOR is set and not empty.
bool UseColour(Colour colour) {
    if (colour != Colour::Auto) return colour == Colour::Always;
    const char* no_colour = std::getenv("NO_COLOR");
    if (no_colour != nullptr && no_colour[0] != '\0') return false;
    return ReportIsTerminal();
}

}  // namespace

int RunValidate(const std::vector<std::string>& args) {
    Options o;
    Collection c;
    if (!ParseOptions(args, &o, &c)) return toolkit::kExitOk;
    if (o.child_group.empty()) {
        // The whole run, every module's processes with it, inside one
        // sandbox (a module's own processes and a shard's are inside already).
        sandbox::Paths paths{c.paths, {}};
        if (!o.junit.empty() && o.junit != kJunitToStdout) paths.outputs.push_back(o.junit);
        if (const auto code = sandbox::Enter(o.sandboxing, "validate", args, paths)) return *code;
    }
    const auto start = std::chrono::steady_clock::now();
    WatchModuleCode();
    if (!o.child_group.empty()) {
        sandbox::SetActivityDescriber(&DescribeWatchedCall);
        sandbox::ConfineModuleCode();
        RunChild(o);
    }
    if (!c.module_report) {
        // Several modules, a folder or a shard: a process per module.
        const std::optional<Shard> from_environment = o.in_process ? std::nullopt : ShardFromEnvironment();
        const std::optional<Shard> shard = c.shard ? c.shard : from_environment;
        const std::vector<std::string> files = ModuleFiles(c.paths);
        c.many |= shard.has_value() || files.size() != 1 || files[0] != c.paths[0];
        if (c.many && o.in_process)
            throw toolkit::UsageError("validate: --in-process validates one module file, not " +
                                      toolkit::Quoted(c.paths[0]) + ": a folder of modules");
        if (c.many) {
            if (!c.shard && from_environment) TouchShardStatusFile();
            c.shard = shard;
            return RunMany(o, c, shard ? ShardShare(files, *shard) : files, files.size(), UseColour(o.colour));
        }
    }
#if defined(__linux__)
    // One module of many: it ends with the run it belongs to (and ends its child).
    if (c.module_report) prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
#if defined(_WIN32)
    // Its report is read back byte for byte: no CR before each line feed.
    if (c.module_report) _setmode(1, _O_BINARY);
#endif
    if (o.in_process) {
        KeepReportDescriptor();
        ExitOnCrashInProcess();
        sandbox::SetActivityDescriber(&DescribeWatchedCall);
        sandbox::ConfineModuleCode();
    }

    // The load rules always run: a file that cannot be loaded is exit code 3
    // whatever is selected.
    const std::vector<const Rule*> selected = SelectRules(o.only);
    Findings f;
    Progress progress(o);
    for (const std::string& g : Groups()) {
        RunGroup(o, g, PendingRules(selected, g, o.skips, f.verdicts), f);
        int done = 0, total = 0;
        for (const Rule* r : selected) {
            if (r->group() != g) continue;
            ++total;
            done += f.verdicts.count(r->id) != 0;
        }
        progress.GroupDone(g, done, total);
    }
    for (const Rule* r : selected)  // anything without a verdict did not get to run
        if (!f.verdicts.count(r->id)) f.verdicts[r->id] = Verdict{State::Blocked, "did not run", ""};
    FindRepeats(o, selected, f);

    RunFacts facts;
    facts.file = o.file;
    facts.seed = o.seed;
    facts.rounds = o.rounds;
    facts.strict = o.strict;
    facts.in_process = o.in_process;
    facts.rules = selected;
    facts.verdicts = f.verdicts;
    facts.notes = f.notes;
    if (sandbox::Inside())  // a limit the machine could not enforce is said, never left out
        for (const std::string& limit : sandbox::UnenforcedLimits()) {
            std::string& note = facts.notes["sandbox"];
            note += (note.empty() ? "" : "; ") + std::string("limit not enforced: ") + limit;
        }
    int code = ExitCodeOf(selected, f, Count(facts));
    facts.exit_code = code;
    facts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    facts.colour = UseColour(o.colour);

    try {
        const bool junit_to_stdout = o.junit == kJunitToStdout;
        if (c.module_report) {
            WriteReport(ModuleReport(facts));  // one module of many: read back by validate_many
        } else {
            if (!o.junit.empty() && !junit_to_stdout) WriteJunit(o.junit, JunitReport(facts));
            WriteReport(junit_to_stdout ? JunitReport(facts) : o.json ? JsonReport(facts) : TextReport(facts));
        }
    } catch (const toolkit::Failure& failure) {
        if (!o.in_process) throw;
        std::fprintf(stderr, "sem-host: %s\n", failure.message.c_str());
        code = failure.code;
    }
    if (o.in_process) {
        // A module may leave things behind (the hosts of halves that could not
        // be closed) that would only make noise on the way out of this process.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    return code;
}

}  // namespace validator
