// Running one group's rules in child processes, and the verdict of the rule
// a child died in.
#include "tools/validate/run/group_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "tools/toolkit/exit_codes.h"
#include "tools/toolkit/failure.h"
#include "tools/toolkit/whole_file.h"
#include "tools/validate/check/call_watch.h"
#include "tools/validate/rules/catalogue.h"
#include "tools/validate/run/check_reports.h"
#include "tools/validate/run/child_protocol.h"
#include "tools/validate/run/crash_text.h"
#include "tools/validate/run/group_child.h"
#include "tools/validate/run/rule_runner.h"
#include "tools/validate/run/schedule.h"

namespace validator {

namespace {

// The rule of uses of lent memory, which a sanitized build reports by ending
// the process.
const char kLentUseRule[] = "lifetime.lent-use";

// A call that takes this share of the time a rule may take (or more) is
// one that hangs; a rule that runs out of time over many calls hangs in none.
constexpr int64_t kHangShareOfTimeout = 2;  // half the time

// The child ended by its own path (tools/validate/run/rule_runner.cpp ends
// it with kExitOk once its report is written): any other ending, a signal,
// a kill after a timeout or another exit code (module code that ended the
// process by a raw system call, say), means its last lines may not be the
// whole story.
bool EndedByItsOwnPath(const ChildEnd& end) {
    return !end.timed_out && !end.signalled && end.exit_code == static_cast<unsigned long>(toolkit::kExitOk);
}

// A child that ended with one of the codes of the tool's own failures
// (its report or a resource it needed, tools/toolkit/exit_codes.h) before
// its run was done failed for want of what the tool needs, not by the
// module: the tool ends with that code and the child's own message.
void ThrowIfTheToolFailed(const ChildEnd& end, const RunLines& lines, const std::string& group,
                          const std::string& output) {
    if (lines.done || end.timed_out || end.signalled) return;
    if (end.exit_code != static_cast<unsigned long>(toolkit::kExitOutput) &&
        end.exit_code != static_cast<unsigned long>(toolkit::kExitInternal))
        return;
    // The child's own message: its last line that begins as the tool's do.
    std::string said;
    const std::string mark = "sem-host: ";
    for (size_t start = 0; start < output.size();) {
        const size_t end = std::min(output.find('\n', start), output.size());
        if (output.compare(start, mark.size(), mark) == 0) {
            said = output.substr(start + mark.size(), end - start - mark.size());
            if (!said.empty() && said.back() == '\r') said.pop_back();
        }
        start = end + 1;
    }
    throw toolkit::Failure(static_cast<int>(end.exit_code),
                           "validate: the child process that ran group " + group + " failed" +
                               (said.empty() ? " (exit code " + std::to_string(end.exit_code) + ")" : ": " + said));
}

// The verdict of `id` with the framework check reports module code made
// while it ran: a rule that passed warns (fails only with --strict), naming
// how many and the first. Each check's place is reported by the first rule
// that meets it (`shown`), so that one fault of the module does not warn in
// every rule after; the reports that a rule provokes on purpose are the
// module refusing what it must, and change nothing.
Verdict WithCheckReports(const std::string& id, Verdict v, const std::map<std::string, CheckReports>& checks,
                         std::set<std::string>& shown) {
    const auto found = checks.find(id);
    const Rule* rule = FindRule(id);
    if (found == checks.end() || found->second.count == 0 || rule == nullptr || rule->provokes_checks) return v;
    std::string first;
    for (const std::string& place : found->second.places)
        if (shown.insert(place).second && first.empty()) first = place;
    if (first.empty()) return v;  // every one of them was reported by an earlier rule
    const std::string text = CheckReportsText(found->second.count, first);
    if (v.state == State::Pass) {
        v.state = State::Fail;
        v.warning = true;
        v.message = text + (v.message.empty() ? "" : "; " + v.message);
    } else if (v.state == State::Fail) {
        v.message += "; and " + text;
    }
    return v;
}

// One child process (or, in-process, one call) for `ids` of `group`; what
// its call watch held when it ended, in `state`.
RunLines RunBatch(const Options& o, const std::string& group, const std::vector<std::string>& ids,
                  const Findings& f, ChildEnd* end, std::string* output, WatchedState* state,
                  std::map<std::string, CheckReports>* checks) {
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
    const std::string watch = TempFilePath();
    temp.paths.push_back(watch);
    ReserveCallWatch(watch);
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
    const std::string token = NewRunToken();
    std::vector<std::string> args = {SelfPath(), "validate", "--child", group, "--report", report, "--rules", list,
                                     "--watch", watch, "--token", token, "--seed", std::to_string(o.seed),
                                     "--rounds", std::to_string(o.rounds)};
    std::string hung;
    for (const KnownHang& h : f.hangs) hung += (hung.empty() ? "" : ",") + HungCallArgument(h.call);
    if (!hung.empty()) args.insert(args.end(), {"--hung", hung});
    for (const std::string& word : SweepArguments(o.sweep)) args.push_back(word);
    args.insert(args.end(), {"--", o.file});
    *end = RunGroupChild(args, report, log, o.RuleTimeout());
    RunLines lines = ReadLines(toolkit::ReadWholeFile(report), token);
    end->frames = lines.frames;
    *output = toolkit::ReadWholeFile(log);
    if (!ReadCallWatch(watch, state)) *state = WatchedState();
    // What the module printed, as it came, on the tool's stderr; its check
    // reports go into the verdicts instead.
    ChildOutput printed = ReadChildOutput(*output, token);
    *checks = std::move(printed.by_rule);
    if (!printed.shown.empty()) {
        std::fwrite(printed.shown.data(), 1, printed.shown.size(), stderr);
        std::fflush(stderr);
    }
    return lines;
}

}  // namespace

Verdict CulpritVerdict(const Options& o, const std::string& group, const std::string& culprit, bool in_setup,
                       const ChildEnd& end, const std::string& output, const WatchedState& state, Findings& f) {
    const std::string plain = end.timed_out ? "no answer within " + std::to_string(o.RuleTimeout()) +
                                                  " s; the child was killed"
                                            : EndText(end) + toolkit::ModuleFramesText(o.file, end.frames);
    // The call it died in, as sem-host run names it; a rule that ran out of
    // time over many calls, none of which hung, is not said to hang in one.
    const std::string where = WatchedCallText(state);
    const bool call_hung = end.timed_out && state.in_call && state.call_known &&
                           state.call_ms * kHangShareOfTimeout >= static_cast<int64_t>(o.RuleTimeout()) * 1000;
    const std::string verb = end.timed_out ? "hangs" : "crashed";
    std::string how = plain;
    if (!where.empty() && (call_hung || !end.timed_out)) how = "the module " + verb + " in " + where + ": " + plain;
    else if (!where.empty()) how = plain + " (module code was running " + where + ")";
    if (call_hung) {
        KnownHang hang;
        hang.call = HungCall{state.call.half, state.call.entry, state.call.opcode};
        hang.rule = culprit;
        hang.seconds = o.RuleTimeout();
        const Rule* r = FindRule(culprit);
        hang.reported = in_setup || r == nullptr || !r->watches_only;
        hang.reported_by = culprit;
        f.hangs.push_back(hang);
    }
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
                      (where.empty() ? "" : "in " + where + ": ") + plain + (sanitizer.empty() ? "" : ", " + sanitizer) +
                      "); the rules that drive that entry report it",
                  ""};
        f.watch_crash[group] = v.message;
        return v;
    }
    f.notes[group] = std::string(end.timed_out ? "timeout" : "crash") + " in " + culprit + ": " + how;
    return Verdict{end.timed_out ? State::Timeout : State::Crash, how + (sanitizer.empty() ? "" : ": " + sanitizer),
                   ""};
}

