// sem-host validate: runs the rule catalogue against a module file. Each group
// of rules runs in a child process (the tool re-executes itself with --child)
// with a timeout per rule, so a module that crashes or hangs costs only the
// rule that was running; the report is built from the verdicts alone. After a
// failure the failing rule runs again alone with the same seed, so the repeat
// hint of the report is one that reproduces it.
#include "tools/validate/validate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/semtool/command_line.h"
#include "tools/semtool/failure.h"
#include "tools/semtool/json_writer.h"
#include "tools/semtool/output.h"
#include "support/probe/probe.h"
#include "tools/validate/check_support.h"
#include "tools/validate/child_process.h"
#include "tools/validate/report.h"
#include "tools/validate/rules.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define SE_DUP _dup
#define SE_DUP2 _dup2
#define SE_WRITE _write
#else
#include <unistd.h>
#define SE_DUP dup
#define SE_DUP2 dup2
#define SE_WRITE write
#endif

namespace semtool::validate {

namespace {

// The rule that drives every entry only to see exceptions, needed by every
// rule after its group.
const char kExceptionsRule[] = "exceptions.entries";
// The rule of uses of lent memory, which a sanitized build reports by ending
// the process.
const char kLentUseRule[] = "lifetime.lent-use";
const char kPinTableSetup[] = "its setup reads the pin table through a new DSP half (makeModule, DSPOP_DESCRIBE_PIN)";
constexpr int kDefaultRounds = 100;
// Failures whose repeat hint is checked by running the rule again.
constexpr int kMaxRepeatChecks = 8;

struct Options {
    std::string file;
    bool json = false;
    std::string junit;
    std::vector<std::string> only;
    std::vector<std::pair<std::string, std::string>> skips;
    uint64_t seed = 0;
    int rounds = kDefaultRounds;
    bool strict = false;
    bool in_process = false;
    int timeout_s = 60;
    // The child's side.
    std::string child_group;
    std::string report;
    std::vector<std::string> rules;

