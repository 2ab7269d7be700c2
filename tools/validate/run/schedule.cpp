// Which rules run and which are blocked by a prerequisite.
#include "tools/validate/run/schedule.h"

namespace validator {

namespace {

// The rule that drives every entry only to see exceptions, needed by every
// rule after its group.
const char kExceptionsRule[] = "exceptions.entries";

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

// Every prerequisite of `rule`, in the order they are looked at: the load
// rules, exceptions.entries, its own, the lifetime rules.
std::vector<const char*> Prerequisites(const Rule& rule) {
    std::vector<const char*> needs = rule.needs;
    const std::string group = rule.group();
    if (group != kLoadGroup) {
        size_t at = 0;
        for (const Rule& r : Catalogue())
            if (r.group() == kLoadGroup && r.setup != Setup::File)
                needs.insert(needs.begin() + static_cast<long>(at++), r.id);
        if (group != kExceptionsGroup) needs.insert(needs.begin() + static_cast<long>(at), kExceptionsRule);
    }
    if (GroupAfter(group, kLifetimeGroup))
        for (const Rule& r : Catalogue())
            if (r.group() == kLifetimeGroup) needs.push_back(r.id);
    return needs;
}

}  // namespace

std::vector<const Rule*> SelectRules(const std::vector<std::string>& only) {
    std::vector<const Rule*> selected;
    for (const Rule& r : Catalogue()) {
        bool match = only.empty() || (r.group() == kLoadGroup && r.setup != Setup::File);
        for (const std::string& glob : only) match |= GlobMatch(glob.c_str(), r.id);
        if (match) selected.push_back(&r);
    }
    return selected;
}

std::vector<std::string> PendingRules(const std::vector<const Rule*>& selected, const std::string& group,
                                      const std::vector<std::pair<std::string, std::string>>& skips,
                                      std::map<std::string, Verdict>& verdicts) {
    std::vector<std::string> pending;
    for (const Rule* r : selected) {
        if (group != r->group()) continue;
        std::string reason;
        for (const auto& s : skips)
            if (s.first == r->id) reason = s.second;
        if (!reason.empty()) verdicts[r->id] = Verdict{State::Skipped, reason, ""};
        else pending.push_back(r->id);
    }
    return pending;
}

std::string BlockedBy(const Rule& rule, const std::map<std::string, Verdict>& verdicts) {
    for (const char* need : Prerequisites(rule)) {
        auto it = verdicts.find(need);
        if (it == verdicts.end()) continue;  // not selected, or skipped by the user: no reason to hold back
        const State s = it->second.state;
        if (s == State::Pass || s == State::Skipped) continue;
        const Rule* r = FindRule(need);
        // A rule that only watches: a crash or hang there is for the rules of
        // the entry to report.
        if (r != nullptr && r->watches_only && s != State::Fail) continue;
        // A warning holds nothing back: the rule's own, or a rule that
        // passed with check reports of module code.
        if (s == State::Fail && ((r != nullptr && r->severity == Severity::Warning) || it->second.warning)) continue;
        return std::string("needs ") + need + ", which " +
               (s == State::Fail      ? "failed"
                : s == State::Blocked ? "was blocked"
                : s == State::Crash   ? "crashed"
                                      : "timed out");
    }
    return "";
}

}  // namespace validator
