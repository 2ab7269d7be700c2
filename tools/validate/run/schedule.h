// Which rules run and which are blocked: the selection that --only and
// --skip make, and the prerequisites that keep a rule from running
// (tools/README.md).
#ifndef TOOLS_VALIDATE_RUN_SCHEDULE_H
#define TOOLS_VALIDATE_RUN_SCHEDULE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/validate/report/report.h"
#include "tools/validate/rules/catalogue.h"

namespace validator {

// The rules --only selects (each glob as GlobMatch reads it; none: every
// rule), in catalogue order. The load rules always are, but the file rules
// (Setup::File), which no other rule needs.
std::vector<const Rule*> SelectRules(const std::vector<std::string>& only);

// The IDs of the selected rules of `group` that are to run, in order. Those
// that `skips` names (rule ID, reason) get the verdict skipped instead.
std::vector<std::string> PendingRules(const std::vector<const Rule*>& selected, const std::string& group,
                                      const std::vector<std::pair<std::string, std::string>>& skips,
                                      std::map<std::string, Verdict>& verdicts);

// The prerequisite that keeps `rule` from running, as "needs ID, which
// failed" ("was blocked", "crashed", "timed out"), or "" when none does. A
// prerequisite without a verdict (not selected, or skipped) holds nothing back.
std::string BlockedBy(const Rule& rule, const std::map<std::string, Verdict>& verdicts);

}  // namespace validator

#endif  // TOOLS_VALIDATE_RUN_SCHEDULE_H