    // The time one rule may take: --timeout at 100 rounds, more with more rounds.
    int RuleTimeout() const {
        const long scale = (static_cast<long>(rounds) + kDefaultRounds - 1) / kDefaultRounds;
        const long t = static_cast<long>(timeout_s) * (scale < 1 ? 1 : scale);
        return t > 7 * 86400 ? 7 * 86400 : static_cast<int>(t);
    }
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

// The raw values of the command line, read into Options by ParseOptions.
struct Arguments {
    std::vector<std::string> files;
    bool json = false, strict = false, in_process = false;
    std::optional<std::string> junit, seed, rounds, timeout, child, report, rules;
    std::vector<std::string> only, skips;
};

CommandLine DeclareValidateCommand(Arguments* a) {
    CommandLine line("validate",
                     {"sem-host validate FILE [--json] [--junit FILE] [--only GLOB]... [--skip ID=REASON]...",
                      "                  [--seed N] [--rounds N] [--strict] [--in-process] [--timeout SECONDS]"},
                     "Checks a module file against the rules that 'sem-host list-rules' prints. Each group of rules "
                     "runs in a child process; a crash or a hang becomes the verdict of the rule that was running, "
                     "and the group goes on after it. The load rules always run first.\n",
                     ExitCodesHelp(ExitCodesOf::Validate));
    line.Positionals("FILE", &a->files);
    line.Flag("json", &a->json, "the report as JSON on stdout");
    line.Value("junit", "FILE", &a->junit, "also write the report as JUnit XML to FILE");
    line.Values("only", "GLOB", &a->only, "run only the rules whose ID matches ('*' and '?'; may repeat)");
    line.Values("skip", "ID=REASON", &a->skips, "do not run rule ID; the report gives the reason (may repeat)");
    line.Value("seed", "N", &a->seed, "seed of the random sequences (default: new each run, printed)");
    line.Value("rounds", "N", &a->rounds, "rounds of the random sequences (default 100)");
    line.Flag("strict", &a->strict, "a failed warning fails the run");
    line.Flag("in-process", &a->in_process, "run everything in this process (for a debugger)");
    line.Value("timeout", "SECONDS", &a->timeout,
               "time one rule may take at 100 rounds (default 60; scaled with --rounds)");
    line.Refused("trace", "--trace is not available here; the checks run many hosts in child processes");
    // What the tool passes to its child processes.
    line.Value("child", "GROUP", &a->child, "");
    line.Value("report", "FILE", &a->report, "");
    line.Value("rules", "IDS", &a->rules, "");
    return line;
}

// False when help was asked for (and printed).
bool ParseOptions(const std::vector<std::string>& args, Options* out) {
    Arguments a;
    CommandLine line = DeclareValidateCommand(&a);
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return false;
    }
    Options& o = *out;
    if (a.files.size() != 1)
        throw UsageError(a.files.empty() ? "validate: no module file given (try 'sem-host validate --help')"
                                         : "validate: one module file at a time");
    o.file = a.files[0];
    o.json = a.json;
    if (auto& v = a.junit) {
        if (v->empty()) throw UsageError("validate: --junit needs a file name");
        o.junit = *v;
    }
    for (const std::string& glob : a.only) {
        bool any = false;
        for (const Rule& r : Catalogue()) any |= GlobMatch(glob.c_str(), r.id);
        if (!any) throw UsageError("validate: --only " + Quoted(glob) + " matches no rule (see 'sem-host list-rules')");
        o.only.push_back(glob);
    }
    for (const std::string& skip : a.skips) {
        const size_t eq = skip.find('=');
        const std::string id = skip.substr(0, eq);
        if (eq == std::string::npos || eq + 1 == skip.size())
            throw UsageError("validate: --skip needs ID=REASON, a rule and why it is skipped, not " + Quoted(skip));
        if (FindRule(id) == nullptr)
            throw UsageError("validate: --skip names no rule: " + Quoted(id) + " (see 'sem-host list-rules')");
        o.skips.emplace_back(id, skip.substr(eq + 1));
    }
    if (auto& v = a.seed) o.seed = ParseNumber("--seed", *v, UINT64_MAX);
    else o.seed = FreshSeed();
    if (auto& v = a.rounds) {
        o.rounds = static_cast<int>(ParseNumber("--rounds", *v, 1000000));
        if (o.rounds < 1) throw UsageError("validate: --rounds needs at least 1");
    }
    if (auto& v = a.timeout) {
        o.timeout_s = static_cast<int>(ParseNumber("--timeout", *v, 86400));
        if (o.timeout_s < 1) throw UsageError("validate: --timeout needs at least 1 second");
    }
    o.strict = a.strict;
    o.in_process = a.in_process;
    if (auto& v = a.child) {
        o.child_group = *v;
        o.report = a.report.value_or("");
        o.rules = SplitComma(a.rules.value_or(""));
    }
    return true;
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

// Whether group `a` runs after group `b`.
bool GroupAfter(const std::string& a, const std::string& b) {
    const std::vector<std::string>& g = Groups();
    size_t ia = g.size(), ib = g.size();
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] == a) ia = i;
        if (g[i] == b) ib = i;
    }
    return ia < g.size() && ib < g.size() && ia > ib;
}

bool IsFailure(State s) { return s == State::Fail || s == State::Crash || s == State::Timeout; }

