// Running one group's rules in child processes, and the verdict of the rule
// a child died in.
#include "tools/validate/group_run.h"

#include <cstdio>
#include <set>

#include "tools/validate/child_protocol.h"
#include "tools/validate/crash_text.h"
#include "tools/validate/group_child.h"
#include "tools/validate/rule_runner.h"
#include "tools/validate/rules.h"
#include "tools/validate/schedule.h"

namespace semtool::validate {

namespace {

// The rule of uses of lent memory, which a sanitized build reports by ending
// the process.
const char kLentUseRule[] = "lifetime.lent-use";

// One child process (or, in-process, one call) for `ids` of `group`.
RunLines RunBatch(const Options& o, const std::string& group, const std::vector<std::string>& ids, ChildEnd* end,
                  std::string* output) {
    if (o.in_process) {
        std::string text;
        LineWriter lines(&text);
        RunRules(o, ids, lines);
        return ReadLines(text);
    }
    TempFiles temp;  // removed whatever happens, a child that cannot start included
    const std::string report = TempFilePath();
    temp.paths.push_back(report);
    const std::string log = TempFilePath();
    temp.paths.push_back(log);
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
    const std::vector<std::string> args = {SelfPath(), "validate", "--child", group, "--report", report,
                                           "--rules", list, "--seed", std::to_string(o.seed), "--rounds",
                                           std::to_string(o.rounds), "--", o.file};
    *end = RunGroupChild(args, report, log, o.RuleTimeout());
    RunLines lines = ReadLines(ReadWholeFile(report));
    *output = ReadWholeFile(log);
    // What the module printed, as it came, on the tool's stderr.
    if (!output->empty()) {
        std::fwrite(output->data(), 1, output->size(), stderr);
        std::fflush(stderr);
    }
    return lines;
}

// The verdict of `culprit`, the rule a child ended early in (`end`, and what
// it printed, `output`); notes what it means for the rest in `f`.
Verdict CulpritVerdict(const Options& o, const std::string& group, const std::string& culprit, bool in_setup,
                       const ChildEnd& end, const std::string& output, Findings& f) {
    const std::string how = end.timed_out ? "no answer within " + std::to_string(o.RuleTimeout()) +
                                                " s; the child was killed"
                                          : EndText(end);
    const std::string exception = end.timed_out ? "" : TerminateText(output);
    const std::string sanitizer = end.timed_out ? "" : SanitizerText(output);
    const Rule* rule = FindRule(culprit);
    if (in_setup) {
        f.failed_setup = std::string(kPinTableSetup) + ", which " +
                         (end.timed_out ? "hung (" + how + ")"
                          : exception.empty() ? "crashed: " + how + (sanitizer.empty() ? "" : ": " + sanitizer)
                                              : "ended the process with " + exception);
        f.setup_crashed = true;
        f.notes[group] = "the setup of " + culprit + " failed: " + f.failed_setup;
        return Verdict{State::Blocked, f.failed_setup, ""};
    }
    if (!exception.empty())
        return Verdict{State::Fail,
                       exception + " left module code; the module's C++ runtime ended the process (" + how + ")", ""};
    if (culprit == kLentUseRule && sanitizer.find("use-after-poison") != std::string::npos)
        return Verdict{State::Fail, "module code used memory the host lent and had taken back: " + sanitizer, ""};
    if (rule != nullptr && rule->watches_only) {
        Verdict v{State::Blocked,
                  "the module " + std::string(end.timed_out ? "hangs" : "crashes") + " before this could be seen (" +
                      how + (sanitizer.empty() ? "" : ", " + sanitizer) + "); the rules that drive that entry report it",
                  ""};
        f.watch_crash[group] = v.message;
        return v;
    }
    f.notes[group] = std::string(end.timed_out ? "timeout" : "crash") + " in " + culprit + ": " + how;
    return Verdict{end.timed_out ? State::Timeout : State::Crash, how + (sanitizer.empty() ? "" : ": " + sanitizer),
                   ""};
}

}  // namespace

void RunGroup(const Options& o, const std::string& group, std::vector<std::string> pending, Findings& f) {
    while (!pending.empty()) {
        std::vector<std::string> runnable;
        for (const std::string& id : pending) {
            const Rule* rule = FindRule(id);
            std::string blocked = BlockedBy(*rule, f.verdicts);
            if (blocked.empty() && rule->setup == Setup::PinTable && !f.failed_setup.empty())
                blocked = f.failed_setup;
            if (blocked.empty() && rule->watches_only && f.watch_crash.count(group)) blocked = f.watch_crash[group];
            if (blocked.empty()) runnable.push_back(id);
            else f.verdicts[id] = Verdict{State::Blocked, blocked, ""};
        }
        if (runnable.empty()) return;
        ChildEnd end;
        std::string output;
        const RunLines lines = RunBatch(o, group, runnable, &end, &output);
        std::set<std::string> seen;
        for (const auto& e : lines.ended) {
            f.verdicts[e.first] = e.second;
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
        f.verdicts[culprit] =
            CulpritVerdict(o, group, culprit, lines.in_setup && culprit == lines.running, end, output, f);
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

}  // namespace semtool::validate
