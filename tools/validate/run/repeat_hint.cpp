// Finding a command that shows a failure again.
#include "tools/validate/run/repeat_hint.h"

#include "tools/toolkit/invoked_as.h"

namespace validator {

namespace {

// " --rounds N" when the run's rounds are not the default; --rates and
// --blocks when given.
std::string RoundsArgument(const Options& o) {
    std::string s = o.rounds != kDefaultRounds ? " --rounds " + std::to_string(o.rounds) : "";
    for (const std::string& word : SweepArguments(o.sweep)) s += " " + word;
    return s;
}

// Runs `ids` of one group again, alone; answers the verdict of the last.
// The calls that hung are not waited for again: a rule that comes to one
// of them shows its timeout at once.
State Rerun(const Options& o, const std::string& group, const std::vector<std::string>& ids, const Findings& f) {
    Findings again;
    again.hangs = f.hangs;
    for (KnownHang& h : again.hangs) h.reported = false;
    RunGroup(o, group, ids, again);
    auto it = again.verdicts.find(ids.back());
    return it == again.verdicts.end() ? State::Blocked : it->second.state;
}

}  // namespace

// The tool as invoked, the command and the file.
std::string ValidateCommand(const Options& o) {
    return toolkit::ShellWord(toolkit::InvokedAs()) + " validate " + toolkit::ShellWord(o.file);
}

std::string RepeatCommand(const Options& o, const std::vector<std::string>& ids, bool strict) {
    std::string s = ValidateCommand(o);
    for (const std::string& id : ids) s += " --only " + id;
    s += " --seed " + std::to_string(o.seed);
    s += RoundsArgument(o);
    if (strict) s += " --strict";
    return s;
}

void FindRepeats(const Options& o, const std::vector<const Rule*>& selected, Findings& f) {
    int checked = 0;
    for (const Rule* r : selected) {
        Verdict& v = f.verdicts[r->id];
        if (!IsFailure(v.state) || r->group() == kLoadGroup) continue;
        const bool warning = v.state == State::Fail && r->severity == Severity::Warning;
        if (checked++ == kMaxRepeatChecks) break;
        const std::string group = r->group();
        if (Rerun(o, group, {r->id}, f) == v.state) {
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
        if (prefix.size() > 1 && Rerun(o, group, prefix, f) == v.state)
            v.repeat = RepeatCommand(o, prefix, warning) +
                       " (alone the rule does not fail: the fault depends on the calls of the rules before it)";
        else
            v.repeat = ValidateCommand(o) + " --seed " + std::to_string(o.seed) + RoundsArgument(o) +
                       " (the failure did not show again alone or after the rules of its group)";
    }
}

}  // namespace validator