// The prerequisite that keeps `rule` from running, or "" when none does.
std::string BlockedBy(const Rule& rule, const std::map<std::string, Verdict>& verdicts) {
    std::vector<const char*> needs = rule.needs;
    const std::string group = rule.group();
    if (group != "load") {
        size_t at = 0;
        for (const Rule& r : Catalogue())
            if (r.group() == "load") needs.insert(needs.begin() + static_cast<long>(at++), r.id);
        if (group != "exceptions") needs.insert(needs.begin() + static_cast<long>(at), kExceptionsRule);
    }
    if (GroupAfter(group, "lifetime"))
        for (const Rule& r : Catalogue())
            if (r.group() == "lifetime") needs.push_back(r.id);
    for (const char* need : needs) {
        auto it = verdicts.find(need);
        if (it == verdicts.end()) continue;  // not selected, or skipped by the user: no reason to hold back
        const State s = it->second.state;
        if (s == State::Pass || s == State::Skipped) continue;
        const Rule* r = FindRule(need);
        // A rule that only watches: a crash or hang there is for the rules of
        // the entry to report.
        if (r != nullptr && r->watches_only && s != State::Fail) continue;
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

// One rule, its setup first. A setup that cannot be done blocks the rule; an
// exception out of module code fails it, with the exception's type and message.
Verdict RunOne(const Rule& rule, CheckContext& ctx, LineSink sink, void* target) {
    if (rule.group() != "load" && ctx.Load() == nullptr)
        return Verdict{State::Blocked, "the file cannot be loaded: " + ctx.load_error, ""};
    if (rule.setup == Setup::PinTable && !ctx.pins_read) {
        sink(target, "part\tpins");
        try {
            ctx.ReadPins();
        } catch (...) {
            ctx.pins_problem = CurrentException() + " left the module";
        }
        sink(target, "part-end\tpins");
    }
    if (rule.setup == Setup::PinTable && !ctx.pins_problem.empty())
        return Verdict{State::Blocked, std::string(kPinTableSetup) + ": " + ctx.pins_problem, ""};
    Outcome out;
    try {
        rule.check(rule, ctx, out);
    } catch (...) {
        out.Fail(CurrentException() + " left module code during this check");
    }
    return Verdict{out.failed ? State::Fail : State::Pass, out.message, ""};
}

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
            mine[id] = Verdict{State::Blocked, blocked, ""};
            sink(target, "end\t" + id + "\tblocked\t" + blocked);
            continue;
        }
        sink(target, "begin\t" + id);
        const Verdict v = RunOne(*rule, ctx, sink, target);
        mine[id] = v;
        sink(target, "end\t" + id + "\t" + StateName(v.state) + "\t" + OneLine(v.message));
    }
    sink(target, "done");
}

void FileSink(void* target, const std::string& line) {
    FILE* f = static_cast<FILE*>(target);
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

void StringSink(void* target, const std::string& line) { *static_cast<std::string*>(target) += line + "\n"; }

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
    if (report == nullptr) throw Failure(kExitOutput, "validate: cannot write the report file " + Quoted(o.report));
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
// The parent's side

// What the lines of one run say.
struct RunLines {
    std::vector<std::pair<std::string, Verdict>> ended;
    std::string running;  // a rule that began and did not end
    bool in_setup = false;  // the running rule was in its setup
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
        if (f[0] == "done") {
            r.done = true;
        } else if (f[0] == "begin" && f.size() == 2) {
            r.running = f[1];
            r.in_setup = false;
        } else if (f[0] == "part") {
            r.in_setup = true;
        } else if (f[0] == "part-end") {
            r.in_setup = false;
        } else if (f[0] == "end" && f.size() >= 3) {
            Verdict v;
            if (!ParseState(f[2], &v.state)) continue;
            v.message = f.size() > 3 ? f[3] : "";
            r.ended.emplace_back(f[1], v);
            if (r.running == f[1]) r.running.clear();
            r.in_setup = false;
        }
    }
    return r;
}

// A C++ runtime that ends the process for an exception nobody caught says
// so on stderr: "terminate called after throwing an instance of 'T'" and
// "  what():  M". Answers that as a finding, or "".
std::string TerminateText(const std::string& output) {
    const std::string kHead = "terminate called after throwing an instance of '";
    const size_t at = output.rfind(kHead);
    if (at == std::string::npos) return "";
    const size_t type_at = at + kHead.size();
    const size_t type_end = output.find('\'', type_at);
    if (type_end == std::string::npos) return "";
    std::string text = "a C++ exception of type " + output.substr(type_at, type_end - type_at);
    const std::string kWhat = "what():";
    const size_t what = output.find(kWhat, type_end);
    if (what != std::string::npos && output.find(kHead, type_end) == std::string::npos) {
        size_t m = what + kWhat.size();
        while (m < output.size() && output[m] == ' ') ++m;
        size_t e = output.find_first_of("\r\n", m);
        text += " (what(): " + output.substr(m, e == std::string::npos ? std::string::npos : e - m) + ")";
    }
    return text;
}