namespace {

// The verdict of `id`, which stopped before `call_text`, a call of the hang
// `which` of `f`: the rule that drives it first has the timeout, without
// waiting for it again; every other one is blocked, naming it.
Verdict KnownHangVerdict(const std::string& group, const std::string& id, size_t which, const std::string& call_text,
                         Findings& f) {
    if (which >= f.hangs.size()) return Verdict{State::Blocked, "stopped before " + call_text + ", a call that hung", ""};
    KnownHang& h = f.hangs[which];
    const std::string seen = "it hung there in " + h.rule + " (no answer within " + std::to_string(h.seconds) + " s)";
    const Rule* rule = FindRule(id);
    if (rule != nullptr && rule->watches_only)
        return Verdict{State::Blocked,
                       "the module hangs before this could be seen (in " + call_text + "; " + seen +
                           ", and is not called again); the rules that drive that entry report it",
                       ""};
    if (!h.reported) {
        h.reported = true;
        h.reported_by = id;
        const std::string message = "the module hangs in " + call_text + ": " + seen + ", so it was not called again";
        f.notes[group] = "timeout in " + id + ": " + message;
        return Verdict{State::Timeout, message, ""};
    }
    return Verdict{State::Blocked,
                   "the module hangs in " + call_text + " (" + h.reported_by + " timed out there); not called again",
                   ""};
}

// A timeout in a child's own lines is a livelock (no child times itself
// out otherwise: rule_runner.cpp): the host stopped the module's delivery
// loop at once. The first rule that meets it has it; a later one, cut short
// by the same loop, is blocked naming it, so the run shows one verdict.
Verdict LivelockVerdict(const std::string& group, const std::string& id, Verdict v, Findings& f) {
    if (v.state != State::Timeout) return v;
    const Rule* rule = FindRule(id);
    if (rule != nullptr && rule->watches_only) {
        v.state = State::Blocked;
        v.message = "the module hangs before this could be seen (" + v.message +
                    "); the rules that drive that entry report it";
        return v;
    }
    if (f.livelock_by.empty()) {
        f.livelock_by = id;
        f.notes[group] = "timeout in " + id + ": " + v.message;
        return v;
    }
    v.state = State::Blocked;
    v.message = "the module posts events for one sample clock without end (" + f.livelock_by +
                " has the timeout): " + v.message;
    return v;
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
        WatchedState state;
        std::map<std::string, CheckReports> checks;
        const auto start = std::chrono::steady_clock::now();
        const RunLines lines = RunBatch(o, group, runnable, f, &end, &output, &state, &checks);
        ThrowIfTheToolFailed(end, lines, group, output);
        double batch_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::set<std::string> seen;
        for (const auto& e : lines.ended) {
            f.verdicts[e.first] =
                LivelockVerdict(group, e.first, WithCheckReports(e.first, e.second, checks, f.check_places), f);
            seen.insert(e.first);
            batch_seconds -= e.second.seconds;
        }
        const bool own_end = EndedByItsOwnPath(end);
        if (lines.done && own_end) return;
        std::string culprit;
        if (!lines.hung_rule.empty()) {
            // The child stopped before a call known to hang.
            for (const std::string& id : runnable)
                if (id == lines.hung_rule) culprit = id;
            if (culprit.empty()) return;
            // A child that did not then end by its own path had more to tell.
            f.verdicts[culprit] = own_end
                                      ? KnownHangVerdict(group, culprit, lines.hung_which, lines.hung_call, f)
                                      : CulpritVerdict(o, group, culprit, false, end, output, state, f);
        } else {
            // The child ended early: the rule that was running (or, when none
            // had begun, the first one without a verdict) takes the crash or
            // timeout.
            for (const std::string& id : runnable)
                if (id == lines.running) culprit = id;
            if (culprit.empty())
                for (const std::string& id : runnable)
                    if (!seen.count(id)) {
                        culprit = id;
                        break;
                    }
            // Every rule had ended (and, maybe, the run said it was done), but
            // the child did not end by its own path: the last rule that
            // ended takes what ended it, for module code of that rule was
            // the last to run (on another of its threads, say).
            if (culprit.empty() && !own_end && !lines.ended.empty()) culprit = lines.ended.back().first;
            if (culprit.empty()) return;
            f.verdicts[culprit] = CulpritVerdict(o, group, culprit, lines.in_setup && culprit == lines.running, end,
                                                 output, state, f);
        }
        f.verdicts[culprit].seconds = batch_seconds > 0 ? batch_seconds : 0;  // the child's time the others did not take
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

}  // namespace validator
