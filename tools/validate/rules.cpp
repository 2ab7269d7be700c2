// The catalogue of rules, built from the groups in the order they run, and
// finding and matching rules by ID.
#include "tools/validate/rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace semtool::validate {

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
    {"gui", &GuiRules},           {"buffers", &BufferRules},       {"rt", &RealTimeRules},
    {"robust", &RobustRules},     {"fpenv", &FpEnvRules},              {"time", &TimeRules},
    {"uninit", &UninitRules},     {"stack", &StackRules},
    {"unload", &UnloadRules},  // last: it unloads the file
};

std::vector<Rule> Build() {
    std::vector<Rule> all;
    for (const GroupRules& g : kGroups) {
        for (Rule& r : g.rules()) {
            if (r.group() != g.name) {
                std::fprintf(stderr, "sem-host: internal error: rule %s is listed in group %s\n", r.id, g.name);
                std::abort();
            }
            all.push_back(r);
        }
    }
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            if (std::strcmp(all[i].id, all[j].id) == 0) {
                std::fprintf(stderr, "sem-host: internal error: rule %s is listed twice\n", all[i].id);
                std::abort();
            }
    return all;
}

}  // namespace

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

}  // namespace semtool::validate