// A sanitizer that ended the process sums its report up in one line:
// "SUMMARY: AddressSanitizer: use-after-poison FILE:LINE in FUNCTION".
// Answers it (with the lent object's description where the host gave one),
// or "".
// UndefinedBehaviorSanitizer says "FILE:LINE:COLUMN: runtime error: WHAT".
std::string SanitizerText(const std::string& output) {
    auto line_at = [&](size_t start) {
        const size_t end = output.find_first_of("\r\n", start);
        return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    };
    const std::string kSummary = "SUMMARY: ";
    const size_t at = output.find(kSummary);
    if (at != std::string::npos) return line_at(at + kSummary.size());
    const size_t ub = output.find(": runtime error: ");
    if (ub == std::string::npos) return "";
    const size_t start = output.find_last_of("\r\n", ub);
    return "UndefinedBehaviorSanitizer: " + line_at(start == std::string::npos ? 0 : start + 1);
}

// What a whole run (or a repeat of part of it) has found.
struct Findings {
    std::map<std::string, Verdict> verdicts;
    std::map<std::string, std::string> notes;  // by group
    std::string failed_setup;                  // the pin table could not be read: why
    std::map<std::string, std::string> watch_crash;  // by group: how a watching rule's session crashed or hung
    bool setup_crashed = false;                // ... because the module crashed or hung there
};

// One child process (or, in-process, one call) for `ids` of `group`.
RunLines RunBatch(const Options& o, const std::string& group, const std::vector<std::string>& ids, ChildEnd* end,
                  std::string* output) {
    if (o.in_process) {
        std::string text;
        RunRules(o, ids, &StringSink, &text);
        return ParseLines(text);
    }
    const std::string report = TempFilePath();
    const std::string log = TempFilePath();
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ",") + id;
    const std::vector<std::string> args = {SelfPath(), "validate", "--child", group, "--report", report,
                                           "--rules", list, "--seed", std::to_string(o.seed), "--rounds",
                                           std::to_string(o.rounds), "--", o.file};
    *end = RunChildProcess(args, report, log, o.RuleTimeout());
    RunLines lines = ParseLines(ReadWholeFile(report));
    *output = ReadWholeFile(log);
    std::remove(report.c_str());
    std::remove(log.c_str());
    // What the module printed, as it came, on the tool's stderr.
    if (!output->empty()) {
        std::fwrite(output->data(), 1, output->size(), stderr);
        std::fflush(stderr);
    }
    return lines;
}

// Runs the rules of one group until every one of them has its verdict: after
// a crash or a timeout the group goes on with the rules after the one that
// was running.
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
        const std::string how = end.timed_out ? "no answer within " + std::to_string(o.RuleTimeout()) +
                                                    " s; the child was killed"
                                              : EndText(end);
        const std::string exception = end.timed_out ? "" : TerminateText(output);
        const std::string sanitizer = end.timed_out ? "" : SanitizerText(output);
        const Rule* rule = FindRule(culprit);
        Verdict v;
        if (lines.in_setup && culprit == lines.running) {
            f.failed_setup = std::string(kPinTableSetup) + ", which " +
                             (end.timed_out ? "hung (" + how + ")"
                              : exception.empty() ? "crashed: " + how + (sanitizer.empty() ? "" : ": " + sanitizer)
                                                  : "ended the process with " + exception);
            f.setup_crashed = true;
            v = Verdict{State::Blocked, f.failed_setup, ""};
            f.notes[group] = "the setup of " + culprit + " failed: " + f.failed_setup;
        } else if (!exception.empty()) {
            v = Verdict{State::Fail, exception + " left module code; the module's C++ runtime ended the process (" +
                                         how + ")", ""};
        } else if (culprit == kLentUseRule && sanitizer.find("use-after-poison") != std::string::npos) {
            v = Verdict{State::Fail, "module code used memory the host lent and had taken back: " + sanitizer, ""};
        } else if (rule != nullptr && rule->watches_only) {
            v = Verdict{State::Blocked,
                        "the module " + std::string(end.timed_out ? "hangs" : "crashes") +
                            " before this could be seen (" + how + (sanitizer.empty() ? "" : ", " + sanitizer) +
                            "); the rules that drive that entry report it",
                        ""};
            f.watch_crash[group] = v.message;
        } else {
            v = Verdict{end.timed_out ? State::Timeout : State::Crash,
                        how + (sanitizer.empty() ? "" : ": " + sanitizer), ""};
            f.notes[group] = std::string(end.timed_out ? "timeout" : "crash") + " in " + culprit + ": " + how;
        }
        f.verdicts[culprit] = v;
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

