// The catalogue of validation rules: every rule has a stable ID that begins
// with its group ("dsp.lifecycle" is in group "dsp"), a severity, a one-line
// statement, the rules it needs (a rule whose prerequisite did not pass is
// reported as blocked), what its setup needs, and its check: the function
// that decides it. A rule cannot be listed without one.
#ifndef TOOLS_VALIDATE_RULES_CATALOGUE_H
#define TOOLS_VALIDATE_RULES_CATALOGUE_H

#include <string>
#include <vector>

namespace validator {

enum class Severity { Error, Warning };

struct CheckContext;
struct Outcome;
struct Rule;

// A check runs in the process that calls it and drives the module only
// through the host stand-in; the module file is loaded when it runs.
using CheckFn = void(const Rule& rule, CheckContext& context, Outcome& out);

// What a check needs before it runs. A setup that fails (or crashes) makes
// the rule `blocked`, naming the part that failed.
enum class Setup {
    Library,   // the loaded file
    PinTable,  // also the pin table, read through a fresh DSP half
    File,      // the file's bytes alone (what it imports and exports), never loaded; a
               // rule of the load group with this setup is no prerequisite of other rules
               // (nor selected with them by every --only), and its failure is a rule
               // failure, not "not a module"
};

struct Rule {
    const char* id;
    Severity severity;
    const char* statement;
    // Besides the load rules, which every rule needs, exceptions.entries, which
    // every rule after group exceptions needs, and the lifetime rules, which
    // every rule after group lifetime needs.
    std::vector<const char*> needs;
    CheckFn& check;
    Setup setup = Setup::PinTable;
    // The rule drives the module only to watch for one kind of fault: when
    // the module crashes or hangs there, the rule is blocked (and blocks
    // nothing), and the rules of the entry that crashed report it.
    bool watches_only = false;
    // The rule sends what a half must refuse, which a module built on the
    // framework reports through its check facility: those reports are the
    // module refusing, expected, and neither printed nor judged.
    bool provokes_checks = false;

    // The group: the ID up to its first '.'.
    std::string group() const;
};

// The rules of each group, each defined next to its checks in the group's
// own file (tools/validate/rules/<group>.cpp), in the order they run.
std::vector<Rule> LoadRules();
std::vector<Rule> ExceptionRules();
std::vector<Rule> DescriptorRules();
std::vector<Rule> FactoryRules();
std::vector<Rule> LifetimeRules();
std::vector<Rule> DspRules();
std::vector<Rule> GuiRules();
std::vector<Rule> BufferRules();
std::vector<Rule> SignalRules();
std::vector<Rule> RealTimeRules();
std::vector<Rule> RobustRules();
std::vector<Rule> FpEnvRules();
std::vector<Rule> RegisterRules();
std::vector<Rule> TimeRules();
std::vector<Rule> ProcessStateRules();
std::vector<Rule> UninitRules();
std::vector<Rule> StackRules();
std::vector<Rule> SandboxRules();
std::vector<Rule> DifferentialRules();
std::vector<Rule> UnloadRules();
// `rules` followed by `more`: a group's file joins the lists of its parts.
inline std::vector<Rule> Joined(std::vector<Rule> rules, const std::vector<Rule>& more) {
    for (const Rule& r : more) rules.push_back(r);
    return rules;
}

// The groups that other groups stand on: every rule after group load needs
// the load rules, and so on (tools/validate/run/schedule.h).
inline constexpr char kLoadGroup[] = "load";
inline constexpr char kExceptionsGroup[] = "exceptions";
inline constexpr char kLifetimeGroup[] = "lifetime";

// Every rule, in the order they run. Built once; a catalogue that
// CatalogueProblem finds fault with ends the tool with an internal error.
const std::vector<Rule>& Catalogue();
// What is wrong with `rules` (in the order they run) for `groups` (in
// theirs): a rule outside its group's place, an ID listed twice, a
// prerequisite that is no rule or that runs after the rule; "" when nothing.
std::string CatalogueProblem(const std::vector<Rule>& rules, const std::vector<std::string>& groups);
// The groups, in the order they run.
const std::vector<std::string>& Groups();
// The rule with this ID, or null.
const Rule* FindRule(const std::string& id);

const char* SeverityName(Severity s);

// Shell-style match: '*' any run of characters, '?' one character.
bool GlobMatch(const char* pattern, const char* text);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RULES_CATALOGUE_H
