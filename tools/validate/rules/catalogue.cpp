// The catalogue of rules, built from the groups in the order they run, and
// finding and matching rules by ID.
#include "tools/validate/rules/catalogue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace validator {

std::string Rule::group() const {
    const char* dot = std::strchr(id, '.');
    return dot == nullptr ? std::string(id) : std::string(id, static_cast<size_t>(dot - id));
}

namespace {

struct GroupRules {
    const char* name;
    std::vector<Rule> (*rules)();
};

// The groups in the order they run: loading first (its failure is exit code
// 3 whatever is selected), then whether exceptions leave the entries (a
// module that throws would otherwise fail every rule for one fault).
// A module that breaks the host's contract (lifetime) is not driven further.
const GroupRules kGroups[] = {
    {kLoadGroup, &LoadRules},     {kExceptionsGroup, &ExceptionRules}, {"descriptor", &DescriptorRules},
    {"factory", &FactoryRules},   {kLifetimeGroup, &LifetimeRules},    {"dsp", &DspRules},
    {"gui", &GuiRules},           {"buffers", &BufferRules},       {"signals", &SignalRules},
    {"rt", &RealTimeRules},
    {"robust", &RobustRules},     {"fpenv", &FpEnvRules},              {"registers", &RegisterRules},
    {"time", &TimeRules},
    {"state", &ProcessStateRules},
    {"uninit", &UninitRules},     {"stack", &StackRules},
    {"sandbox", &SandboxRules},
    {"differential", &DifferentialRules},
    {"unload", &UnloadRules},  // last: it unloads the file
};

std::vector<Rule> Build() {
    std::vector<Rule> all;
    std::vector<std::string> groups;
    for (const GroupRules& g : kGroups) {
        groups.push_back(g.name);
        for (Rule& r : g.rules()) all.push_back(r);
    }
    const std::string problem = CatalogueProblem(all, groups);
    if (!problem.empty()) {
        std::fprintf(stderr, "sem-host: internal error: %s\n", problem.c_str());
        std::abort();
    }
    return all;
}

}  // namespace

std::string CatalogueProblem(const std::vector<Rule>& rules, const std::vector<std::string>& groups) {
    size_t group_at = 0;  // the groups are in their order, each rule in its own
    for (size_t i = 0; i < rules.size(); ++i) {
        const Rule& r = rules[i];
        while (group_at < groups.size() && groups[group_at] != r.group()) ++group_at;
        if (group_at == groups.size())
            return std::string("rule ") + r.id + " is listed outside its group " + r.group() +
                   " or after a later group";
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(rules[j].id, r.id) == 0) return std::string("rule ") + r.id + " is listed twice";
        // A prerequisite runs before the rule; one that does not exist, or
        // comes later, would hold nothing back and never be noticed.
        for (const char* need : r.needs) {
            size_t at = 0;
            while (at < rules.size() && std::strcmp(rules[at].id, need) != 0) ++at;
            if (at == rules.size()) return std::string("rule ") + r.id + " needs " + need + ", which is no rule";
            if (at >= i) return std::string("rule ") + r.id + " needs " + need + ", which runs after it";
        }
    }
    return "";
}

const std::vector<Rule>& Catalogue() {
    static const std::vector<Rule> rules = Build();
    return rules;
}

const std::vector<std::string>& Groups() {
    static const std::vector<std::string> groups = [] {
        std::vector<std::string> g;
        for (const GroupRules& k : kGroups) g.push_back(k.name);
        return g;
    }();
    return groups;
}

const Rule* FindRule(const std::string& id) {
    for (const Rule& r : Catalogue())
        if (id == r.id) return &r;
    return nullptr;
}

const char* SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

bool GlobMatch(const char* p, const char* t) {
    // Iterative matcher with one backtrack point for the last '*'.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*t != '\0') {
        if (*p == '*') {
            star = p++;
            resume = t;
        } else if (*p == '?' || *p == *t) {
            ++p;
            ++t;
        } else if (star != nullptr) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace validator