// The arguments that select `ids`, for a repeat hint.
std::string RepeatCommand(const Options& o, const std::vector<std::string>& ids, bool strict) {
    std::string s = "sem-host validate " + o.file;
    for (const std::string& id : ids) s += " --only " + id;
    s += " --seed " + std::to_string(o.seed);
    if (o.rounds != kDefaultRounds) s += " --rounds " + std::to_string(o.rounds);
    if (strict) s += " --strict";
    return s;
}

// Runs `ids` of one group again, alone; answers the verdict of the last.
State Rerun(const Options& o, const std::string& group, const std::vector<std::string>& ids) {
    Findings again;
    RunGroup(o, group, ids, again);
    auto it = again.verdicts.find(ids.back());
    return it == again.verdicts.end() ? State::Blocked : it->second.state;
}

// For each failure: the smallest selection found that shows it again.
void FindRepeats(const Options& o, const std::vector<const Rule*>& selected, Findings& f) {
    int checked = 0;
    for (const Rule* r : selected) {
        Verdict& v = f.verdicts[r->id];
        if (!IsFailure(v.state) || r->group() == "load") continue;
        const bool warning = v.state == State::Fail && r->severity == Severity::Warning;
        if (checked++ == kMaxRepeatChecks) break;
        const std::string group = r->group();
        if (Rerun(o, group, {r->id}) == v.state) {
            v.repeat = RepeatCommand(o, {r->id}, warning);
            continue;
        }
        std::vector<std::string> prefix;
        for (const Rule* p : selected) {
            if (p->group() != group) continue;
            const State s = f.verdicts[p->id].state;
            if (s != State::Skipped && s != State::Blocked) prefix.push_back(p->id);
            if (p == r) break;
        }
        if (prefix.size() > 1 && Rerun(o, group, prefix) == v.state)
            v.repeat = RepeatCommand(o, prefix, warning) +
                       " (alone the rule does not fail: the fault depends on the calls of the rules before it)";
        else
            v.repeat = "sem-host validate " + o.file + " --seed " + std::to_string(o.seed) +
                       (o.rounds != kDefaultRounds ? " --rounds " + std::to_string(o.rounds) : "") +
                       " (the failure did not show again alone or after the rules of its group)";
    }
}

// Where the report goes: the tool's own standard output, or, in-process,
// the descriptor that was standard output before a module could print.
int g_report_fd = 1;

void KeepReportDescriptor() {
    std::fflush(stdout);
    const int saved = SE_DUP(1);
    if (saved < 0) return;
    if (SE_DUP2(2, 1) < 0) return;
    g_report_fd = saved;
}

void WriteReport(const std::string& text) {
    std::fflush(stdout);
    size_t at = 0;
    while (at < text.size()) {
        const size_t chunk = text.size() - at > 65536 ? 65536 : text.size() - at;
        const auto n = SE_WRITE(g_report_fd, text.data() + at, static_cast<unsigned>(chunk));
        if (n <= 0) {
#if !defined(_WIN32)
            if (n < 0 && errno == EINTR) continue;
#endif
            throw Failure(kExitOutput,
                          std::string("validate: cannot write the report to standard output: ") + std::strerror(errno));
        }
        at += static_cast<size_t>(n);
    }
}

