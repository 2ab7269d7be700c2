// The catalogue of validation rules: every rule has a stable ID, a severity,
// a one-line statement, the group whose child process runs it, and the rules
// it needs (a rule whose prerequisite did not pass is reported as blocked).
#ifndef TOOLS_VALIDATE_RULES_H
#define TOOLS_VALIDATE_RULES_H

#include <string>
#include <vector>

namespace semhost {

enum class Severity { Error, Warning };

struct Rule {
    const char* id;
    const char* group;
    Severity severity;
    const char* statement;
    std::vector<const char*> needs;  // besides exports.present, which every rule needs
};

// Every rule, in the order they run.
const std::vector<Rule>& Catalogue();
// The groups, in the order they run.
const std::vector<std::string>& Groups();
// The rule with this ID, or null.
const Rule* FindRule(const std::string& id);

const char* SeverityName(Severity s);

// Shell-style match: '*' any run of characters, '?' one character.
bool GlobMatch(const char* pattern, const char* text);

}  // namespace semhost

#endif  // TOOLS_VALIDATE_RULES_H