void WriteJunit(const std::string& path, const std::string& xml) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw Failure(kExitOutput, "validate: cannot write " + Quoted(path) + ": " + std::strerror(errno));
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
        throw Failure(kExitOutput, "validate: cannot write " + Quoted(path) + ": " + std::strerror(errno));
}

// The probe learns from the host stand-in's border when module code runs.
void WatchModuleCode() {
    sehost::BorderObserver observer;
    observer.module = &seprobe::ModuleCodeEntered;
    observer.host = &seprobe::HostCodeEntered;
    sehost::SetBorderObserver(observer);
}

}  // namespace

int RunValidate(const std::vector<std::string>& args) {
    Options o;
    if (!ParseOptions(args, &o)) return kExitOk;
    WatchModuleCode();
    if (!o.child_group.empty()) return RunChild(o);
    if (o.in_process) KeepReportDescriptor();

    // The load rules always run: a file that cannot be loaded is exit code 3
    // whatever is selected.
    std::vector<const Rule*> selected;
    for (const Rule& r : Catalogue()) {
        bool match = o.only.empty() || r.group() == "load";
        for (const std::string& glob : o.only) match |= GlobMatch(glob.c_str(), r.id);
        if (match) selected.push_back(&r);
    }
    Findings f;
    for (const std::string& g : Groups()) {
        std::vector<std::string> pending;
        for (const Rule* r : selected) {
            if (g != r->group()) continue;
            std::string reason;
            for (const auto& s : o.skips)
                if (s.first == r->id) reason = s.second;
            if (!reason.empty()) f.verdicts[r->id] = Verdict{State::Skipped, reason, ""};
            else pending.push_back(r->id);
        }
        RunGroup(o, g, pending, f);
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
    const Tally t = Count(facts);
    int code = kExitOk;
    // A failed load rule: not a module (a crash there is a crash).
    bool loadable = true;
    for (const Rule* r : selected)
        if (r->group() == "load") loadable &= f.verdicts[r->id].state != State::Fail;
    if (!loadable) code = kExitNotModule;
    else if (t.crashed + t.timeouts > 0 || f.setup_crashed) code = kExitModuleFault;
    else if (t.failed > 0) code = kExitRuleFailures;
    facts.exit_code = code;

    try {
        if (!o.junit.empty()) WriteJunit(o.junit, JunitReport(facts));
        WriteReport(o.json ? JsonReport(facts) : TextReport(facts));
    } catch (const Failure& failure) {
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

int RunListRules(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    bool json = false;
    CommandLine line("list-rules", {"sem-host list-rules [--json]"},
                     "The rules that 'sem-host validate' checks: ID, severity, group and statement.\n", "");
    line.Positionals("FILE", &files);
    line.Flag("json", &json, "the rules as JSON");
    if (!line.Parse(args)) {
        WriteStdout(line.Help());
        return kExitOk;
    }
    if (!files.empty()) throw UsageError("list-rules: takes no file");
    std::string out;
    if (json) {
        JsonWriter w(out);
        w.BeginArray();
        for (const Rule& r : Catalogue()) {
            w.BeginObject(true).Key("id").String(r.id).Key("severity").String(SeverityName(r.severity));
            w.Key("group").String(r.group()).Key("statement").String(r.statement);
            w.Key("needs").BeginArray(true);
            for (const char* n : r.needs) w.String(n);
            w.EndArray().EndObject();
        }
        w.EndArray();
    } else {
        for (const Rule& r : Catalogue()) {
            char head[160];
            std::snprintf(head, sizeof head, "%-34s %-8s %-11s ", r.id, SeverityName(r.severity), r.group().c_str());
            out += head;
            out += r.statement;
            out += "\n";
        }
    }
    WriteStdout(out);
    return kExitOk;
}

}  // namespace semtool::validate
